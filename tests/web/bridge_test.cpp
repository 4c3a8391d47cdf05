// The bridge's message parser and binder, its return-text encoder and its script builders, without a web view.
#include "web/bridge/WKJSDataFunction.h"
#include "web/bridge/WKJSListener.h"
#include "web/bridge/WKJSWebView.h"
#include "web/bridge/ZMLoadTracker.h"
#include "web/bridge/ZMWebView.h"
#include "web/commands/LoginJsInterface.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMPageInterfaces.h"
#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// As the page's encodeURIComponent, over every byte (NULs among them).
std::string enc(const std::string& s) {
    // Upper-case digits, as encodeURIComponent writes them.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned keeps the shift below within the table: 0xE4 gives 14 and 4, hence
    // "%E4". A signed char would give a negative index for bytes from 0x80 up.
    for (unsigned char c : s) {
        // strchr also finds the terminating zero of its list, so a NUL byte is excluded first and
        // comes out as "%00". Letters and digits are tested by ASCII rules whatever the locale.
        if (g_ascii_isalnum(c) || (c != 0 && std::strchr("-_.!~*'()", c))) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// What a page's EasyJS.call posts (after the secret), for texts and callback ids.
std::string message(const std::string& object, const std::string& method, const std::vector<std::string>& items) {
    // The object's name goes in as it is, while the method is encoded because its colons would
    // otherwise read as separators. ("Native", "sendRequest::", {"s", "a"}) becomes
    // "Native:sendRequest%3A%3A:s%3Aa". Texts must be encoded by the caller beforehand, since the
    // joined list is encoded as a whole and a text therefore travels encoded twice.
    std::string m = object + ":" + enc(method);
    // Without items the third field is left out together with its colon. An empty third field is a
    // different message, which the listener refuses.
    if (!items.empty()) {
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) joined += (i ? ":" : "") + items[i];
        m += ":" + enc(joined);
    }
    return m;
}

// Stands in for a page: it keeps the scripts in the order they were run and completes at once with
// an empty error, which means success.
struct Recorder : WKJSScriptTarget {
    std::vector<std::string> scripts;
    void evaluateCallbackScript(const std::string& script, Completion completion) override {
        scripts.push_back(script);
        if (completion) completion("");
    }
};

// An interface with one method of each kind the listener meets.
struct Probe : WKJSInterface {
    // Entry i here and entry i in names describe the same call, so the two lists are cleared
    // together.
    std::vector<std::vector<WKJSArgument>> calls;
    std::vector<std::string> names;
    // Handed back by every method; tests set it before sending.
    WKJSReturn next = WKJSReturn::nothing();
    std::vector<WKJSMethod> publishedMethods() override {
        auto record = [this](const std::string& name) {
            // The name is captured by value because the returned function outlives this call. The
            // Probe is captured as a raw pointer and has to outlive the methods, which the
            // fixture's shared pointer ensures.
            return [this, name](const std::vector<WKJSArgument>& a) {
                calls.push_back(a);
                names.push_back(name);
                return next;
            };
        };
        return {{"sendRequest::", record("sendRequest::")},
                {"loading", record("loading")},
                {"three:args:here:", record("three:args:here:")}};
    }
};

// Runs the listener without a web view: send takes the body as the page would post it after the
// secret, and scripts meant for the page end up in the Recorder.
struct Listener : ::testing::Test {
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
    WKJSListener listener;
    void SetUp() override { listener.setJavascriptInterfaces({{"Native", probe}}); }
    WKJSListener::Outcome send(const std::string& body) {
        // The listener does not build callbacks itself. It passes each id to this function, which
        // ties the callback to the recording page.
        return listener.didReceiveScriptMessage(body, [this](const std::string& id) {
            auto f = WKJSDataFunction::initWithWebView(page);
            f->setFuncID(id);
            return f;
        });
    }
};

}  // namespace

