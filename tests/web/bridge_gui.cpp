// The bridge in a real web view: texts of every awkward kind round-trip exactly, return values arrive on the
// next call, a reload gets a fresh bridge, and nothing of another origin reaches native code.
#include "WebTestSupport.h"

#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"
#include "platform/OpenAddress.h"
#include "web/bridge/WKJSWebView.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

using zm::webtest::evaluate;
using zm::webtest::waitForScript;

namespace {
// Registering at namespace scope runs before main, so the environment is in place when the tests
// start: its SetUp sets the variables and calls gtk_init before the first fixture builds a web
// view. GoogleTest owns the object and deletes it; the pointer exists only to give the call an
// initializer to run in.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

// "Native": sendRequest:: echoes its text through the callback as the pages' replies travel; value answers
// what it was told to answer.
struct Echo : WKJSInterface {
    // Raised by all three methods, so an unchanged count proves that no message reached native
    // code by whichever name.
    int calls = 0;
    // The space, the digit and the check mark are not letters, so this text also exercises the
    // encoding of return values.
    WKJSReturn nextValue = WKJSReturn::value("first value ✓ 1");
    std::shared_ptr<WKJSDataFunction> held;  // the callback of "later", answered when the test says
    // Each colon in a name stands for one parameter: "sendRequest::" takes two and the page calls
    // it as Native.sendRequest(text, fn). The lambdas capture this as a raw pointer, so the Echo
    // has to outlive every use of the list; the fixture's shared pointer sees to that.
    std::vector<WKJSMethod> publishedMethods() override {
        return {{"sendRequest::",
                 [this](const std::vector<WKJSArgument>& a) {
                     ++calls;
                     const std::string* text = argumentText(a, 0);
                     // A call without a callback is still counted but gets no reply. A missing
                     // text is echoed as an empty one.
                     if (auto cb = argumentCallback(a, 1))
                         cb->executeWithParams({ZMFunctionTools::formattedStrToJsBridgeStr(text ? *text : "")});
                     return WKJSReturn::nothing();
                 }},
                {"value", [this](const std::vector<WKJSArgument>&) {
                     ++calls;
                     return nextValue;
                 }},
                {"later:", [this](const std::vector<WKJSArgument>& a) {
                     ++calls;
                     // Keeping the callback past the end of the call lets a test answer it after
                     // the page has changed.
                     held = argumentCallback(a, 0);
                     return WKJSReturn::nothing();
                 }}};
    }
};

// bridgeAtStart is taken while the page's own script runs, so it is true only if the bridge was
// injected earlier. The "outer" frame has no address until a test gives it one. The page has no
// title on purpose of the checks that read document.title: an empty title there means that no
// foreign script has set one.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<iframe id="inner" src="/frame"></iframe>
<iframe id="outer"></iframe>
<script>
window.bridgeAtStart = typeof window.EasyJS === 'object' && typeof window.Native === 'object';
window.results = [];
window.roundTrip = function (text) {
  return new Promise(function (resolve) { Native.sendRequest(text, function (back) { resolve(back); }); });
};
</script></body></html>)";

// Same-origin frame: the bridge is injected into the top frame only.
const char* kFrame = R"(<!doctype html><html><body><script>
window.parent.frameSawBridge = typeof window.EasyJS !== 'undefined' || typeof window.Native !== 'undefined';
</script></body></html>)";

// A frame of another origin that knows the wire format and posts to the handler directly.
const char* kForger = R"(<!doctype html><html><body><script>
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.NativeListener;
var sawBridge = typeof window.EasyJS !== 'undefined' || typeof window.Native !== 'undefined';
var wire = 'Native:' + encodeURIComponent('sendRequest::') + ':' + encodeURIComponent('s:forged:f:__cb1');
if (h) { h.postMessage(wire); h.postMessage('0123456789abcdef:' + wire); h.postMessage(':' + wire); }
document.title = 'forger done ' + sawBridge;
</script></body></html>)";

