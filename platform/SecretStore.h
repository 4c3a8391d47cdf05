#pragma once
// Password items in the Secret Service: one schema whose attributes are "service" and "account".
// Without a reachable Secret Service the items live in memory for the session (an error is logged);
// they are never written anywhere in the clear.
#include <optional>
#include <string>

namespace zm::platform {

class SecretStore {
public:
    static SecretStore& shared();

    // Stores or replaces the item; answers whether it is kept (in the service or, without one, in memory).
    bool setPassword(const std::string& service, const std::string& account, const std::string& secret);
    // The item's secret, or nullopt when there is none.
    std::optional<std::string> password(const std::string& service, const std::string& account);
    // Removes the item; answers whether none is left.
    bool removePassword(const std::string& service, const std::string& account);

    // Whether the items are kept in memory because no Secret Service could be reached.
    bool usingMemoryFallback() const;

private:
    SecretStore() = default;
};

}  // namespace zm::platform
