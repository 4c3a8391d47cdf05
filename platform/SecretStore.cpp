/*
 * Stores, reads and removes passwords through libsecret, with a map in memory to take over when
 * the service fails. The SecretStore object holds no data; everything lives in one process-wide
 * State whose mutex each operation holds from start to end. The first service error sets the
 * fallback flag, which nothing here clears, and from then on the map alone is used.
 */
#include "platform/SecretStore.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <utility>

namespace zm::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.qrtavo.nas.Password",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// mutex guards both other fields. The map is keyed by service and account together, so one account
// name can exist under several services.
struct State {
    std::mutex mutex;
    bool fallback = false;
    std::map<std::pair<std::string, std::string>, std::string> memory;
};
State& state() {
    static State s;
    return s;
}

// Switches to the in-memory store for the rest of the session.
void fallBack(State& s, const char* what, GError* error) {
    // Logged on the first switch only. The error stays the caller's to free.
    if (!s.fallback)
        g_critical("Secret Service unavailable (%s: %s); password items are kept in memory for this session",
                   what, error ? error->message : "unknown error");
    s.fallback = true;
}

}  // namespace

SecretStore& SecretStore::shared() {
    static SecretStore store;
    return store;
}

bool SecretStore::usingMemoryFallback() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().fallback;
}

bool SecretStore::setPassword(const std::string& service, const std::string& account, const std::string& secret) {
    State& s = state();
    // Held across the blocking service call, so a slow service also delays other threads' calls,
    // usingMemoryFallback() included.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.fallback) {
        GError* error = nullptr;
        std::string label = service + " / " + account;
        // The attributes are a variable argument list of name and value pairs that must end with a
        // null pointer.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
        if (ok) return true;
        fallBack(s, "store", error);
        if (error) g_error_free(error);
    }
    // Reached both after a failed store and when the fallback was already on, so the secret that
    // failed to store is not lost.
    s.memory[{service, account}] = secret;
    return true;
}

std::optional<std::string> SecretStore::password(const std::string& service, const std::string& account) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.fallback) {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
        if (!error) {
            // No value and no error means that the service answered and has no such item; this
            // must not trigger the fallback.
            if (!value) return std::nullopt;
            std::string out(value);
            // libsecret allocated the value and needs its own free function; out is a separate
            // copy.
            secret_password_free(value);
            return out;
        }
        fallBack(s, "lookup", error);
        g_error_free(error);
        if (value) secret_password_free(value);
    }
    auto it = s.memory.find({service, account});
    if (it == s.memory.end()) return std::nullopt;
    return it->second;
}

bool SecretStore::removePassword(const std::string& service, const std::string& account) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Erasing a key that is not in the map does nothing, so this needs no check of the fallback
    // flag.
    s.memory.erase({service, account});
    if (s.fallback) return true;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    // The error is tested and not the call's result, which is also false when nothing matched;
    // removing an absent item thus counts as done.
    if (!error) return true;
    fallBack(s, "clear", error);
    g_error_free(error);
    return true;
}

}  // namespace zm::platform
