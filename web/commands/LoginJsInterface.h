#pragma once
// "Native" of the login page: the sign-in hand-over, the page's own settings, the language, the device relay
// and search, the binding commands, reload and quit. Every reply is the login envelope.
#include "web/bridge/WKJSInterface.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class LoginJsInterface : public WKJSInterface, public std::enable_shared_from_this<LoginJsInterface> {
public:
    using json = nlohmann::ordered_json;
    using ReloadPageBlock = std::function<void(std::function<void()> completion)>;

    std::vector<WKJSMethod> publishedMethods() override;

    void sendRequest(const std::string* request, std::shared_ptr<WKJSDataFunction> callBack);
    void responseMsgWithCmd(std::int64_t cmd, std::int64_t code, const std::optional<json>& data,
                            const std::optional<std::string>& errMsg, std::shared_ptr<WKJSDataFunction> callBack);
    void getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId, const std::string& accessToken,
                                               std::function<void(std::int64_t code, const json& data)> complateB);
    const ReloadPageBlock& reloadPageBlock() const { return reloadPageBlock_; }
    void setReloadPageBlock(ReloadPageBlock block) { reloadPageBlock_ = std::move(block); }

    // The sign-in hand-over of command 0; `reply` gets the code and message.
    static void signIn(const json& requestInfo, std::function<void(std::int64_t code, const std::string& message)> reply);

    static void sendLoginReply(std::int64_t cmd, std::int64_t code, const std::optional<json>& data,
                               const std::optional<std::string>& errMsg, const std::shared_ptr<WKJSDataFunction>& callBack);

private:
    ReloadPageBlock reloadPageBlock_;
};
