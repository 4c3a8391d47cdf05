#pragma once
// Stateless helpers used across the client: the API environment, MD5 names, JSON writers and readers,
// UUIDs, query encoding and the fixed extension lists from which file type codes follow.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZMSDKTools {
public:
    using json = nlohmann::ordered_json;

    ZMSDKTools() = delete;

    // Process-wide API environment number; 0 until set (start-up sets it to 4).
    static void setEnvironment(int environment);
    static int getEnvironment();

    // Synchronous probe of a public web page (3 s); logs "网络不可用" to the system log when it fails.
    static bool isNetworkCanUse();
    // Address the probe asks for (tests point it at a loopback server).
    static void setNetworkProbeAddress(const std::string& url);

    // 32 lower-case hex digits of the MD5 of the UTF-8 bytes.
    static std::string md5ForString(std::string_view text);

    // Pretty-printed JSON of any value; nullopt when it cannot be written (e.g. a text that is not UTF-8).
    static std::optional<std::string> jsonOjbectToData(const json& object);
    // Lenient reader for API replies: parses, and when that fails repairs malformed UTF-8 and parses once more.
    // Answers only an object; anything else is nullopt.
    static std::optional<json> jsonDataToDictionary(std::string_view data);
    // Strict reader for page requests: an object or an array, no top-level fragments.
    static std::optional<json> jsonToDictionary(std::string_view text);
    // Pretty-printed text of an object; anything else is nullopt.
    static std::optional<std::string> dicToJsonString(const json& object);
    // A JSON text value becomes its own bytes; anything else its compact JSON.
    static std::optional<std::string> objectToJsonData(const json& object);
    // A JSON text value is answered as it is; anything else its compact JSON.
    static std::optional<std::string> objectTojsonString(const json& object);
    static std::optional<std::string> objectTojsonString(const std::string& text) { return text; }
    static std::optional<std::string> objectTojsonString(const char* text) { return std::string(text ? text : ""); }
    // Raw bytes: their text when they are UTF-8, else nullopt.
    static std::optional<std::string> objectTojsonString(const std::vector<std::uint8_t>& data);

    // Drops malformed UTF-8 sequences (shape check only); the repair step of the lenient reader.
    static std::string repairUtf8(std::string_view bytes);

    // A new random UUID, upper-case canonical form.
    static std::string uuid();
    // One query value percent-encoded ("+" as %2B); the input itself when the result would be empty.
    static std::string urlEncode(std::string_view text);

    // Request signature of a body text; implemented beside the request signing.
    static std::string signRequestParaWithRequestBodyStr(const std::string& body, std::int64_t timestamp);

    static const std::vector<std::string>& picExtensions();
    static const std::vector<std::string>& musicExtensions();
    static const std::vector<std::string>& movieExtensions();
    static const std::vector<std::string>& documentExtensions();
    static const std::vector<std::string>& compressExtensions();
};