// A frame of another origin that tries, as its address's fragment says, to open or navigate to an address,
// then tells the page it tried.
const char* kAttacker = R"(<!doctype html><html><body><script>
var a = decodeURIComponent(location.hash.substring(1));
var to = a.substring(a.indexOf(' ') + 1);
setTimeout(function () { parent.postMessage('tried ' + a, '*'); }, 100);
if (a.indexOf('open ') === 0) window.open(to);
if (a.indexOf('top ') === 0) top.location = to;
if (a.indexOf('link ') === 0) {
  var l = document.createElement('a'); l.href = to; l.target = '_top'; document.body.appendChild(l); l.click();
}
</script></body></html>)";

// A page of another origin that would take any callback meant for the desktop page.
const char* kCatcher = R"(<!doctype html><html><body><script>
window.EasyJS = {invokeCallback: function (id, remove, value) { document.title = 'caught ' + value; }};
document.title = 'catcher';
</script></body></html>)";

// Each test gets its own server, Echo, view and window. Tests drive the page through evaluate, let
// the main loop run until something observable changes, and then compare the page's state with
// what Echo, the view's counters and the browser list recorded.
class Bridge : public ::testing::Test {
protected:
    // The pages are registered and the launcher is replaced before the view exists, so whatever a
    // test loads is already served and no address can open a real browser.
    void SetUp() override {
        server.set("/page", kPage);
        server.set("/frame", kFrame);
        server.set("/forger", kForger);
        server.set("/attacker", kAttacker);
        server.set("/catcher", kCatcher);
        server.set("/landing", "<!doctype html><title>landing</title>");
        // Returning true tells the caller that the address was opened, while it is only noted
        // down.
        zm::platform::setAddressLauncher([this](const std::string& url) {
            browser.push_back(url);
            return true;
        });
        // "Native" is the name under which the page's scripts see the Echo object.
        view = WKJSWebView::initWithConfiguration({}, {}, {{"Native", echo}});
        shown = std::make_unique<zm::webtest::Shown>(view->widget());
    }
    // The order matters: the window lets go of the widget first, then the fixture drops its view,
    // then work still queued on the main loop runs while the Echo and the server are alive. The
    // launcher goes last, because its lambda points into this fixture and must not stay installed
    // after it.
    void TearDown() override {
        shown.reset();
        view.reset();
        zm::platform::drainMainContext();
        zm::platform::setAddressLauncher(nullptr);
    }
    // Loads an address the client chose without making its origin the allowed one.
    void loadKeepingTheOrigin(const std::string& url) {
        bool finished = false;
        view->didFinishNavigation = [&] { finished = true; };
        view->loadInThisView(url);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60)) << url;
        view->didFinishNavigation = nullptr;
    }
    // Needs a load to have begun, because WebKit returns a null address before that and a string
    // cannot be built from null.
    std::string shownAddress() { return webkit_web_view_get_uri(view->webView()); }
    // Unlike loadKeepingTheOrigin, this makes the address's origin the one that may use the
    // bridge, so tests call it first. It returns once the load is reported finished, when the
    // page's inline scripts have run.
    void load(const std::string& url) {
        bool finished = false;
        view->didFinishNavigation = [&] { finished = true; };
        view->loadRequest(url, 30);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60)) << url;
        view->didFinishNavigation = nullptr;
    }

    zm::webtest::PageServer server;
    // Shared with the view, so a test can read the counters and change the next answer while the
    // page is using the object.
    std::shared_ptr<Echo> echo = std::make_shared<Echo>();
    std::shared_ptr<WKJSWebView> view;
    std::unique_ptr<zm::webtest::Shown> shown;
    std::vector<std::string> browser;  // what went to the browser
};
}  // namespace

