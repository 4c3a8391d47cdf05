#pragma once
// What a native interface object offers to a page: its published methods by name, each with its parameter
// count (one ":" per parameter) and a call that takes the bound parameters.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class WKJSDataFunction;

// One bound parameter: empty, a text, or a page callback.
using WKJSArgument = std::variant<std::monostate, std::string, std::shared_ptr<WKJSDataFunction>>;

// What a method gives back to the page: nothing (no script runs), a text, or none (the page reads null).
struct WKJSReturn {
    enum class Kind { Nothing, Text, None };
    Kind kind = Kind::Nothing;
    std::string text;
    static WKJSReturn nothing() { return {}; }
    static WKJSReturn none() { return {Kind::None, {}}; }
    static WKJSReturn value(std::string t) { return {Kind::Text, std::move(t)}; }
};

struct WKJSMethod {
    std::string name;  // as published, with its colons: "sendRequest::"
    std::function<WKJSReturn(const std::vector<WKJSArgument>&)> call;
    size_t parameterCount() const;
    // The page-side name: every ":" removed.
    std::string scriptName() const;
};

class WKJSInterface {
public:
    virtual ~WKJSInterface() = default;
    // The methods in the order the interface declares them, its bases' after its own.
    virtual std::vector<WKJSMethod> publishedMethods() = 0;
};

// Helpers for the methods' bodies.
const std::string* argumentText(const std::vector<WKJSArgument>& args, size_t index);
std::shared_ptr<WKJSDataFunction> argumentCallback(const std::vector<WKJSArgument>& args, size_t index);