// A message either calls one method or does nothing at all: a refused one leaves no call and no
// script behind.
TEST_F(Listener, MessagesAreBoundOrRefusedSilently) {
    struct Case {
        const char* what;
        std::string body;
        bool called;
        std::string method;
        // The number of arguments the method receives, which follows its parameters and not the
        // pairs sent: "three:args:here:" with a single pair still gets three, the rest being
        // empty.
        size_t pairs;
    };
    const std::string cb = "__cb17000000000000.123";
    // The list is split at colons after one decoding, and its length must be even: "s:a:f" has
    // three items and is refused. Texts are then decoded once more. "%E0%A4" survives the first
    // pass, but the second yields only two bytes of a three-byte character, so the whole message
    // is refused and not just that argument.
    const std::vector<Case> cases = {
        {"text and callback", message("Native", "sendRequest::", {"s", enc("{\"cmd\":1}"), "f", cb}), true, "sendRequest::", 2},
        {"no arguments to a method without parameters", message("Native", "loading", {}), true, "loading", 0},
        {"fewer pairs than parameters", message("Native", "three:args:here:", {"s", "a"}), true, "three:args:here:", 3},
        {"unknown pair type leaves the position empty", message("Native", "sendRequest::", {"x", "1", "s", "b"}), true, "sendRequest::", 2},
        {"no arguments to a method with parameters", message("Native", "sendRequest::", {}), true, "sendRequest::", 2},
        {"unknown object", message("Other", "sendRequest::", {"s", "a"}), false, "", 0},
        {"unknown method", message("Native", "sendRequest:", {"s", "a"}), false, "", 0},
        {"arguments to a method without parameters", message("Native", "loading", {"s", "a"}), false, "", 0},
        {"more pairs than parameters", message("Native", "sendRequest::", {"s", "a", "s", "b", "s", "c"}), false, "", 0},
        {"odd number of items", message("Native", "sendRequest::", {"s", "a", "f"}), false, "", 0},
        {"empty third field", "Native:sendRequest%3A%3A:", false, "", 0},
        {"one field", "Native", false, "", 0},
        {"empty", "", false, "", 0},
        {"empty object", ":loading", false, "", 0},
        {"bad escape in the method", "Native:send%ZZ", false, "", 0},
        {"truncated escape", "Native:sendRequest%3", false, "", 0},
        {"bad escape in the list", "Native:sendRequest%3A%3A:s%3Aa%2", false, "", 0},
        {"text that does not decode twice", message("Native", "sendRequest::", {"s", "%E0%A4"}), false, "", 0},
        {"raw colon after the list", "Native:sendRequest%3A%3A:s%3Aa:extra", false, "", 0},
        {"raw colon after an even list", "Native:sendRequest%3A%3A:s%3Aa:s:b", false, "", 0},
        {"not UTF-8 after decoding", "Native:send%FFRequest", false, "", 0},
    };
    for (const auto& c : cases) {
        probe->calls.clear();
        probe->names.clear();
        auto out = send(c.body);
        EXPECT_EQ(out.called, c.called) << c.what;
        if (!c.called) {
            EXPECT_TRUE(probe->calls.empty()) << c.what;
            EXPECT_TRUE(out.returnScript.empty()) << c.what;
            continue;
        }
        // Stops here if the method was not called exactly once, because the next lines read the
        // first entry.
        ASSERT_EQ(probe->names.size(), 1u) << c.what;
        EXPECT_EQ(probe->names[0], c.method) << c.what;
        EXPECT_EQ(probe->calls[0].size(), c.pairs) << c.what;
    }
}

// The literal "%25" in the text shows that decoding happens exactly twice: it travels as
// "%252525", and one pass too many would turn it into a lone "%". The NULs are appended as
// characters, since one inside the literal would end it early; the last one shows that a text's
// length is carried and not found by its terminator.
TEST_F(Listener, BindsTextsDecodedOnceMoreAndCallbacksAsTheyStand) {
    const std::string text = std::string("quote\" back\\slash %25 line\nbreak \u2028 emoji \U0001F600 colon: nul ") +
                             '\0' + " and at the end" + '\0';
    const std::string cb = "__cb1700000000000.5";
    auto out = send(message("Native", "sendRequest::", {"s", enc(text), "f", cb}));
    ASSERT_TRUE(out.called);
    ASSERT_EQ(probe->calls.size(), 1u);
    const auto& args = probe->calls[0];
    ASSERT_NE(argumentText(args, 0), nullptr);
    EXPECT_EQ(*argumentText(args, 0), text);
    auto f = argumentCallback(args, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->funcID(), cb);
    // The flag starts as false, so the page is told to keep the callback and it can be answered
    // more than once.
    EXPECT_FALSE(f->removeAfterExecute());
}

TEST_F(Listener, CountCheckRefusesOtherCountsWhenOn) {
    // The check is off unless turned on, and then one pair for the two parameters of
    // "sendRequest::" is too few. Without it the missing argument would be left empty.
    listener.setJudgeParamaterCount(true);
    EXPECT_FALSE(send(message("Native", "sendRequest::", {"s", "a"})).called);
    EXPECT_TRUE(send(message("Native", "sendRequest::", {"s", "a", "s", "b"})).called);
}

