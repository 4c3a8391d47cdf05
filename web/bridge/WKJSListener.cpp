/*
 * Turns the text a page posts into a native method call, and the method's result into a script.
 * didReceiveScriptMessage drives it: parseMessage splits the body, the tables filled by
 * setJavascriptInterfaces give the target, bindArguments builds the parameters and returnScript
 * words the answer. A step that refuses the message ends the work before native code runs, with
 * `called` left false. Text arguments are percent-encoded in two layers, so the list is decoded
 * once as a whole and each text value once more.
 */
#include "web/bridge/WKJSListener.h"

#include "web/bridge/WKJSDataFunction.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

// The published name alone decides how many slots bindArguments makes: "sendRequest::" has two
// colons, so two parameters.
size_t WKJSMethod::parameterCount() const { return static_cast<size_t>(std::count(name.begin(), name.end(), ':')); }

std::string WKJSMethod::scriptName() const {
    std::string out;
    for (char c : name)
        if (c != ':') out.push_back(c);
    return out;
}

// The pointer leads into `args` and holds only while that vector stays unchanged. It is null for
// an index past the end, an empty slot or a callback.
const std::string* argumentText(const std::vector<WKJSArgument>& args, size_t index) {
    if (index >= args.size()) return nullptr;
    return std::get_if<std::string>(&args[index]);
}

std::shared_ptr<WKJSDataFunction> argumentCallback(const std::vector<WKJSArgument>& args, size_t index) {
    if (index >= args.size()) return nullptr;
    auto* f = std::get_if<std::shared_ptr<WKJSDataFunction>>(&args[index]);
    return f ? *f : nullptr;
}

