/*
 * Exercises the static helpers for digests, text repair, JSON reading and writing, identifiers,
 * URL encoding and the network probe. Most cases are tables of input and expected output, because
 * these helpers depend on their arguments alone. The environment number and the probe address are
 * the exceptions, as they are kept between calls for the whole process. The probe test also needs
 * two threads: the probe blocks its caller while the loopback server answers from the main
 * context.
 */
#include "core/ZMSDKTools.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "platform/VirtualScheduler.h"
#include "support/LoopbackServer.h"

#include <algorithm>
#include <string>

using json = nlohmann::ordered_json;

TEST(SDKToolsTest, Md5IsLowerCaseHexOfTheUtf8Bytes) {
    EXPECT_EQ(ZMSDKTools::md5ForString(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ZMSDKTools::md5ForString("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(ZMSDKTools::md5ForString("é"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");  // c3 a9
}

TEST(SDKToolsTest, EnvironmentIsStored) {
    // The environment is shared by the whole process, so the value found here is put back at the
    // end for the tests that follow.
    int before = ZMSDKTools::getEnvironment();
    ZMSDKTools::setEnvironment(4);
    EXPECT_EQ(ZMSDKTools::getEnvironment(), 4);
    ZMSDKTools::setEnvironment(before);
}

TEST(SDKToolsTest, Utf8RepairDropsOnlyBrokenSequences) {
    // Some literals are split, as in "\xFF" "c", because a hex escape takes in every hex digit
    // after it and would swallow the c.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ab\xFF" "c", "abc"},                      // stray 0xFF
        {"\xC3" "A", "A"},                          // lead without continuation: lead dropped, A kept
        {"\xC3\xA9", "\xC3\xA9"},                   // é kept
        {"\xE2\x82", ""},                           // truncated three-byte sequence at the end
        {"\xE2\x82\xAC!", "\xE2\x82\xAC!"},         // €
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // four-byte
        {"\xF0\x9F\x98x", "x"},                     // broken four-byte: lead, then two stray continuations dropped
        {"\x80\xBF", ""},                           // stray continuations
        {"\xC0\x80", "\xC0\x80"},                   // overlong form: only the shape is checked
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZMSDKTools::repairUtf8(c.in), c.out) << c.in;
}

TEST(SDKToolsTest, LenientReaderRepairsOnceAndAnswersOnlyObjects) {
    // The raw 0xFF makes the first parse fail. The repair drops that byte and the second parse
    // reads "abc".
    auto a = ZMSDKTools::jsonDataToDictionary("{\"name\":\"ab\xFF" "c\",\"n\":1}");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["name"], "abc");
    EXPECT_EQ((*a)["n"], 1);
    auto b = ZMSDKTools::jsonDataToDictionary("{\"v\":\"\xC3" "A\"}");
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["v"], "A");
    // Valid JSON is not enough here: an array or a bare number is refused because the caller is
    // promised an object.
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("[1,2]"));
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("42"));
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary(""));
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("<html>Bad gateway</html>"));
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("{\"a\":"));
    // An overlong form survives the repair, and the strict JSON parser still refuses it.
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("{\"a\":\"\xC0\x80\"}"));
    // Deep nesting is refused or read, never a crash.
    std::string deep(100000, '[');
    // Parsing by recursion could exhaust the stack at this depth, so the bound has to apply before
    // the text is descended into.
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary(deep));
}

TEST(SDKToolsTest, StrictReaderTakesContainersOnly) {
    auto o = ZMSDKTools::jsonToDictionary("{\"cmd\":3,\"requestInfo\":{}}");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->is_object());
    // Unlike the lenient reader, this one accepts an array as well as an object.
    auto a = ZMSDKTools::jsonToDictionary("[1]");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is_array());
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("\"x\""));
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("7"));
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("{\"a\":\"\xFF\"}"));  // no repair here
    EXPECT_FALSE(ZMSDKTools::jsonToDictionary("{\"a\":1} trailing"));
}

TEST(SDKToolsTest, WritersPrettyAndCompact) {
    json o = {{"b", 1}, {"a", "x"}};
    EXPECT_EQ(*ZMSDKTools::dicToJsonString(o), "{\n  \"b\": 1,\n  \"a\": \"x\"\n}");  // member order kept
    // dicToJsonString writes objects only; the next check shows jsonOjbectToData taking the same
    // array.
    EXPECT_FALSE(ZMSDKTools::dicToJsonString(json::array({1})));
    EXPECT_EQ(*ZMSDKTools::jsonOjbectToData(json::array({1})), "[\n  1\n]");
    EXPECT_EQ(*ZMSDKTools::objectToJsonData(o), "{\"b\":1,\"a\":\"x\"}");
    // A text value comes out bare, without the quotes that JSON would put around it.
    EXPECT_EQ(*ZMSDKTools::objectTojsonString(json("x")), "x");
    EXPECT_EQ(*ZMSDKTools::objectTojsonString(std::string("x")), "x");
    EXPECT_EQ(*ZMSDKTools::objectTojsonString(o), "{\"b\":1,\"a\":\"x\"}");
    // Bytes are taken as UTF-8 text, so a lone 0xFF gives no result.
    EXPECT_EQ(*ZMSDKTools::objectTojsonString(std::vector<std::uint8_t>{'o', 'k'}), "ok");
    EXPECT_FALSE(ZMSDKTools::objectTojsonString(std::vector<std::uint8_t>{0xFF}));
    // A text that is not UTF-8 cannot be written as JSON.
    json bad = {{"a", std::string("\xFF")}};
    // The JSON library throws when it has to write invalid UTF-8; the writers turn that into an
    // empty result.
    EXPECT_FALSE(ZMSDKTools::objectToJsonData(bad));
    EXPECT_FALSE(ZMSDKTools::dicToJsonString(bad));
    EXPECT_FALSE(ZMSDKTools::jsonOjbectToData(bad));
}

