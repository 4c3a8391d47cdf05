#pragma once
// What a page sees of a reply: the callback script's single-quoted literal undone, then decodeURIComponent.
#include "web/bridge/WKJSDataFunction.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zm::webtest {

inline std::string pageText(const std::string& escaped) {
    std::string s;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 >= escaped.size()) {
            s.push_back(escaped[i]);
            continue;
        }
        char n = escaped[++i];
        if (n == 'n') s.push_back('\n');
        else if (n == 'r') s.push_back('\r');
        else if (n == 'f') s.push_back('\f');
        else if (n == 'u' && escaped.compare(i, 5, "u2028") == 0) { s += "\u2028"; i += 4; }
        else if (n == 'u' && escaped.compare(i, 5, "u2029") == 0) { s += "\u2029"; i += 4; }
        else s.push_back(n);
    }
    char* d = g_uri_unescape_string(s.c_str(), nullptr);
    std::string out = d ? d : "";
    g_free(d);
    return out;
}

// A page callback that keeps every reply the page would have decoded; `failWith` makes the evaluation fail.
struct PageCallbacks : WKJSScriptTarget {
    std::vector<nlohmann::ordered_json> replies;
    std::string failWith;
    void evaluateCallbackScript(const std::string& script, Completion completion) override {
        auto open = script.find(", '");
        auto close = script.rfind("');");
        if (open != std::string::npos && close != std::string::npos)
            replies.push_back(nlohmann::ordered_json::parse(pageText(script.substr(open + 3, close - open - 3)), nullptr, false));
        if (completion) completion(failWith);
    }
};

}  // namespace zm::webtest
