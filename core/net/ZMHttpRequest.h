#pragma once
// The one HTTP client of the system: cloud API, device API (direct or through the tunnel) and the local
// transfer service. Requests run on libsoup on the default GLib main context; every completion runs exactly
// once, on the main thread.
#include "core/net/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Handle of a started request. Callers need not keep it; cancel() ends the request early (its completion
// still runs once, as a failure).
class ZMHttpTask {
public:
    virtual ~ZMHttpTask() = default;
    virtual void cancel() = 0;
    // Bytes of the request body written so far, and the body's whole length (0 without a body).
    virtual std::int64_t countOfBytesSent() const { return 0; }
    virtual std::int64_t countOfBytesExpectedToSend() const { return 0; }
};
using ZMHttpTaskPtr = std::shared_ptr<ZMHttpTask>;

class ZMHttpRequest {
public:
    using json = nlohmann::ordered_json;
    using Bytes = std::vector<std::uint8_t>;
    using Headers = std::map<std::string, std::string>;

    // The forms of request parameters: a dictionary (routing keys become headers; "pemolUploadData" makes a
    // file upload), an array (a JSON array body), or image bytes (a one-file JPEG upload; no bytes at all
    // gives an empty file part). A dictionary's "pemolUploadData" holds the file bytes as a JSON binary value.
    struct Params {
        std::variant<std::monostate, json, Bytes> value;
        Params() = default;
        Params(json j) : value(std::move(j)) {}
        Params(Bytes b) : value(std::move(b)) {}
        Params(std::nullptr_t) {}
    };

    // Method code 0 is POST, any other value GET.
    static constexpr unsigned kPost = 0;
    static constexpr unsigned kGet = 1;

    static ZMHttpTaskPtr requestURL(const std::string& url, unsigned method, const Params& params,
                                    const Headers& headers, ZMResponseBlock responseBlock);
    // As requestURL, and a non-empty codeSign goes into "X-API-SIGN"; the reply is read only from a 200 answer.
    static ZMHttpTaskPtr proRequestURL(const std::string& url, unsigned method, const Params& params,
                                       const std::string& codeSign, const Headers& headers,
                                       ZMResponseBlock responseBlock);

    // A request whose body the caller built: sent as it is, with the given headers and idle time-out. The
    // completion gets the HTTP status (0 without an answer) and the envelope read as by requestURL.
    using StatusBlock = std::function<void(unsigned status, const ZMResponseInfoPtr&)>;
    static ZMHttpTaskPtr requestWithBody(const std::string& url, const std::string& method, std::string body,
                                         const Headers& headers, double timeoutSeconds, StatusBlock completion);

    // MIME type of the file part of an upload, by exact file-name extension.
    static std::string contentTypeFromExtension(const std::string& extension);

    // The bytes of a file for the "pemolUploadData" member of an upload dictionary.
    static json uploadData(Bytes bytes) { return json::binary(std::move(bytes)); }

    // The boundary of the uploads built here.
    static constexpr const char* kBoundary = "AaB03x";
};