// An interface given as null stays in the map but gets no method table, so messages naming it are
// refused. The old tables are cleared first, or interfaces no longer in the map would still
// answer.
void WKJSListener::setJavascriptInterfaces(std::map<std::string, std::shared_ptr<WKJSInterface>> v) {
    interfaces_ = std::move(v);
    methods_.clear();
    for (auto& [name, object] : interfaces_)
        if (object) methods_[name] = object->publishedMethods();
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 in which NUL is a character like any other (GLib's check with a length refuses it).
bool validText(const std::string& s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (true) {
        // GLib checks each stretch between NULs: "a", NUL, "b" is checked as "a" and then as "b".
        // A NUL at the very end leaves an empty last stretch, which passes.
        const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const char* stop = nul ? nul : end;
        if (!g_utf8_validate(p, stop - p, nullptr)) return false;
        if (!nul) return true;
        p = nul + 1;
    }
}

// Empty pieces are kept, so "s:" gives "s" and "", and an empty text value still makes a whole
// pair. The views point into the caller's text.
std::vector<std::string_view> splitColons(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(':', start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}
}  // namespace

std::optional<std::string> WKJSListener::percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // Both digits must be there: for "%4" i + 2 is 2 and so is the size, which refuses the
        // text.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked once all bytes are out, since one character can span several escapes, as %C3%A9
    // does.
    if (!validText(out)) return std::nullopt;
    return out;
}

// Example: "app:send%3A:s%3Aa%253Ab" gives object "app", method "send:" and the list "s:a%3Ab",
// hence one pair ("s", "a%3Ab"). The value's own colon is still encoded at this point and cannot
// split it; bindArguments later decodes it to "a:b".
std::optional<WKJSMessage> WKJSListener::parseMessage(std::string_view body) {
    if (body.size() > kMaxMessageBytes) return std::nullopt;
    // Object and method never hold ":"; the argument list is percent-encoded as a whole, so it holds none either.
    size_t first = body.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = body.find(':', first + 1);
    WKJSMessage m;
    m.object = std::string(body.substr(0, first));
    std::string_view encodedMethod =
        second == std::string_view::npos ? body.substr(first + 1) : body.substr(first + 1, second - first - 1);
    auto method = percentDecode(encodedMethod);
    if (!method || m.object.empty() || method->empty()) return std::nullopt;
    m.method = std::move(*method);
    // Without a second colon the call has no arguments. A second colon with nothing behind it is
    // refused below instead.
    if (second == std::string_view::npos) return m;
    std::string_view rest = body.substr(second + 1);
    if (rest.find(':') != std::string_view::npos) return std::nullopt;
    auto list = percentDecode(rest);
    if (!list || list->empty()) return std::nullopt;
    auto items = splitColons(*list);
    if (items.size() % 2 != 0) return std::nullopt;
    m.hasArguments = true;
    m.pairs.reserve(items.size() / 2);
    for (size_t i = 0; i < items.size(); i += 2) m.pairs.emplace_back(std::string(items[i]), std::string(items[i + 1]));
    return m;
}

std::optional<std::vector<WKJSArgument>> WKJSListener::bindArguments(
    const WKJSMessage& message, size_t parameterCount, bool judgeCount,
    const std::function<std::shared_ptr<WKJSDataFunction>(const std::string&)>& makeCallback) {
    if (parameterCount == 0 && message.hasArguments) return std::nullopt;
    if (message.pairs.size() > parameterCount) return std::nullopt;
    if (judgeCount && message.pairs.size() != parameterCount) return std::nullopt;
    // Each slot starts empty and stays so for a parameter the page left out or a pair whose type
    // is neither "f" nor "s". With `judgeCount` off, two pairs for three parameters leave args[2]
    // empty.
    std::vector<WKJSArgument> args(parameterCount);
    for (size_t i = 0; i < message.pairs.size(); ++i) {
        const auto& [type, value] = message.pairs[i];
        if (type == "f") {
            if (makeCallback) args[i] = makeCallback(value);
        } else if (type == "s") {
            auto text = percentDecode(value);
            if (!text) return std::nullopt;
            args[i] = std::move(*text);
        }
    }
    return args;
}

std::string WKJSListener::encodeReturnText(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Null means that no further character starts before the end, so the last one reaches up
        // to `end`.
        const char* next = g_utf8_find_next_char(p, end);
        if (!next) next = end;
        gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(next - p));
        bool keep = false;
        // GLib answers -1 for a malformed sequence and -2 for one cut short; their bytes are then
        // encoded one by one.
        if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
            switch (g_unichar_type(c)) {
            case G_UNICODE_LOWERCASE_LETTER:
            case G_UNICODE_MODIFIER_LETTER:
            case G_UNICODE_OTHER_LETTER:
            case G_UNICODE_TITLECASE_LETTER:
            case G_UNICODE_UPPERCASE_LETTER:
            case G_UNICODE_SPACING_MARK:
            case G_UNICODE_ENCLOSING_MARK:
            case G_UNICODE_NON_SPACING_MARK:
                keep = true;
                break;
            default:
                break;
            }
        }
        if (keep) {
            out.append(p, next);
        } else {
            // Quotes, backslashes and line breaks come through here, which is what lets
            // returnScript put the text between plain quotes. Digits are encoded too: "é1" becomes
            // "é%31".
            for (const char* q = p; q < next; ++q) {
                auto b = static_cast<unsigned char>(*q);
                out.push_back('%');
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
            }
        }
        p = next;
    }
    return out;
}

std::string WKJSListener::returnScript(const WKJSReturn& value) {
    switch (value.kind) {
    case WKJSReturn::Kind::Nothing:
        return {};
    case WKJSReturn::Kind::None:
        return "EasyJS.retValue=null;";
    case WKJSReturn::Kind::Text:
        return "EasyJS.retValue=\"" + encodeReturnText(value.text) + "\";";
    }
    return {};
}

WKJSListener::Outcome WKJSListener::didReceiveScriptMessage(
    std::string_view body, const std::function<std::shared_ptr<WKJSDataFunction>(const std::string&)>& makeCallback) {
    Outcome out;
    auto message = parseMessage(body);
    if (!message) return out;
    auto object = methods_.find(message->object);
    if (object == methods_.end()) return out;
    // Held as a copy, so a call that replaces the tables does not destroy the function it is
    // running in. If a name is listed twice, the later entry is taken.
    std::optional<WKJSMethod> method;
    for (const auto& m : object->second)
        if (m.name == message->method) method = m;
    if (!method || !method->call) return out;
    auto args = bindArguments(*message, method->parameterCount(), judgeParamaterCount_, makeCallback);
    if (!args) return out;
    // The interface stays alive for the call even if the call replaces the table.
    auto keep = interfaces_[message->object];
    WKJSReturn result = method->call(*args);
    // Set even when the script stays empty, so the caller can tell a method that returned nothing
    // from a refused message.
    out.called = true;
    out.returnScript = returnScript(result);
    return out;
}