// The page sends one text at a time and compares the reply with ===, so a lost, doubled or altered
// character anywhere on the way out or back shows as a mismatch. An entry reads index:length, for
// example "7:3" if the empty text came back with three characters.
TEST_F(Bridge, AwkwardTextsComeBackExactly) {
    load(server.url("/page"));
    EXPECT_EQ(evaluate(*view, "String(window.bridgeAtStart)"), "true") << "the bridge is there before the page's scripts";
    ASSERT_TRUE(waitForScript(*view, "typeof window.roundTrip === 'function'"));
    // The repeated unit has 13 UTF-16 units, and 1,048,576 = 80,659 × 13 + 9, so the cut falls
    // after the ninth, the backslash. The long text therefore ends in a character that needs
    // escaping and never in half a surrogate pair, which encodeURIComponent would reject. The
    // script returns 1 at once; the async loop goes on and reports through window.done.
    evaluate(*view, R"JS(
      (function () {
        var big = ''; var unit = 'abc\u00e9\u4e2d%\'"\\\n\u2028\ud83d\ude00';
        while (big.length < 1048576) big += unit;
        big = big.substring(0, 1048576);
        window.cases = ['plain', 'quote " and \' apostrophe', 'back\\slash \\n not a break', 'line\nbreak\r\nand\ttab',
                        '100% %41 %', 'sep\u2028ara\u2029tors', 'emoji \ud83d\ude00\ud83c\udff3\ufe0f\u200d\ud83c\udf08',
                        '', ':colons:and:pairs:f:s:', '</script><script>x()</script>', 'nul \u0000 inside\u0000', big];
        window.done = false; window.mismatches = [];
        (async function () {
          for (var i = 0; i < cases.length; i++) {
            var back = await roundTrip(cases[i]);
            if (back !== cases[i]) mismatches.push(i + ':' + (back === undefined ? 'undefined' : back.length));
          }
          window.done = true;
        })();
        return 1;
      })()
    )JS");
    // The wait covers all the trips, which run one after another and end with the text of
    // 1,048,576 units, hence more than the default 30 seconds.
    ASSERT_TRUE(waitForScript(*view, "window.done === true", 90));
    EXPECT_EQ(evaluate(*view, "JSON.stringify(window.mismatches)"), "[]");
    // One call for each of the 12 texts: none was sent twice and none was answered without
    // reaching Echo.
    EXPECT_EQ(echo->calls, 12);
}

// A posted message cannot return a value to the script that posts it. Native.value() therefore
// hands back what the page already holds, and the native result is stored for a later call. The
// roundTrip in between gives that result time to arrive: the first call yields undefined, the
// second yields the first call's result.
TEST_F(Bridge, FirstCallReturnsNothingTheNextSeesTheRetValue) {
    load(server.url("/page"));
    // The trailing ", 1" makes the evaluation's result a plain number instead of the promise of
    // the async function; the end is seen through window.done.
    evaluate(*view, R"JS(
      (async function () {
        window.first = Native.value();
        await roundTrip('sync');
        window.second = Native.value();
        await roundTrip('sync');
        window.third = Native.value();
        window.done = true;
      })(), 1
    )JS");
    ASSERT_TRUE(waitForScript(*view, "window.done === true"));
    EXPECT_EQ(evaluate(*view, "String(window.first === undefined)"), "true");
    EXPECT_EQ(evaluate(*view, "window.second"), "first value ✓ 1");
    // The next script calls value twice for the same reason: the first call fetches the new
    // answer, and only the second can show it.
    echo->nextValue = WKJSReturn::none();
    evaluate(*view, "(async function () { Native.value(); await roundTrip('s'); window.afterNone = Native.value(); window.n = true; })(), 1");
    ASSERT_TRUE(waitForScript(*view, "window.n === true"));
    EXPECT_EQ(evaluate(*view, "String(window.afterNone)"), "undefined") << "null reads as no value";
}

// Covers the hand-over between threads: the worker only queues the script, and both the evaluation
// and its completion happen when the main thread runs its loop.
TEST_F(Bridge, AnEvaluationAskedForOnAnotherThreadRunsOnTheMainThread) {
    load(server.url("/page"));
    std::optional<std::string> result;
    bool onMain = false;
    std::thread worker([&] {
        view->wk_evaluateJavaScript("window.fromWorker = 'yes'; 6 * 7", [&](const std::optional<std::string>& r, const std::string&) {
            onMain = zm::platform::isMainThread();
            result = r.value_or("");
        });
    });
    worker.join();  // the worker did not wait for the evaluation
    // The main loop has not run since the worker started, so the completion cannot have come yet.
    // It writes result on this same thread, which is why no lock is needed.
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return result.has_value(); }, 30));
    EXPECT_EQ(*result, "42");
    EXPECT_TRUE(onMain);
    EXPECT_EQ(evaluate(*view, "window.fromWorker"), "yes");
}