TEST_F(Listener, MegabytesLongMessagesAreBoundAndOversizedOnesRefused) {
    // 3 × 2^20 = 3,145,728 bytes. The letter x needs no escape, so the size stays the same in the
    // message and can be compared directly.
    std::string big(3u << 20, 'x');
    auto out = send(message("Native", "sendRequest::", {"s", enc(big)}));
    ASSERT_TRUE(out.called);
    EXPECT_EQ(argumentText(probe->calls.back(), 0)->size(), big.size());
    std::string huge = "Native:loading" + std::string(WKJSListener::kMaxMessageBytes, 'y');
    EXPECT_FALSE(send(huge).called);
}

// "Nothing" and "none" differ: nothing gives no script, so the page's stored value is left as it
// was, while none overwrites it with null. The sample value has only letters, so the expected
// script does not depend on the encoding that the next test covers.
TEST_F(Listener, ReturnValuesBecomeTheRetValueScript) {
    probe->next = WKJSReturn::nothing();
    EXPECT_EQ(send(message("Native", "loading", {})).returnScript, "");
    probe->next = WKJSReturn::none();
    EXPECT_EQ(send(message("Native", "loading", {})).returnScript, "EasyJS.retValue=null;");
    probe->next = WKJSReturn::value("onlyLetters");
    EXPECT_EQ(send(message("Native", "loading", {})).returnScript, "EasyJS.retValue=\"onlyLetters\";");
}

// Stricter than encodeURIComponent, because digits and punctuation are encoded too: "a1" becomes
// "a%31", as "1" is byte 0x31. Other characters are encoded byte by byte in UTF-8, so U+1F600
// gives four escapes. Both spellings of é come back as they went in, so no normalization takes
// place.
TEST(BridgeReturnText, LettersAndMarksStayEverythingElseIsPercentEncoded) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"abcXYZ", "abcXYZ"},
        {"a1", "a%31"},
        {"a b", "a%20b"},
        {"\"\\'%", "%22%5C%27%25"},
        {"\n", "%0A"},
        {"中文", "中文"},
        {"é", "é"},                         // precomposed letter
        {"e\xCC\x81", "e\xCC\x81"},          // combining acute accent (a mark)
        {"\U0001F600", "%F0%9F%98%80"},      // emoji are symbols
        {"\u2028", "%E2%80%A8"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WKJSListener::encodeReturnText(c.in), c.out) << c.in;
}

TEST(BridgeCallbackScript, IdIsQuotedParametersGoAsGiven) {
    // The second argument is written into the script as the remove flag that the page's
    // invokeCallback receives.
    EXPECT_EQ(WKJSDataFunction::callbackScript("__cb1.5", false, {}), "EasyJS.invokeCallback(\"__cb1.5\", false);");
    EXPECT_EQ(WKJSDataFunction::callbackScript("__cb1", false, {"a", "b%27"}),
              "EasyJS.invokeCallback(\"__cb1\", false, 'a', 'b%27');");
    // The id comes from a message, so its quotes, backslashes and line breaks are escaped and
    // cannot end the literal. Parameters are put between single quotes unchanged, which means that
    // callers must have escaped them already.
    EXPECT_EQ(WKJSDataFunction::callbackScript("x\"y\\z\n", true, {}), "EasyJS.invokeCallback(\"x\\\"y\\\\z\\n\", true);");

    auto page = std::make_shared<Recorder>();
    auto f = WKJSDataFunction::initWithWebView(page);
    f->setFuncID("__cb9");
    // A JSON string goes in as its bare text, without JSON's own quotes; other values go in as
    // their JSON text.
    f->executeWithParams({nlohmann::ordered_json("text"), nlohmann::ordered_json{{"a", 1}}});
    f->execute();
    // A missing parameter counts as no parameter, not as an empty text, so the script is the same
    // as the one from execute.
    f->executeWithParam(std::nullopt);
    ASSERT_EQ(page->scripts.size(), 3u);
    EXPECT_EQ(page->scripts[0], "EasyJS.invokeCallback(\"__cb9\", false, 'text', '{\"a\":1}');");
    EXPECT_EQ(page->scripts[1], "EasyJS.invokeCallback(\"__cb9\", false);");
    EXPECT_EQ(page->scripts[2], page->scripts[1]);
    // Without a page to run in, execute returns without calling the completion, so a caller must
    // not wait for one in that case.
    WKJSDataFunction orphan(nullptr);
    orphan.execute([](const std::string&) { FAIL() << "no view, no completion"; });
}

