#pragma once
// A page callback of one bridge call: runs EasyJS.invokeCallback with the callback id and text arguments in
// the main frame of the view the call came from.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where callback scripts run: the bridge web view, or a recorder in tests.
class WKJSScriptTarget {
public:
    // `error` is empty when the script ran.
    using Completion = std::function<void(const std::string& error)>;
    virtual ~WKJSScriptTarget() = default;
    virtual void evaluateCallbackScript(const std::string& script, Completion completion) = 0;
};

class WKJSDataFunction {
public:
    using json = nlohmann::ordered_json;
    using Completion = WKJSScriptTarget::Completion;

    explicit WKJSDataFunction(std::shared_ptr<WKJSScriptTarget> webView) : webView_(std::move(webView)) {}
    static std::shared_ptr<WKJSDataFunction> initWithWebView(std::shared_ptr<WKJSScriptTarget> webView) {
        return std::make_shared<WKJSDataFunction>(std::move(webView));
    }

    bool removeAfterExecute() const { return removeAfterExecute_; }
    void setRemoveAfterExecute(bool v) { removeAfterExecute_ = v; }
    const std::string& funcID() const { return funcID_; }
    void setFuncID(const std::string& v) { funcID_ = v; }

    // "EasyJS.invokeCallback(\"id\", false, 'p1', 'p2');" — the id as a double-quoted literal, the
    // parameter texts as given (callers escape them for the single-quoted literal).
    static std::string callbackScript(const std::string& funcID, bool removeAfterExecute,
                                      const std::vector<std::string>& params);
    // A text as a double-quoted script literal (quote, backslash and line breaks escaped).
    static std::string quotedLiteral(const std::string& text);
    // Text stays as it is; anything else becomes compact JSON.
    static std::string parameterText(const json& param);

    void executeWithParams(const std::vector<json>& params, Completion completion = nullptr);
    void executeWithParam(const std::optional<json>& param, Completion completion = nullptr);
    void execute(Completion completion = nullptr) { executeWithParam(std::nullopt, std::move(completion)); }

private:
    bool removeAfterExecute_ = false;
    std::string funcID_;
    std::shared_ptr<WKJSScriptTarget> webView_;
};