// Values planted on the bridge object must be gone after a reload, which shows that the new
// document has its own EasyJS and callback table and not the former one. The round trip at the end
// shows that the new bridge is also connected to native code.
TEST_F(Bridge, AReloadInjectsAFreshBridge) {
    load(server.url("/page"));
    evaluate(*view, "EasyJS.marker = 1; EasyJS.__callbacks.x = function(){}; 1");
    bool finished = false;
    view->didFinishNavigation = [&] { finished = true; };
    view->reload();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60));
    EXPECT_EQ(evaluate(*view, "String(window.bridgeAtStart)"), "true");
    EXPECT_EQ(evaluate(*view, "String(EasyJS.marker === undefined && EasyJS.__callbacks.x === undefined)"), "true");
    evaluate(*view, "roundTrip('after reload').then(function (b) { window.back = b; }), 1");
    ASSERT_TRUE(waitForScript(*view, "window.back === 'after reload'"));
}

// Every step waits for the refusal counter and not for a time, so calls being 0 means that the
// messages arrived and were turned away. The counter grows by 3 for the foreign frame, 1 for the
// page's own post, 3 for the same script as a top page and 1 for the post with the real secret: 8
// in all.
TEST_F(Bridge, FramesAndOtherOriginsReachNothing) {
    load(server.url("/page"));
    // The frame writes its finding into the parent, so undefined means that it has not run yet and
    // false is a real answer.
    ASSERT_TRUE(waitForScript(*view, "window.frameSawBridge !== undefined"));
    EXPECT_EQ(evaluate(*view, "String(window.frameSawBridge)"), "false") << "same-origin frame has no bridge";

    // A frame of another origin posts the wire format straight to the handler, with and without guessed secrets.
    int refusedBefore = view->messagesRefused();
    evaluate(*view, "document.getElementById('outer').src = '" + server.url("/forger", "127.0.0.2") + "'; 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return view->messagesRefused() >= refusedBefore + 3; }, 30));
    EXPECT_EQ(echo->calls, 0);

    // The page itself cannot post without the secret either.
    evaluate(*view, "window.webkit.messageHandlers.NativeListener.postMessage('Native:value'); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return view->messagesRefused() >= refusedBefore + 4; }, 30));
    EXPECT_EQ(echo->calls, 0);

    // The view shows a page of another origin: that page gets no bridge and is not answered, not even when
    // it knows the view's real secret.
    loadKeepingTheOrigin(server.url("/page", "127.0.0.2"));
    // The same HTML comes from the other address, so only the origin can explain why the bridge is
    // missing here.
    EXPECT_EQ(evaluate(*view, "String(typeof EasyJS === 'undefined' && typeof Native === 'undefined')"), "true");
    // Loaded as the top page, the script is no longer in a frame. Its three posts are still
    // refused, so the origin counts and not just the frame.
    server.set("/forger-top", kForger);
    loadKeepingTheOrigin(server.url("/forger-top", "127.0.0.2"));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return view->messagesRefused() >= refusedBefore + 7; }, 30));
    evaluate(*view, "window.webkit.messageHandlers.NativeListener.postMessage(" +
                        WKJSDataFunction::quotedLiteral(view->secret() + ":Native:") +
                        " + encodeURIComponent('sendRequest::') + ':' + encodeURIComponent('s:forged:f:__cb1')); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return view->messagesRefused() >= refusedBefore + 8; }, 30));
    EXPECT_EQ(echo->calls, 0);
}