TEST(BridgeScripts, InterfaceScriptInvokeScriptAndOrigins) {
    auto probe = std::make_shared<Probe>();
    EXPECT_EQ(WKJSWebView::interfaceScript({{"Native", probe}}),
              "EasyJS.inject(\"Native\", [\"sendRequest::\", \"loading\", \"three:args:here:\"]);");
    EXPECT_EQ(WKJSWebView::invokeJSScript("h", std::nullopt), "window.EasyJS.invokeJS('h', '')");
    // The value is escaped twice. Writing it as JSON turns the quote into \" and the line break
    // into \n; making that a script literal doubles the backslashes and escapes the quotes again.
    // "%" becomes "%25" so that it survives the page's decoding, and U+2028 is written as an
    // escape.
    EXPECT_EQ(WKJSWebView::invokeJSScript("h", nlohmann::ordered_json{{"t", "a\"b\n%\u2028"}}),
              "window.EasyJS.invokeJS('h', '{\\\"t\\\":\\\"a\\\\\\\"b\\\\n%25\\u2028\\\"}')");

    struct Case {
        const char* url;
        const char* origin;
    };
    // Scheme and host are put in lower case and the default ports 80 and 443 are dropped, so equal
    // origins compare as equal texts. A file keeps its path but not its query, which makes each
    // file an origin of its own. Addresses without a usable origin give an empty text.
    for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8080/mvos?x=1#/desktop", "http://127.0.0.1:8080"},
                                           {"HTTPS://Cloud.Example:443/a", "https://cloud.example"},
                                           {"http://h:80/", "http://h"},
                                           {"file:///opt/res/none.html?title=a", "file:///opt/res/none.html"},
                                           {"about:blank", ""},
                                           {"not a url", ""},
                                           {"javascript:alert(1)", ""}})
        EXPECT_EQ(WKJSWebView::originOfURL(c.url), c.origin) << c.url;

    // The quote in the sample secret shows that values are escaped when they are put into the
    // script. The last check shows that no marker beginning with "__ZM_" was left unreplaced.
    std::string script = WKJSWebView::bridgeScript("s3cr\"et", "http://127.0.0.1:1");
    EXPECT_NE(script.find("var secret = \"s3cr\\\"et\""), std::string::npos);
    EXPECT_NE(script.find("origin = \"http://127.0.0.1:1\""), std::string::npos);
    EXPECT_EQ(script.find("__ZM_"), std::string::npos);
}

// The whole script is compared, so a renamed, added or reordered method fails here. All these
// objects go by the name "Native", and what a page can call depends on which one its view was
// given.
TEST(BridgeScripts, EachPageObjectPublishesItsMethodsInOrder) {
    struct Case {
        std::shared_ptr<WKJSInterface> object;
        const char* script;
    };
    const std::vector<Case> cases = {
        {std::make_shared<MainJsInterface>(),
         R"(EasyJS.inject("Native", ["sendRequest::", "responseRequestWithCmd:responseData:callBack:", )"
         R"("getNasDefaultDiskSetStateWithDeviceId:accessToken:complateB:", "loading", "setLoading:"]);)"},
        {std::make_shared<LoginJsInterface>(),
         R"(EasyJS.inject("Native", ["sendRequest::", "responseMsgWithCmd:code:data:errMsg:callBack:", )"
         R"("getNasDefaultDiskSetStateWithDeviceId:accessToken:complateB:", "reloadPageBlock", "setReloadPageBlock:"]);)"},
        {std::make_shared<PhotoJsInterface>(),
         R"(EasyJS.inject("Native", ["sendRequest::", "responseRequestWithCmd:responseData:callBack:", "photoVC", "setPhotoVC:"]);)"},
        {std::make_shared<CameraJsInterface>(),
         R"(EasyJS.inject("Native", ["sendRequest::", "responseRequestWithCmd:responseData:callBack:", "cameraVC", "setCameraVC:"]);)"},
        {std::make_shared<UpdateAppInterface>(),
         R"(EasyJS.inject("Native", ["sendRequest::", "responseRequestWithCmd:responseData:callBack:"]);)"},
    };
    for (const auto& c : cases) EXPECT_EQ(WKJSWebView::interfaceScript({{"Native", c.object}}), c.script);
}

