#pragma once
// "Native" of the desktop page. Request type 0 reaches the binding table here; types 1 and 4 go to the
// desktop's command table, which is plugged in through setCommandTable; any other type is not answered.
#include "web/bridge/WKJSInterface.h"
#include "web/commands/ZMPageRelay.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MainJsInterface : public WKJSInterface, public std::enable_shared_from_this<MainJsInterface> {
public:
    using json = nlohmann::ordered_json;
    // The desktop's own commands (request types 1 and 4). Answers whether it took the command; one it does
    // not take gets an acknowledgement.
    using CommandTable = std::function<bool(MainJsInterface& page, const zm::web::PageRequest& request,
                                            const std::string& text, std::shared_ptr<WKJSDataFunction> callBack)>;
    static void setCommandTable(CommandTable table);

    std::vector<WKJSMethod> publishedMethods() override;

    void sendRequest(const std::string* request, std::shared_ptr<WKJSDataFunction> callBack);
    void responseRequestWithCmd(std::int64_t cmd, const json& responseData, std::shared_ptr<WKJSDataFunction> callBack);
    void getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId, const std::string& accessToken,
                                               std::function<void(std::int64_t code, const json& data)> complateB);
    bool loading() const { return loading_; }
    void setLoading(bool v) { loading_ = v; }

    static json acknowledgement() { return json{{"error_code", 0}, {"message", ""}, {"error_msg", ""}, {"data", json::object()}}; }
    static json bindingReply(std::int64_t code, const json& data) {
        return json{{"error_code", code}, {"code", code}, {"message", ""}, {"error_msg", ""}, {"data", data}};
    }

private:
    bool loading_ = false;
};