// 32 hexadecimal digits carry up to 128 bits. The check for 8 different digits catches padded or
// repeating values; a random text of that length has about 14 of the 16. Both views publish the
// same Echo, so the secret belongs to the view and not to the object behind it.
TEST_F(Bridge, EachViewHasItsOwnLongRandomSecret) {
    auto other = WKJSWebView::initWithConfiguration({}, {}, {{"Native", echo}});
    for (const std::string& secret : {view->secret(), other->secret()}) {
        EXPECT_GE(secret.size(), 32u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
        EXPECT_GE(std::set<char>(secret.begin(), secret.end()).size(), 8u) << secret;
    }
    EXPECT_NE(view->secret(), other->secret());
}

// The second page defines its own EasyJS.invokeCallback, which would put "caught the-token" in the
// title if the reply's script ran there. Callback ids mean something only to the page that made
// them, so the reply has to end in an error instead.
TEST_F(Bridge, ACallbackIsNotRunOnceThePageHasLeftItsOrigin) {
    load(server.url("/page"));
    evaluate(*view, "Native.later(function (v) { document.title = 'answered ' + v; }); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return echo->held != nullptr; }, 30));
    auto held = echo->held;
    loadKeepingTheOrigin(server.url("/catcher", "127.0.0.2"));
    ASSERT_EQ(evaluate(*view, "document.title"), "catcher");
    std::optional<std::string> error;
    held->executeWithParams({"the-token"}, [&](const std::string& e) { error = e; });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return error.has_value(); }, 30));
    EXPECT_FALSE(error->empty());
    // The condition is never true, so this simply runs the main loop for 0.3 seconds and gives a
    // late script the chance to show itself in the title.
    zm::platform::pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(evaluate(*view, "document.title"), "catcher") << "the foreign page got nothing";
}

TEST_F(Bridge, MessagesThatAreNotTextAreRefusedAndReachNothing) {
    load(server.url("/page"));
    ASSERT_TRUE(waitForScript(*view, "typeof window.roundTrip === 'function'"));
    // The wire text with the view's own secret, which the page itself would post through the bridge.
    evaluate(*view, "window.wire = " + WKJSDataFunction::quotedLiteral(view->secret() + ":Native:") +
                        " + encodeURIComponent('sendRequest::') + ':' + encodeURIComponent('s:posted:f:__cb1'); 1");
    // Posting the plain text first proves that the wire text is valid. Without this, the refusals
    // below could come from a malformed message and would say nothing about its type.
    evaluate(*view, "window.webkit.messageHandlers.NativeListener.postMessage(wire); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return echo->calls == 1; }, 30)) << "the text itself is answered";

    // Counters are compared with their values from here on, because the first post has already
    // changed them.
    const int refusedBefore = view->messagesRefused();
    const int answeredBefore = view->messagesAnswered();
    // The same text inside other values, and values of no text at all; then the text once more, which arrives
    // after all of them.
    evaluate(*view, R"JS(
      (function () {
        var h = window.webkit.messageHandlers.NativeListener;
        [42, true, null, {body: wire}, [wire], new String(wire), {length: wire.length}].forEach(function (v) { h.postMessage(v); });
        h.postMessage(wire);
        return 1;
      })()
    )JS");
    // Messages are handled in the order they were posted, so the second call means that the seven
    // values before it have been dealt with. An array holding the text and a String object both
    // turn into the exact wire text when converted, so this fails if the handler converts values
    // instead of checking their type.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return echo->calls == 2; }, 30));
    zm::platform::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(view->messagesRefused(), refusedBefore + 7) << "each value that is not text";
    EXPECT_EQ(view->messagesAnswered(), answeredBefore + 1);
    EXPECT_EQ(echo->calls, 2);
}

// Both ways to ask for a new window are tried: a link with target _blank and window.open, each
// started by script and so without a user's gesture. The query makes each address distinct for the
// comparison, while the server looks pages up by path alone and serves /page for both.
TEST_F(Bridge, NewWindowsOfTheHostsOriginLoadInThisViewWithoutAGesture) {
    load(server.url("/page"));
    for (bool byLink : {true, false}) {
        const std::string url = server.url(byLink ? "/page?by=link" : "/page?by=script");
        bool finished = false;
        view->didFinishNavigation = [&] { finished = true; };
        evaluate(*view, byLink ? "var a = document.createElement('a'); a.href = '" + url +
                                     "'; a.target = '_blank'; document.body.appendChild(a); a.click(); 1"
                               : "window.open('" + url + "'); 1");
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60)) << url;
        view->didFinishNavigation = nullptr;
        EXPECT_EQ(shownAddress(), url) << "loaded in this same view";
        EXPECT_EQ(evaluate(*view, "String(window.bridgeAtStart)"), "true") << byLink;
    }
    EXPECT_TRUE(browser.empty());
}

