/*
 * Turns native values into a script that hands them to a page callback. Values become texts, the
 * texts are set into one invokeCallback call, and the view runs it; the single-value entry point
 * goes through the list one, so there is one path to the view.
 */
#include "web/bridge/WKJSDataFunction.h"

#include "core/ZMSDKTools.h"

std::string WKJSDataFunction::parameterText(const json& param) {
    if (param.is_string()) return param.get<std::string>();
    return ZMSDKTools::objectTojsonString(param).value_or("");
}

std::string WKJSDataFunction::quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out + "\"";
}

std::string WKJSDataFunction::callbackScript(const std::string& funcID, bool removeAfterExecute,
                                             const std::vector<std::string>& params) {
    const std::string id = quotedLiteral(funcID);
    // The fixed text takes at most 31 characters, within the 40; each parameter adds four for
    // comma, space and two quotes.
    size_t size = 40 + id.size();
    for (const auto& p : params) size += p.size() + 4;
    std::string script;
    script.reserve(size);
    script += "EasyJS.invokeCallback(";
    script += id;
    script += ", ";
    script += removeAfterExecute ? "true" : "false";
    for (const auto& p : params) {
        script += ", '";
        script += p;
        script += "'";
    }
    script += ");";
    return script;
}

void WKJSDataFunction::executeWithParams(const std::vector<json>& params, Completion completion) {
    // Without a view the call ends here, and the completion is not run either.
    if (!webView_) return;
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(parameterText(p));
    webView_->evaluateCallbackScript(callbackScript(funcID_, removeAfterExecute_, texts), std::move(completion));
}

void WKJSDataFunction::executeWithParam(const std::optional<json>& param, Completion completion) {
    // No value gives a call without parameters, while a JSON null still counts as one.
    if (param)
        executeWithParams({*param}, std::move(completion));
    else
        executeWithParams({}, std::move(completion));
}