TEST(SDKToolsTest, UuidIsUpperCaseVersion4AndFresh) {
    std::string a = ZMSDKTools::uuid(), b = ZMSDKTools::uuid();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // Index 14 opens the third group, after eight digits, a hyphen, four digits and another
    // hyphen. That digit holds the UUID version.
    EXPECT_EQ(a[14], '4');
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
    EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
}

TEST(SDKToolsTest, UrlEncodeOfOneQueryValue) {
    // A plus sign must be encoded because many servers read it as a space. The signs & and = pass
    // through here, whereas the session tests expect them encoded inside an access token.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a+b", "a%2Bb"},
        {"a b", "a%20b"},
        {"é", "%C3%A9"},
        {"k=v&x", "k=v&x"},
        {"100%", "100%25"},
        {"/path?q:@!$'()*,;~._-", "/path?q:@!$'()*,;~._-"},
        {"#\"<>[]{}|\\^`", "%23%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZMSDKTools::urlEncode(c.in), c.out) << c.in;
}

TEST(SDKToolsTest, ExtensionListsAndMembership) {
    auto has = [](const std::vector<std::string>& l, const char* e) { return std::find(l.begin(), l.end(), e) != l.end(); };
    // The exact sizes are pinned so that an extension added or lost by accident shows up; a
    // deliberate change has to update the number here.
    EXPECT_EQ(ZMSDKTools::picExtensions().size(), 18u);
    EXPECT_EQ(ZMSDKTools::musicExtensions().size(), 17u);
    EXPECT_EQ(ZMSDKTools::movieExtensions().size(), 25u);
    EXPECT_EQ(ZMSDKTools::documentExtensions().size(), 46u);
    EXPECT_EQ(ZMSDKTools::compressExtensions().size(), 7u);
    EXPECT_TRUE(has(ZMSDKTools::picExtensions(), "jpg"));
    EXPECT_TRUE(has(ZMSDKTools::movieExtensions(), "ts"));
    EXPECT_TRUE(has(ZMSDKTools::movieExtensions(), "dat"));
    EXPECT_TRUE(has(ZMSDKTools::documentExtensions(), "key"));
    EXPECT_TRUE(has(ZMSDKTools::documentExtensions(), "torrent"));
    EXPECT_TRUE(has(ZMSDKTools::compressExtensions(), "a"));
}

namespace {
// A loopback HTTP server for the internet probe.
struct ProbeServer {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    std::string url;
    ProbeServer() {
        // A null path registers the handler for every path, so the probe may ask for any address
        // on this server.
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(msg, 200, nullptr);
                // SOUP_MEMORY_STATIC lets the server use the literal without copying it, which is
                // fine for text that lives as long as the program.
                soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, "ok", 2);
            },
            nullptr, nullptr);
        // Port 0 means that listening failed. The url then stays empty and the test stops at its
        // first assertion.
        if (int port = zm::test::listenOnLoopback(server)) url = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~ProbeServer() { g_object_unref(server); }
};
}  // namespace

TEST(SDKToolsTest, NetworkProbeAnswersWhetherAReplyCame) {
    ProbeServer server;
    ASSERT_FALSE(server.url.empty());
    // The server runs on the main context; the probe blocks its caller, so it runs on a thread.
    auto probe = [](std::string url) {
        ZMSDKTools::setNetworkProbeAddress(url);
        // -1 stands for no answer yet, 0 for no and 1 for yes.
        std::atomic<int> answer{-1};
        std::thread t([&] { answer = ZMSDKTools::isNetworkCanUse() ? 1 : 0; });
        // Pumping the main context is what lets the server reply. Joining the thread straight away
        // would leave the probe waiting for a server that cannot run.
        zm::platform::pumpUntil([&] { return answer.load() >= 0; }, 10);
        // The thread writes to a local through a reference, so it must be finished before this
        // function returns.
        t.join();
        return answer.load() == 1;
    };
    EXPECT_TRUE(probe(server.url));
    EXPECT_FALSE(probe("http://127.0.0.1:1/"));  // nothing listens
}

TEST(SDKToolsTest, BothReadersRefuseNestingBeyondTheBound) {
    // The object itself is one level, so nested(64) has 63 brackets inside it. levels must be at
    // least 1, or the unsigned subtraction wraps.
    auto nested = [](std::size_t levels) {
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // The unary plus turns each lambda into a plain function pointer. That gives both the one type
    // which the braced list needs.
    for (auto* read : {+[](std::string_view t) { return ZMSDKTools::jsonDataToDictionary(t); },
                       +[](std::string_view t) { return ZMSDKTools::jsonToDictionary(t); }}) {
        EXPECT_TRUE(read(nested(64)));
        EXPECT_FALSE(read(nested(65)));
        EXPECT_FALSE(read(nested(60000)));
        EXPECT_FALSE(read("{\"a\":" + std::string(60000, '{')));  // unterminated as well
        // Brackets in texts, escaped quotes included, are not nesting.
        auto text = read("{\"a\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}");
        // This text holds 200 opening brackets. A scan that took the escaped quote for the end of
        // the string would count the second hundred as nesting and refuse it.
        ASSERT_TRUE(text);
        EXPECT_EQ((*text)["a"], std::string(100, '[') + "\"" + std::string(100, '{'));
    }
    // The lenient reader's repaired text is bounded too.
    EXPECT_FALSE(ZMSDKTools::jsonDataToDictionary("\xFF" + nested(65)));
}