// A load reports one outcome at most, and whatever follows it yields None. A commit divides the
// cases: a failure before it is ProvisionalFailed, one after it is Failed, and a time-out counts
// as a provisional failure before it but as Finished after it. Each block has its own tracker, so
// no state carries over.
TEST(LoadTracker, OutcomesOfTheLoadEvents) {
    using O = ZMLoadTracker::Outcome;
    {
        ZMLoadTracker t;  // a load that arrives and finishes
        EXPECT_EQ(t.started(), O::None);
        EXPECT_EQ(t.redirected(), O::None);
        EXPECT_EQ(t.committed(), O::None);
        EXPECT_EQ(t.finished(), O::Finished);
    }
    {
        ZMLoadTracker t;  // fails before anything arrived; the view then reports it finished
        t.started();
        EXPECT_EQ(t.failed(), O::ProvisionalFailed);
        EXPECT_EQ(t.finished(), O::None);
    }
    {
        ZMLoadTracker t;  // fails after it committed
        t.started();
        t.committed();
        EXPECT_EQ(t.failed(), O::Failed);
        EXPECT_EQ(t.finished(), O::None);
    }
    {
        ZMLoadTracker t;  // times out before committing: the stop that follows reports nothing more
        t.started();
        EXPECT_EQ(t.timedOut(), O::ProvisionalFailed);
        EXPECT_EQ(t.failed(), O::None);
        EXPECT_EQ(t.finished(), O::None);
    }
    {
        ZMLoadTracker t;  // arrived but never ends (a part of the page never comes): finished at the time-out
        t.started();
        t.committed();
        EXPECT_EQ(t.timedOut(), O::Finished);
        EXPECT_EQ(t.finished(), O::None) << "its late end reports nothing more";
        EXPECT_EQ(t.failed(), O::None);
    }
    {
        ZMLoadTracker t;  // a time-out after the load ended does nothing
        t.started();
        t.committed();
        EXPECT_EQ(t.finished(), O::Finished);
        EXPECT_EQ(t.timedOut(), O::None);
    }
    {
        ZMLoadTracker t;  // a new load replaces one that was arriving
        t.started();
        t.committed();
        // The second start forgets the first load's commit, so a finish that comes before the new
        // load has committed is not reported as its end.
        t.started();
        EXPECT_EQ(t.finished(), O::None);
    }
}

TEST(DropRecord, KeptPathsTheLimitAndEmptyDrops) {
    namespace fs = std::filesystem;
    const std::string dir = zm::test::tempRoot() + "/dropped";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    // The files have to exist, because vanished paths are left out of the record. f0 to f1000 make
    // 1,001, one over the limit; removing the last path leaves exactly 1,000.
    for (int i = 0; i < 1001; ++i) {
        paths.push_back(dir + "/f" + std::to_string(i));
        std::ofstream(paths.back()) << i;
    }
    auto& tools = ZMFunctionTools::shareFunctionTools();
    auto over = ZMWebView::dropRecordForPaths(paths);
    EXPECT_EQ(over["code"], -20001);
    EXPECT_EQ(over["message"], tools.localizedStringFromKeyString("file_upload_oversteps_max_value"));
    paths.pop_back();
    auto full = ZMWebView::dropRecordForPaths(paths);
    EXPECT_EQ(full["code"], 0);
    EXPECT_EQ(full["data"].size(), 1000u) << "exactly 1,000 are taken";

    // The result keeps the order of the drop and does not sort it, and a folder is taken like a
    // file. Only the missing path disappears, without an error for the rest.
    auto mixed = ZMWebView::dropRecordForPaths({dir + "/f2", dir + "/gone", dir, dir + "/f1"});
    EXPECT_EQ(mixed, (nlohmann::ordered_json{{"code", 0}, {"data", {dir + "/f2", dir, dir + "/f1"}}})) << "vanished paths are dropped";
    // A drop whose paths have all vanished gives the same record as an empty one, since emptiness
    // is judged after the missing paths are removed.
    for (const auto& none : std::vector<std::vector<std::string>>{{}, {dir + "/gone"}}) {
        auto r = ZMWebView::dropRecordForPaths(none);
        EXPECT_EQ(r, (nlohmann::ordered_json{{"code", -20006}, {"message", tools.localizedStringFromKeyString("file_selected_cannot_empty")}}));
    }
    // The record is stored in the shared ZMFunctionTools object and not in a view, so it is read
    // back from there and the latest drop is the one found.
    ZMWebView::performDragOperation({dir + "/f3"});
    EXPECT_EQ(tools.dragResourceInfo()["data"][0], dir + "/f3");
    ZMWebView::performDragOperation({dir + "/f4"});
    EXPECT_EQ(tools.dragResourceInfo()["data"][0], dir + "/f4") << "a second drop replaces the first";
}
