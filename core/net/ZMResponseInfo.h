#pragma once
// The result of every API call: a code (0 success, a negative client code, else the server's own), the
// server's message, the reply's data and, for a failed or unreadable exchange, a paragraph for the request log.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZMResponseInfo {
public:
    using json = nlohmann::ordered_json;

    // Client result codes.
    static constexpr std::int64_t kTimedOut = -10001;
    static constexpr std::int64_t kNetworkError = -10002;
    static constexpr std::int64_t kUnknownError = -10004;
    static constexpr std::int64_t kNotJson = -10006;

    // Code -10004, no data, no message.
    static std::shared_ptr<ZMResponseInfo> unknowErrorResponse();

    const std::string& contentType() const { return contentType_; }
    void setContentType(const std::string& v) { contentType_ = v; }

    std::int64_t responseCode() const { return responseCode_; }
    void setResponseCode(std::int64_t v) { responseCode_ = v; }

    // nullopt where the system has no message.
    const std::optional<std::string>& responseMessage() const { return responseMessage_; }
    void setResponseMessage(std::optional<std::string> v) { responseMessage_ = std::move(v); }

    const std::optional<std::string>& responseFullMsg() const { return responseFullMsg_; }
    void setResponseFullMsg(std::optional<std::string> v) { responseFullMsg_ = std::move(v); }

    // The reply's data. JSON null both when there is none and when the reply's "data" was null;
    // hasResponseData() tells them apart.
    const json& responseData() const { return responseData_; }
    json& mutableResponseData() { return responseData_; }
    bool hasResponseData() const { return hasResponseData_; }
    void setResponseData(json v) {
        responseData_ = std::move(v);
        hasResponseData_ = true;
        record_.reset();
    }
    void clearResponseData() {
        responseData_ = nullptr;
        hasResponseData_ = false;
        record_.reset();
    }

    // A record made from the data that stands in for it (device detail, device status, disk list, file list).
    // The JSON data it was made from stays readable.
    template <class T>
    void setResponseRecord(T record) {
        record_ = std::move(record);
    }
    template <class T>
    const T* responseRecord() const {
        return std::any_cast<T>(&record_);
    }
    bool hasResponseRecord() const { return record_.has_value(); }

    const std::any& responseOthetData() const { return othetData_; }
    void setResponseOthetData(std::any v) { othetData_ = std::move(v); }
    const std::string& cookie() const { return cookie_; }
    void setCookie(const std::string& v) { cookie_ = v; }
    const std::string& refreshToken() const { return refreshToken_; }
    // The names at the top level of a reply read as a JSON object (for callers that need to tell whether
    // "error_code" or "data" was there at all).
    const std::vector<std::string>& replyMembers() const { return replyMembers_; }
    bool replyHasMember(const std::string& name) const {
        return std::find(replyMembers_.begin(), replyMembers_.end(), name) != replyMembers_.end();
    }
    void setReplyMembers(std::vector<std::string> v) { replyMembers_ = std::move(v); }
    void setRefreshToken(const std::string& v) { refreshToken_ = v; }

    // "responseCode = …, responseMessage = …, responseData = …"
    std::string description() const;

private:
    std::string contentType_;
    std::int64_t responseCode_ = 0;
    std::optional<std::string> responseMessage_;
    std::optional<std::string> responseFullMsg_;
    json responseData_;
    bool hasResponseData_ = false;
    std::any record_;
    std::any othetData_;
    std::string cookie_;
    std::string refreshToken_;
    std::vector<std::string> replyMembers_;
};

using ZMResponseInfoPtr = std::shared_ptr<ZMResponseInfo>;
using ZMResponseBlock = std::function<void(const ZMResponseInfoPtr&)>;