// A frame of another origin in the desktop page tries every way out: opening or navigating the top frame to
// script, file, data and other origins' addresses. The desktop stays, its bridge keeps answering, and only
// the web addresses of other origins reach the browser.
TEST_F(Bridge, NavigationsThatAPageOrAFrameStartsStayInTheOrigin) {
    // Another port of the same host: another origin of the same site, which the engine lets navigate the top
    // frame without a gesture.
    zm::webtest::PageServer second;
    second.set("/attacker", kAttacker);
    second.set("/landing", "<!doctype html><title>landing</title>");
    load(server.url("/page"));
    ASSERT_TRUE(waitForScript(*view, "typeof window.roundTrip === 'function'"));
    // The address to compare with after each attempt; any navigation of the top frame would change
    // it.
    const std::string desktop = shownAddress();
    int failures = 0;
    view->didFailNavigation = [&] { ++failures; };
    view->didFailProvisionalNavigation = [&] { ++failures; };
    // Collects what the frame posts 100 ms after its attempt, which is how the test knows that the
    // frame has loaded and acted.
    evaluate(*view, "window.tried = []; window.addEventListener('message', function (e) { tried.push(e.data); }); 1");
    const std::string elsewhere = second.url("/landing");
    // Would leave a trace in the title of whichever document ran it. Ending in void 0 keeps the
    // script's result from replacing that document, which would hide the trace.
    const std::string ran = "document.title = 'ran in ' + location.host; void 0";
    struct Attempt {
        std::string action;
        std::string browserGets;  // "" when nothing may go to the browser
    } attempts[] = {
        {"open javascript:" + ran, ""},
        {"open file:///etc/passwd", ""},
        {"open data:text/html,<title>data page</title>", ""},
        {"open blob:" + elsewhere, ""},
        {"open " + elsewhere + "?by=open", elsewhere + "?by=open"},
        {"top " + elsewhere + "?by=top", elsewhere + "?by=top"},
        {"link " + elsewhere + "?by=link", elsewhere + "?by=link"},
    };
    // A new number for each attempt makes the frame's address differ before the "#". A change of
    // the fragment alone would not reload the frame, and its script would not run again.
    int n = 0;
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.action);
        browser.clear();
        // The action contains characters such as ":", "?" and "<", so it is escaped to travel
        // whole in the fragment; the frame undoes this with decodeURIComponent.
        char* fragment = g_uri_escape_string(attempt.action.c_str(), nullptr, FALSE);
        const std::string frame = second.url("/attacker") + "?n=" + std::to_string(++n) + "#" + fragment;
        g_free(fragment);
        // The list is emptied in the same script that starts the frame, so the wait below cannot
        // be met by the message of the attempt before.
        evaluate(*view, "tried = []; document.getElementById('outer').src = " + WKJSDataFunction::quotedLiteral(frame) + "; 1");
        ASSERT_TRUE(waitForScript(*view, "tried.length > 0"));
        if (!attempt.browserGets.empty()) {
            ASSERT_TRUE(zm::platform::pumpUntil([&] { return !browser.empty(); }, 30));
            // Compares the whole list, so an address handed over twice fails as well as a wrong
            // one.
            EXPECT_EQ(browser, std::vector<std::string>{attempt.browserGets});
        }
        // Leaves half a second for a delayed navigation or hand-over before the checks that
        // nothing happened.
        zm::platform::pumpUntil([] { return false; }, 0.5);
        EXPECT_EQ(shownAddress(), desktop) << "the desktop stays";
        EXPECT_EQ(evaluate(*view, "document.title"), "") << "nothing ran in the desktop";
        if (attempt.browserGets.empty()) {
            EXPECT_TRUE(browser.empty());
        }
        // An unchanged address does not prove that the document still works, so a text makes the
        // full trip again. back is cleared first, or the result of the attempt before would
        // satisfy the wait.
        evaluate(*view, "window.back = undefined; roundTrip('still here').then(function (b) { window.back = b; }), 1");
        ASSERT_TRUE(waitForScript(*view, "window.back === 'still here'")) << "the bridge answers";
    }
    EXPECT_EQ(failures, 0) << "a stopped navigation is no failure of the page";
    // The page's own link to another origin goes to the browser too; one to its own origin loads here.
    browser.clear();
    evaluate(*view, "var l = document.createElement('a'); l.href = '" + elsewhere +
                        "?own'; document.body.appendChild(l); l.click(); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !browser.empty(); }, 30));
    EXPECT_EQ(browser, std::vector<std::string>{elsewhere + "?own"});
    EXPECT_EQ(shownAddress(), desktop);
    bool finished = false;
    view->didFinishNavigation = [&] { finished = true; };
    evaluate(*view, "location.href = '/page?again'; 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60));
    EXPECT_EQ(shownAddress(), server.url("/page?again"));
}

TEST(BridgeViewSettings, TheInspectorOnlyOnRequestAndNoUniversalFileAccess) {
    // The variable is set before each view is built, so each view is made under the value being
    // tested. Only "1" turns the inspector on; unset and "0" both leave it off.
    for (const char* env : {static_cast<const char*>(nullptr), "0", "1"}) {
        if (env) ::setenv("ZUMAK_WEB_INSPECTOR", env, 1);
        else ::unsetenv("ZUMAK_WEB_INSPECTOR");
        auto view = WKJSWebView::initWithConfiguration({}, {}, {});
        WebKitSettings* s = webkit_web_view_get_settings(view->webView());
        EXPECT_EQ(webkit_settings_get_enable_developer_extras(s) != FALSE, env && std::string(env) == "1") << (env ? env : "unset");
        // Pages loaded from files may read other local files but not content of arbitrary origins;
        // the two settings are separate and both are pinned here.
        EXPECT_FALSE(webkit_settings_get_allow_universal_access_from_file_urls(s));
        EXPECT_TRUE(webkit_settings_get_allow_file_access_from_file_urls(s));
    }
    ::unsetenv("ZUMAK_WEB_INSPECTOR");
}

namespace {
// Counts the editing commands instead of sending them.
struct CountingView : ZMWebView {
    // Replaces only the last step, so the key handling and its delay in ZMWebView run as they are
    // and sent lists the commands in order.
    explicit CountingView(WebKitWebView* v) : ZMWebView(v) {}
    std::vector<std::string> sent;
    void sendEditingCommand(const char* command) override { sent.emplace_back(command); }
};
}  // namespace

// Time moves only through advance. The presses come at 0, 0.05 and 0.10 s, and each restarts the
// 0.1 s wait: at 0.199 s nothing has been sent, at 0.200 s one Paste goes out. The capital V
// counts as the same key. A result of true means that the key was taken, even while its command is
// still waiting.
TEST(EditingKeys, CutAndPasteOncePerBurstCopyAndSelectAllAtOnceOtherKeysPass) {
    zm::test::VirtualClock clock;
    CountingView view(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_v, true));
    clock.advance(0.05);
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_v, true));
    clock.advance(0.05);
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_V, true));
    EXPECT_TRUE(view.sent.empty());
    clock.advance(0.099);
    EXPECT_TRUE(view.sent.empty());
    clock.advance(0.001);
    EXPECT_EQ(view.sent, std::vector<std::string>{"Paste"}) << "once, 0.1 s after the last press";
    view.sent.clear();
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_c, true));
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_a, true));
    EXPECT_EQ(view.sent, (std::vector<std::string>{"Copy", "SelectAll"}));
    // Cut waits like Paste, so the clock has to move before the command can be seen; Copy and
    // SelectAll above needed no advance.
    EXPECT_TRUE(view.performKeyEquivalent(GDK_KEY_x, true));
    clock.advance(0.1);
    EXPECT_EQ(view.sent.back(), "Cut");
    EXPECT_FALSE(view.performKeyEquivalent(GDK_KEY_q, true)) << "other shortcuts are not swallowed";
    EXPECT_FALSE(view.performKeyEquivalent(GDK_KEY_v, false)) << "plain keys type";
}
