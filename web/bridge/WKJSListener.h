#pragma once
// The message handler "NativeListener": turns a page's bridge message into a call of an interface method,
// and the method's return into the script that sets EasyJS.retValue. The parsing and binding are plain
// functions so that every refusal can be checked without a web view.
#include "web/bridge/WKJSInterface.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A message that passed the shape checks: the object, the method and the argument pairs (type, value).
struct WKJSMessage {
    std::string object;
    std::string method;
    bool hasArguments = false;
    std::vector<std::pair<std::string, std::string>> pairs;
};

class WKJSListener {
public:
    // Longest message body answered; the bridge doubles the size of a text, so this leaves room for many MiB.
    static constexpr size_t kMaxMessageBytes = 64u << 20;

    bool judgeParamaterCount() const { return judgeParamaterCount_; }
    void setJudgeParamaterCount(bool v) { judgeParamaterCount_ = v; }
    const std::map<std::string, std::shared_ptr<WKJSInterface>>& javascriptInterfaces() const { return interfaces_; }
    void setJavascriptInterfaces(std::map<std::string, std::shared_ptr<WKJSInterface>> v);

    // Percent-decoding as decodeURIComponent does it; nothing for a bad escape or a result that is not UTF-8.
    static std::optional<std::string> percentDecode(std::string_view text);
    // Splits "object:method[:arguments]"; nothing for a body that is too short, badly escaped or whose
    // argument list is not whole pairs.
    static std::optional<WKJSMessage> parseMessage(std::string_view body);
    // The parameters for a method of `parameterCount`, or nothing when the call is refused (arguments to a
    // method without parameters, more pairs than parameters, a text that does not decode, or — with
    // `judgeCount` — a count that differs). `makeCallback` turns a callback id into a handle.
    static std::optional<std::vector<WKJSArgument>> bindArguments(
        const WKJSMessage& message, size_t parameterCount, bool judgeCount,
        const std::function<std::shared_ptr<WKJSDataFunction>(const std::string& funcID)>& makeCallback);
    // The return path: letters and marks of every script stay, everything else is percent-encoded (UTF-8).
    static std::string encodeReturnText(std::string_view text);
    // The script that hands a method's return to the page; "" for a method that returned nothing.
    static std::string returnScript(const WKJSReturn& value);

    // Handles one message body: finds the method, binds, calls it and answers the script to evaluate for the
    // return ("" for none). Nothing happens for a refused message.
    struct Outcome {
        bool called = false;
        std::string returnScript;
    };
    Outcome didReceiveScriptMessage(
        std::string_view body,
        const std::function<std::shared_ptr<WKJSDataFunction>(const std::string& funcID)>& makeCallback);

private:
    bool judgeParamaterCount_ = false;
    std::map<std::string, std::shared_ptr<WKJSInterface>> interfaces_;
    // Method tables taken once, when the interfaces are set.
    std::map<std::string, std::vector<WKJSMethod>> methods_;
};
