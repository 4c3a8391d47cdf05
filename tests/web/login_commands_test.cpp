// The login page's command table, the sign-in hand-over and the binding commands against the simulated
// cloud, and the record rule of the token records.
#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"
#include "web/KeptSession.h"
#include "web/PageReplies.h"
#include "web/SimulatedCloud.h"
#include "web/bridge/WKJSDataFunction.h"
#include "web/commands/LoginJsInterface.h"
#include "web/commands/MainJsInterface.h"
#include "web/commands/ZMBindingCommands.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMPageAddresses.h"
#include "web/localweb/ZMLocalWebServer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/net/ZMHttpURL.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {
using json = nlohmann::ordered_json;
namespace fx = zm::sim::fixture;
using zm::platform::pumpUntil;

// Hands out a reference, so a fault or disk flag set through it stays in force after the statement
// that set it. That is why the fixture clears faults and requests before a test, and why some
// tests also clear up at their end.
zm::sim::Simulator& simulator() { return zm::webtest::simulatedCloud(); }

using zm::webtest::PageCallbacks;

// Drives the login page's interface as the page would: a request goes in as text, and replies
// collect in `page->replies`. Session, hooks, page records and simulator are reached through
// shared accessors and outlive a test, so SetUp brings back the parts these tests depend on. The
// page and interface objects are new for each test.
class LoginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        sim().clearFaults();
        sim().clearRequests();
        // The reset has to come before the three recorders are installed, since it would otherwise
        // drop them. It also discards hooks an earlier test installed, some of which capture that
        // test's locals by reference.
        zmResetWebHooks();
        zmWebHooks().showWindowWithType = [this](int t) { windowTypes.push_back(t); };
        zmWebHooks().exitProcess = [this](int s) { exits.push_back(s); };
        zmWebHooks().updateStatusMenu = [this](unsigned long t) { menus.push_back(t); };
        auto& dm = ZMFunctionTools::singleDeviceManager();
        // With both tokens empty, a token found later in a test must have been put there by the
        // request under test.
        dm.setAccessToken("");
        dm.setDeviceToken("");
        // Both token records go, so a test that needs one stores it first. The account model and
        // the connected device are not reset here; a test that depends on their starting value
        // sets it itself.
        for (auto* k : {ZMPageRecords::kLoginParam, ZMPageRecords::kUserDeviceInfo}) ZMPageRecords::removeValue(k);
    }
    zm::sim::Simulator& sim() { return simulator(); }

    // Sends one request and waits for its reply (or for `seconds` without one).
    std::optional<json> send(const json& request, double seconds = 10) {
        // A JSON string is sent as its bare characters and anything else as its dump. So json("not
        // json {") reaches the interface without quotes as broken text, while an object arrives as
        // ordinary JSON.
        std::string text = request.is_string() ? request.get<std::string>() : request.dump();
        auto cb = WKJSDataFunction::initWithWebView(page);
        cb->setFuncID("__cb1");
        // Replies pile up over a test, so a new one is recognised by the count growing: with 3
        // replies already there, the wait ends when a fourth arrives.
        size_t before = page->replies.size();
        // The interface gets the address of `text`, which therefore stays alive in this frame
        // until the wait below is over.
        login->sendRequest(&text, cb);
        pumpUntil([&] { return page->replies.size() > before; }, seconds);
        // An empty result means that no reply came within the time given. The tests of quit and
        // reload expect exactly this and pass a short wait of 0.3 to keep the run quick.
        if (page->replies.size() == before) return std::nullopt;
        return page->replies.back();
    }
    json info(const json& reply) { return reply["responseInfo"]; }

    // Members are built in this order and destroyed in reverse, so the virtual clock is in place
    // before the page and the interface exist and outlives both.
    zm::test::VirtualClock clock;
    std::shared_ptr<PageCallbacks> page = std::make_shared<PageCallbacks>();
    std::shared_ptr<LoginJsInterface> login = std::make_shared<LoginJsInterface>();
    // Arguments of the hook calls, in the order they came. Comparing the whole vector checks the
    // number of calls too: {2} means one call with type 2, not merely that type 2 was seen.
    std::vector<int> windowTypes, exits;
    std::vector<unsigned long> menus;
};

// Builds a complete command 0 request for the simulated local device. Tests either send it as it
// is or take its "requestInfo" and spoil one member.
json signInRequest() {
    json device = simulator().deviceInfoJson(fx::kLocalDeviceId);
    // The nick name is taken out so that finding it in the stored record later proves it was added
    // after the request, from the bind list.
    device.erase("deviceNickName");
    return json{{"cmd", 0},
                {"requestInfo", {{"userToken", fx::kAccessToken}, {"kid", fx::kLocalDeviceToken}, {"deviceInfo", json::parse(device.dump())}}}};
}
}  // namespace

// Checks the reply for commands that need no preparation, then the cases that depart from the
// default: text that is no object, quit, menu type 0, and reload with a block set.
TEST_F(LoginCommands, RoutingTable) {
    struct Case {
        json request;
        json data;
    };
    // Each row pairs a request with the "data" its reply must carry. Numbers as far apart as -1,
    // 150 and 3000 get success with empty data; command 1000 adds the language, and command 5 for
    // a key without a value gives "" instead of an error.
    const std::vector<Case> defaults = {
        {{{"cmd", 2}}, json::object()},       {{{"cmd", 7}}, json::object()},     {{{"cmd", 1001}}, json::object()},
        {{{"cmd", 1002}}, json::object()},    {{{"cmd", 1003}}, json::object()},  {{{"cmd", -1}}, json::object()},
        {{{"cmd", 150}}, json::object()},     {{{"cmd", 999}}, json::object()},   {{{"cmd", 1999}}, json::object()},
        {{{"cmd", 3000}, {"requestInfo", {{"x", 1}}}}, json::object()},
        {{{"cmd", 100}}, json::object()},  // no reload block set
        {{{"cmd", 1000}}, json{{"language", ZMFunctionTools::currentLanguage()}}},
        {{{"cmd", 5}, {"requestInfo", {{"key", "never-stored"}}}}, json{{"value", ""}}},
    };
    for (const auto& c : defaults) {
        auto reply = send(c.request);
        ASSERT_TRUE(reply) << c.request.dump();
        EXPECT_EQ((*reply)["cmd"], c.request["cmd"]) << c.request.dump();
        // ordered_json keeps its members in a sequence, so this comparison covers their order as
        // well as their values: code, error_code, data, errMsg.
        EXPECT_EQ(info(*reply), (json{{"code", 0}, {"error_code", 0}, {"data", c.data}, {"errMsg", ""}})) << c.request.dump();
    }
    // Not a JSON object: the default reply; the session and the stored device record stay as they were.
    ZMFunctionTools::singleDeviceManager().setDeviceToken("kept-kid");
    // Garbage is answered with "cmd" 0, which is also the number of the sign-in. The kept token
    // and this record would show it if such text were run as a sign-in.
    ZMPageRecords::storeValue("user-device-info", R"({"kid":"kept-kid"})");
    // The first text is not JSON at all; the other three are valid JSON whose top level is an
    // array, a number and a string. All four must end in the same reply.
    for (const char* text : {"not json {", "[0]", "0", "\"text\""}) {
        auto garbage = send(json(text));
        ASSERT_TRUE(garbage) << text;
        EXPECT_EQ(*garbage, (json{{"cmd", 0}, {"responseInfo", {{"code", 0}, {"error_code", 0}, {"data", json::object()}, {"errMsg", ""}}}}))
            << text;
    }
    EXPECT_TRUE(windowTypes.empty());
    EXPECT_EQ(ZMFunctionTools::singleDeviceManager().deviceToken(), "kept-kid");
    EXPECT_EQ(ZMPageRecords::storedText("user-device-info"), R"({"kid":"kept-kid"})");

    // Quit: no reply.
    EXPECT_FALSE(send(json{{"cmd", 200}}, 0.3));
    // The process hook ran once, with status 0. Since the recorder stands in for the real exit,
    // the test can go on.
    EXPECT_EQ(exits, std::vector<int>{0});

    // Menu type 0 answers at once and leaves the session alone.
    ZMFunctionTools::singleDeviceManager().setAccessToken("keep");
    // The request carries a token on purpose: with menu type 0 it must be ignored, so the session
    // still holds "keep" afterwards.
    auto menu = send(json{{"cmd", 1}, {"requestInfo", {{"menuType", 0}, {"accessToken", "other"}}}});
    ASSERT_TRUE(menu);
    EXPECT_EQ(ZMFunctionTools::singleDeviceManager().accessToken(), "keep");
    EXPECT_EQ(menus, std::vector<unsigned long>{0});

    // Reload with the host's block: the block runs and the page gets no reply.
    int reloads = 0;
    // Set after the table above, because the row for command 100 there relies on no block being
    // present. The block ignores the completion function it is handed, and `login` belongs to this
    // test, so the block does not reach the next one.
    login->setReloadPageBlock([&](std::function<void()>) { ++reloads; });
    EXPECT_FALSE(send(json{{"cmd", 100}}, 0.3));
    EXPECT_EQ(reloads, 1);
}

// Runs every malformed sign-in through the same check: the refusal reply, an untouched session,
// and no window or menu call, even a little after the reply.
TEST_F(LoginCommands, SignInRequestsWithUnusableMembersChangeNothing) {
    // The valid request is the base of most rows. Each of those changes one member, so a refusal
    // can be put down to that member alone.
    const json good = signInRequest()["requestInfo"];
    // Works on a copy, so `good` stays valid for the rows that follow; the same holds for `with`.
    auto without = [&](const char* key) {
        json r = good;
        r.erase(key);
        return r;
    };
    auto with = [&](const char* key, json value) {
        json r = good;
        r[key] = std::move(value);
        return r;
    };
    // Command 0 without a text "userToken", a text "kid" or an object "deviceInfo": refused. A "cmd" that is
    // missing or reads as no number counts as 0, as the pages' values are read.
    const std::vector<json> badSignIn = {
        json::object(),
        json{{"cmd", "x"}},
        json{{"cmd", nullptr}},
        json{{"cmd", false}},
        json{{"cmd", 0.5}},
        json{{"cmd", json::array({0})}},
        json{{"cmd", json::object()}},
        json{{"cmd", "0"}, {"requestInfo", json::object()}},
        json{{"cmd", 0}},
        json{{"cmd", 0}, {"requestInfo", nullptr}},
        json{{"cmd", 0}, {"requestInfo", "x"}},
        json{{"cmd", 0}, {"requestInfo", json::array({good})}},
        json{{"cmd", 0}, {"requestInfo", json::object()}},
        json{{"cmd", 0}, {"requestInfo", without("userToken")}},
        json{{"cmd", 0}, {"requestInfo", with("userToken", 5)}},
        json{{"cmd", 0}, {"requestInfo", with("userToken", nullptr)}},
        json{{"cmd", 0}, {"requestInfo", with("userToken", json::object())}},
        json{{"cmd", 0}, {"requestInfo", without("kid")}},
        json{{"cmd", 0}, {"requestInfo", with("kid", 7)}},
        json{{"cmd", 0}, {"requestInfo", with("kid", json::array({"k"}))}},
        json{{"cmd", 0}, {"requestInfo", without("deviceInfo")}},
        json{{"cmd", 0}, {"requestInfo", with("deviceInfo", good["deviceInfo"].dump())}},
        json{{"cmd", 0}, {"requestInfo", with("deviceInfo", json::array())}},
        json{{"cmd", 0}, {"requestInfo", with("deviceInfo", nullptr)}},
        json{{"cmd", 0}, {"requestInfo", with("deviceInfo", 3)}},
    };
    // The expected message is looked up through the same localisation call as the product text, so
    // the test does not depend on the language in use.
    const std::string paramsText = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("params_parse_error");
    const json refusedInfo{{"code", -10005}, {"error_code", -10005}, {"data", json::object()}, {"errMsg", paramsText}};

    const zm::webtest::KeptSession kept;
    // Arranges the kept session anew for each row, so that a row that did change something cannot
    // make the following rows fail or pass by accident.
    auto check = [&](const json& request, const json& expected) {
        kept.arrange();
        windowTypes.clear();
        menus.clear();
        // The refusal needs no server answer to be decided, so a shorter wait than the default is
        // enough.
        auto reply = send(request, 2);
        ASSERT_TRUE(reply) << request.dump();
        // The reply names command 0 even where the request had "x", null, 0.5 or [0] as its "cmd",
        // or none at all.
        EXPECT_EQ(*reply, (json{{"cmd", 0}, {"responseInfo", expected}})) << request.dump();
        // A late step would show up here.
        pumpUntil([] { return false; }, 0.2);
        // Checked after the extra pumping, because a sign-in step still running in the background
        // could alter the session once the refusal is already out.
        kept.expectUnchanged(request.dump());
        EXPECT_TRUE(windowTypes.empty()) << request.dump();
        EXPECT_TRUE(menus.empty()) << request.dump();
    };
    for (const auto& r : badSignIn) check(r, refusedInfo);
}

TEST_F(LoginCommands, SignedInMenuBrowserRelayAndDeviceSearchRows) {
    const json empty{{"code", 0}, {"error_code", 0}, {"data", json::object()}, {"errMsg", ""}};
    // Menu type 1: the page's token becomes the session's, and the reply waits for the account.
    auto& dm = ZMFunctionTools::singleDeviceManager();
    // SetUp leaves the account alone, so it is emptied here. The user id found below must then
    // come from the request's account call.
    dm.setDorerAccountModel(ZMDorerAccountModel());
    auto menu = send(json{{"cmd", 1}, {"requestInfo", {{"menuType", 1}, {"accessToken", fx::kAccessToken}}}});
    ASSERT_TRUE(menu);
    EXPECT_EQ(info(*menu), empty);
    EXPECT_EQ(menus, std::vector<unsigned long>{1});
    EXPECT_EQ(dm.accessToken(), fx::kAccessToken);
    EXPECT_EQ(dm.dorerAccountModel().userId, fx::kUserId) << "the account was fetched before the reply";
    // A failing account call still answers success.
    auto refused = send(json{{"cmd", 1}, {"requestInfo", {{"menuType", 1}, {"accessToken", "expired"}}}});
    // The reply carries no sign of the failed account call: the same success with empty data as
    // for the valid token. A page cannot tell the two apart from it.
    ASSERT_TRUE(refused);
    EXPECT_EQ(info(*refused), empty);

    // The browser gets the address, then the page its reply.
    std::vector<std::string> opened;
    // Recorded in a local by reference. The hook is not one of those SetUp installs, and the reset
    // in the next SetUp removes it.
    zmWebHooks().openURL = [&](const std::string& url) { opened.push_back(url); };
    auto browser = send(json{{"cmd", 3}, {"requestInfo", {{"url", "https://example.test/help?a=1"}}}});
    ASSERT_TRUE(browser);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/help?a=1"});
    EXPECT_EQ(info(*browser), empty);

    // The relay: the error-code list answers with its own message, the device relay without one.
    sim().setFault(zm::sim::kCloud, "/user/other/v1/latestErrCodeDetail",
                   zm::sim::Fault::custom(200, R"({"code":17,"msg":"busy","data":{"n":1}})"));
    // Goes to the path with the fault set above, so code 17 and "busy" can only be the server's
    // own answer passed on. A relay that dropped the text would give an empty "errMsg".
    auto list = send(json{{"cmd", 52}, {"requestInfo", {{"port", 8080}, {"relatePath", "/user/other/v1/latestErrCodeDetail"}}}});
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["cmd"], 52);
    EXPECT_EQ(info(*list)["code"], 17);
    EXPECT_EQ(info(*list)["errMsg"], "busy");
    // Without this the made-up answer would stay in place for the requests that follow.
    sim().clearFaults();
    // A path without its leading slash fails. The exact code is left open; what is fixed is that
    // "code" and "error_code" agree, that the message is empty and that "data" is still an object,
    // so the page can read it as usual.
    auto relay = send(json{{"cmd", 52}, {"requestInfo", {{"port", 8080}, {"relatePath", "no-slash"}}}});
    ASSERT_TRUE(relay);
    EXPECT_NE(info(*relay)["code"], 0);
    EXPECT_EQ(info(*relay)["code"], info(*relay)["error_code"]);
    EXPECT_EQ(info(*relay)["errMsg"], "");
    EXPECT_TRUE(info(*relay)["data"].is_object());

    // The local device search answers a list, empty without a discovery protocol.
    auto search = send(json{{"cmd", 201}});
    ASSERT_TRUE(search);
    // The list is present and empty rather than left out, so a page can loop over "deviceList"
    // without testing for it first.
    EXPECT_EQ(info(*search), (json{{"code", 0}, {"error_code", 0}, {"data", {{"deviceList", json::array()}}}, {"errMsg", ""}}));
}

TEST_F(LoginCommands, PageKeysAreStoredAndNativeSettingsAreNot) {
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "pageTheme"}, {"value", "dark"}}}}));
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "pageTheme"}}}}))["data"]["value"], "dark");
    // A write to a native setting's key is dropped; the reply is still success.
    zm::platform::UserDefaults::standard().setObject("MVMainWindowFactorKey", 1.25);
    // The offered value 9 differs from the stored 1.25, so a write that got through would show
    // both in the defaults and in the page's own read below.
    auto reply = send(json{{"cmd", 4}, {"requestInfo", {{"key", "MVMainWindowFactorKey"}, {"value", 9}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(info(*reply)["code"], 0);
    EXPECT_EQ(zm::platform::UserDefaults::standard().objectForKey("MVMainWindowFactorKey"), 1.25);
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "MVMainWindowFactorKey"}}}}))["data"]["value"], 1.25)
        << "reads are allowed";
    // Missing key or value: nothing stored, success all the same.
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "onlyKey"}}}}));
    // Asks for the key itself and not its value, so that a null or empty entry left behind would
    // count as stored.
    EXPECT_FALSE(zm::platform::UserDefaults::standard().hasStoredKey("onlyKey"));
    // The computer identifier comes from native code whatever is stored.
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "computerUniqueIdentifierKey"}}}}))["data"]["value"],
              ZMFunctionTools::computerInfoWithType(3));
}

// Tries both ways a page could change a native setting, overwriting it and deleting it with null.
// Both get a reply, and the setting keeps its value. A new native key that pages must not touch
// belongs in this list.
TEST_F(LoginCommands, NoNativeSettingIsWrittenOrRemovedByAPage) {
    auto& defaults = zm::platform::UserDefaults::standard();
    for (const char* key : {"ZMAutoLaunchKey", "ZMDownloadPathKey", "NeedAccessDownloadPathsKey", "useDefaultDownloadPathKey",
                            "MVMainWindowCloseQuitAppKey", "MVMainWindowFactorKey", "MVMoviePlayRecordKey", "musicPlayModel",
                            "error_list_key", "AppleLanguages"}) {
        // Adds the key to the failure text, since all rows share the same assertions.
        SCOPED_TRACE(key);
        defaults.setObject(key, "native");
        ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", key}, {"value", "from the page"}}}}));
        EXPECT_EQ(defaults.objectForKey(key), "native");
        // Null is the request that deletes a page's own key, so the guard has to cover it as well
        // as plain values.
        ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", key}, {"value", nullptr}}}}));
        EXPECT_EQ(defaults.objectForKey(key), "native");
        // The defaults are shared and SetUp does not clear them, so the made-up value is taken out
        // before it can affect another test.
        defaults.removeObject(key);
    }
}

// Separates two requests that look alike: "value": null deletes the key, while a request without
// "value" leaves it as it was.
TEST_F(LoginCommands, ANullValueRemovesThePagesKeyAndAMissingOneChangesNothing) {
    auto& defaults = zm::platform::UserDefaults::standard();
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "pageTheme"}, {"value", "dark"}}}}));
    // Same key, no "value" member: "dark" must survive. Reading an absent member as null would
    // delete the entry here.
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "pageTheme"}}}}));
    EXPECT_EQ(defaults.objectForKey("pageTheme"), "dark");
    auto reply = send(json{{"cmd", 4}, {"requestInfo", {{"key", "pageTheme"}, {"value", nullptr}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(info(*reply)["code"], 0);
    EXPECT_FALSE(defaults.hasStoredKey("pageTheme"));
    // A removed key reads as "", the same as one that was not stored before.
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "pageTheme"}}}}))["data"]["value"], "");
    // A token record goes from the keychain too.
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "login-param"}, {"value", R"({"autoLogin":0})"}}}}));
    // Makes sure there is a record to remove; without it the two checks after the removal would
    // pass even if nothing had been stored.
    ASSERT_FALSE(ZMPageRecords::storedText("login-param").empty());
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "login-param"}, {"value", nullptr}}}}));
    EXPECT_EQ(ZMPageRecords::storedText("login-param"), "");
    // Checks that the keychain entry itself is gone, which storedText alone cannot tell apart from
    // an entry holding an empty text.
    EXPECT_FALSE(zm::platform::SecretStore::shared().password(ZMPageRecords::kKeychainService, "login-param"));
}

TEST_F(LoginCommands, TheLoginRecordsTokensNeverReachTheWebLog) {
    // Long, unusual values, so that finding one in a log line cannot be a coincidence.
    const std::string token = "at-9f8e7d6c5b4a3210", kid = "kid-0a1b2c3d4e5f";
    const std::string record = json{{"phone", "1"}, {"autoLogin", 1}, {"accessToken", token}, {"kid", kid}}.dump();
    // With "autoLogin" 1 the read below adds this device record to the login record, so the reply
    // carries both values from two places, under the names "kid" and "ak" as well as
    // "accessToken".
    ZMPageRecords::storeValue("user-device-info", json{{"kid", kid}, {"ak", token}}.dump());
    // Capturing starts after the direct store, so the lines are those of the page's write and
    // read.
    zm::test::LogCapture log;
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "login-param"}, {"value", record}}}}));
    auto read = send(json{{"cmd", 5}, {"requestInfo", {{"key", "login-param"}}}});
    ASSERT_TRUE(read);
    // Shows that the value really passed through the logged reply. Otherwise its absence from the
    // log would prove nothing.
    ASSERT_NE(info(*read)["data"]["value"].get<std::string>().find(token), std::string::npos) << "the page reads it back";
    // With no captured lines the loop below would have nothing to check and would pass.
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(kid), std::string::npos) << line;
    }
}

TEST_F(LoginCommands, StoringATokenRecordRemovesTheCopyInTheDefaults) {
    auto& defaults = zm::platform::UserDefaults::standard();
    for (const char* key : {"login-param", "user-device-info"}) {
        SCOPED_TRACE(key);
        // Plants a copy in the defaults directly, without going through the page records, as a
        // state the write has to tidy up.
        defaults.setObject(key, R"({"accessToken":"left-in-the-clear"})");
        ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", key}, {"value", R"({"accessToken":"fresh"})"}}}}));
        // The write must do two things: put the new text in the keychain and delete the old copy.
        // Without the second, the earlier token would stay readable in the defaults.
        EXPECT_FALSE(defaults.hasStoredKey(key));
        EXPECT_EQ(ZMPageRecords::storedText(key), R"({"accessToken":"fresh"})");
    }
    std::string file;
    // Looks at the file on disk, since a key gone from memory could still be in what was last
    // written out.
    zm::platform::readFile(defaults.path(), file);
    EXPECT_EQ(file.find("left-in-the-clear"), std::string::npos) << file;
}

// Follows one login record through its life: moved from the defaults on first read, rewritten by
// the page, joined with the device record on a later read, and emptied by log-out.
TEST_F(LoginCommands, TokenRecordsLiveInTheKeychainAndMoveThereFromTheDefaults) {
    auto& defaults = zm::platform::UserDefaults::standard();
    auto& keychain = zm::platform::SecretStore::shared();
    // An earlier installation left the record in the defaults: the first read moves it.
    const std::string old = R"({"phone":"1","autoLogin":0,"accessToken":"old-token"})";
    // "autoLogin" is 0 here, so the read returns the text unaltered and can be compared with `old`
    // character by character.
    defaults.setObject("login-param", old);
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "login-param"}}}}))["data"]["value"], old);
    EXPECT_FALSE(defaults.hasStoredKey("login-param"));
    EXPECT_EQ(keychain.password(ZMPageRecords::kKeychainService, "login-param"), old);

    // A page write goes to the keychain only.
    const std::string fresh = R"({"phone":"1","autoLogin":1,"accessToken":"new-token"})";
    ASSERT_TRUE(send(json{{"cmd", 4}, {"requestInfo", {{"key", "login-param"}, {"value", fresh}}}}));
    EXPECT_FALSE(defaults.hasStoredKey("login-param"));
    EXPECT_EQ(keychain.password(ZMPageRecords::kKeychainService, "login-param"), fresh);

    // With automatic login on and a stored device record, the read carries that record as a text member.
    ZMPageRecords::storeValue("user-device-info", R"({"kid":"k"})");
    // Two layers of text: the reply's "value" is itself JSON text and is parsed here, and its
    // "userDeviceInfo" is again a text, compared below without parsing.
    json value = json::parse(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "login-param"}}}}))["data"]["value"].get<std::string>());
    EXPECT_EQ(value["userDeviceInfo"], R"({"kid":"k"})");
    EXPECT_EQ(value["accessToken"], "new-token");

    // Log-out turns automatic login off and forgets the token.
    ASSERT_TRUE(send(json{{"cmd", 6}}));
    // Log-out edits the record instead of removing it: the record still parses, with "autoLogin" 0
    // and an empty "accessToken".
    json after = json::parse(ZMPageRecords::storedText("login-param"));
    EXPECT_EQ(after["autoLogin"], 0);
    EXPECT_EQ(after["accessToken"], "");
    EXPECT_EQ(info(*send(json{{"cmd", 5}, {"requestInfo", {{"key", "login-param"}}}}))["data"]["value"],
              ZMPageRecords::storedText("login-param"))
        << "automatic login off: the stored text as it is";

    std::string file;
    zm::platform::readFile(defaults.path(), file);
    // The search is case-sensitive, so it hits values such as "old-token" and "new-token" but not
    // the member name "accessToken", which has a capital T.
    EXPECT_EQ(file.find("token"), std::string::npos) << file;
}

// The whole sign-in against a simulator without faults: session tokens, connected device, account
// and space path are filled, the window of type 2 opens once, and the device record later gains
// its nick name.
TEST_F(LoginCommands, SignInHandsOverAndEndsInTheDesktopWindow) {
    // Starts with automatic login off, so that the 1 found further down must have been set by the
    // sign-in.
    ZMPageRecords::storeValue("login-param", R"({"phone":"13800000001","autoLogin":0})");
    auto reply = send(signInRequest());
    ASSERT_TRUE(reply);
    // "errMsg" is compared with itself, which leaves its text open while the other members are
    // fixed.
    EXPECT_EQ(info(*reply), (json{{"code", 0}, {"error_code", 0}, {"data", json::object()}, {"errMsg", info(*reply)["errMsg"]}}));
    EXPECT_EQ(windowTypes, std::vector<int>{2});
    auto& dm = ZMFunctionTools::singleDeviceManager();
    EXPECT_EQ(dm.accessToken(), fx::kAccessToken);
    EXPECT_EQ(dm.deviceToken(), fx::kLocalDeviceToken);
    EXPECT_EQ(dm.currentConnectDevice().device_id, fx::kLocalDeviceId);
    EXPECT_EQ(dm.dorerAccountModel().userId, fx::kUserId);
    EXPECT_FALSE(dm.mySpacePath().empty());
    EXPECT_EQ(json::parse(ZMPageRecords::storedText("login-param"))["autoLogin"], 1);
    // The bind list's nick name joins the device record.
    ASSERT_TRUE(pumpUntil([] {
        // Parsed without exceptions: while the record is absent or not valid JSON, the result is a
        // discarded value that is no object, and the wait goes on instead of the test ending in a
        // throw.
        auto r = json::parse(ZMPageRecords::storedText("user-device-info"), nullptr, false);
        return r.is_object() && r["deviceInfo"].contains("deviceNickName");
    }, 10));
    auto record = json::parse(ZMPageRecords::storedText("user-device-info"));
    EXPECT_EQ(record["kid"], fx::kLocalDeviceToken);
    // The name was cut from the request, so a match with the simulator's own device data shows
    // that the right device's entry was picked from the bind list.
    EXPECT_EQ(record["deviceInfo"]["deviceNickName"], simulator().deviceInfoJson(fx::kLocalDeviceId)["deviceNickName"]);
}

// Puts a fault on one step of the sign-in at a time: the account call, the device detail, the
// space path. The reply must carry an error and no window may open.
TEST_F(LoginCommands, SignInStopsAtTheFirstFailingStep) {
    struct Case {
        const char* what;
        std::string server, path;
        zm::sim::Fault fault;
        // A 0 here means that any non-zero code will do, as for the device detail row; the other
        // rows name the exact code.
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"account call times out", zm::sim::kCloud, "/account/app/dorer/v1/getUserInfo", zm::sim::Fault::hang(), -10001},
        {"account call is not JSON", zm::sim::kCloud, "/account/app/dorer/v1/getUserInfo", zm::sim::Fault::notJson(), -10006},
        {"device detail fails", fx::kLocalDeviceId, "/zirivive/v1/device/dev/get_info", zm::sim::Fault::http500(), 0},
        {"space path fails", fx::kLocalDeviceId, "/zirivive/v1/basic/file/get_space_list", zm::sim::Fault::custom(200, R"({"error_code":5005,"error_msg":"no storage","data":{}})"), 5005},
    };
    for (const auto& c : cases) {
        // Clears the previous row's fault, so that the sign-in gets as far as the step this row is
        // about.
        sim().clearFaults();
        sim().setFault(c.server, c.path, c.fault);
        windowTypes.clear();
        std::optional<json> reply;
        auto cb = WKJSDataFunction::initWithWebView(page);
        std::string text = signInRequest().dump();
        size_t before = page->replies.size();
        // Sent by hand instead of through send(), which pumps without moving the virtual clock; a
        // hanging call would then not reach its time-out.
        login->sendRequest(&text, cb);
        // Time-outs run on the virtual clock.
        for (int i = 0; i < 200 && page->replies.size() == before; ++i) {
            // Each round gives real events up to 0.05 and then moves the virtual clock on by 1. At
            // most 200 rounds are run, so a reply that does not come ends the loop after about 10
            // seconds of real time.
            pumpUntil([&] { return page->replies.size() > before; }, 0.05);
            clock.advance(1);
        }
        // Has to stop the test when it fails, since the next line would otherwise read an old
        // reply or the back of an empty list.
        ASSERT_GT(page->replies.size(), before) << c.what;
        json r = info(page->replies.back());
        EXPECT_NE(r["code"], 0) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(r["code"], c.code) << c.what;
        }
        if (c.code == -10001) {
            EXPECT_EQ(r["errMsg"], ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("network_timeout"));
        }
        EXPECT_TRUE(windowTypes.empty()) << c.what;
        // What the first steps stored stays.
        EXPECT_EQ(ZMFunctionTools::singleDeviceManager().deviceToken(), fx::kLocalDeviceToken) << c.what;
    }
    sim().clearFaults();
}

// The nick name is an extra: when the bind list fails in any of four ways, the reply and the
// window are the same as for a good sign-in, and the record is just the request's own content.
TEST_F(LoginCommands, SignInWhoseBindListFailsRepliesAsBeforeAndStoresNoNickName) {
    const std::string bindList = "/app/api/dorer/v2/accountBindList";
    // Sends the sign-in and waits for its reply and for the bind list to have been answered (or to time out).
    auto signIn = [&]() -> json {
        windowTypes.clear();
        // Empties the request log, so the check for a bind list call below can only find one made
        // by this sign-in.
        sim().clearRequests();
        auto cb = WKJSDataFunction::initWithWebView(page);
        std::string text = signInRequest().dump();
        size_t before = page->replies.size();
        login->sendRequest(&text, cb);
        // The reply does not depend on the bind list, so it has to arrive before the virtual clock
        // is moved at all, even in the row where the list hangs.
        EXPECT_TRUE(pumpUntil([&] { return page->replies.size() > before; }, 10));
        EXPECT_FALSE(sim().requestsTo(zm::sim::kCloud, bindList).empty()) << "the bind list was asked";
        // Moves the virtual clock on by 70 in small steps, pumping in between, so that a hanging
        // bind list call runs into its time-out and its handler gets to run.
        for (int i = 0; i < 70; ++i) {
            pumpUntil([] { return false; }, 0.01);
            clock.advance(1);
        }
        // The condition is constantly false, so this pumps for the full 0.2 and lets a late change
        // to the stored record happen before the caller looks at it.
        pumpUntil([] { return false; }, 0.2);
        // Gives a null value when no reply came, so the comparison with the good reply fails
        // cleanly instead of reading an old entry.
        return page->replies.size() > before ? page->replies.back() : json();
    };
    // The reply of an undisturbed sign-in serves as the yardstick for the rows below, whatever its
    // message text is.
    const json succeeded = signIn();
    ASSERT_EQ(info(succeeded)["code"], 0);
    ASSERT_TRUE(json::parse(ZMPageRecords::storedText("user-device-info"))["deviceInfo"].contains("deviceNickName"))
        << "with the bind list answering, the nick name joins the record";

    struct Case {
        const char* what;
        zm::sim::Fault fault;
    };
    const std::vector<Case> cases = {
        {"a server code", zm::sim::Fault::custom(200, R"({"code":9,"msg":"no list","data":{"devices":[]}})")},
        {"HTTP 500", zm::sim::Fault::http500()},
        {"not JSON", zm::sim::Fault::notJson()},
        {"no answer until the time-out", zm::sim::Fault::hang()},
    };
    for (const auto& c : cases) {
        sim().clearFaults();
        sim().setFault(zm::sim::kCloud, bindList, c.fault);
        // The good sign-in has left a record with a nick name. Without removing it, a row that
        // stored nothing would be judged by the old record.
        ZMPageRecords::removeValue(ZMPageRecords::kUserDeviceInfo);
        const json reply = signIn();
        EXPECT_EQ(reply, succeeded) << c.what;
        EXPECT_EQ(windowTypes, std::vector<int>{2}) << c.what;
        const json record = json::parse(ZMPageRecords::storedText("user-device-info"), nullptr, false);
        // The record is the complete "requestInfo": "userToken", "kid" and "deviceInfo", in the
        // order they were sent.
        EXPECT_EQ(record, signInRequest()["requestInfo"]) << c.what << ": the request as it came";
        EXPECT_FALSE(record.is_object() && record["deviceInfo"].contains("deviceNickName")) << c.what;
    }
    sim().clearFaults();
}

// Walks command 1004 through its decisions. The bind check's code splits bound (28009) from not
// bound (28011), the bind list then tells whether the device is in this account's list, and the
// disk query settles the last step. The status runs from 1 to 5.
TEST_F(LoginCommands, BindStatusTable) {
    auto& s = sim();
    const json base{{"deviceId", fx::kLocalDeviceId}, {"accessToken", fx::kAccessToken}, {"userId", fx::kUserId}, {"deviceType", "Z2"}};
    const std::string bind = "/app/api/dorer/v3/accountIsBind";
    const std::string list = "/app/api/dorer/v2/accountBindList";
    const std::string disk = "/pcnas/disk/status";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::int64_t code;
        json data;
        bool login;
    };
    // The bind check's answer in these rows has "area" and "phone" but no "email"; the expected
    // information carries it as "", so the page gets all three members.
    const json info86{{"area", "86"}, {"phone", "1"}, {"email", ""}};
    // For example, 28009 with the simulator's own list, which holds the device, and a default disk
    // gives status 4; the same without a disk gives 5, and an empty list gives 3. A failing step
    // hands on its code with data {}. In the last row, run for the login page, the failing
    // answer's own data {"c":3} comes through instead.
    const std::vector<Case> cases = {
        {"not bound, default disk set", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28011,"msg":"x","data":{}})")); s.setDefaultDiskSet(fx::kLocalDeviceId, true); }, 0, json{{"bindStatus", 1}}, false},
        {"not bound, no default disk", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28011,"msg":"x","data":{}})")); s.setDefaultDiskSet(fx::kLocalDeviceId, false); }, 0, json{{"bindStatus", 2}}, false},
        {"bound, not listed", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28009,"msg":"x","data":{"area":"86","phone":"1"}})")); s.setFault(zm::sim::kCloud, list, zm::sim::Fault::custom(200, R"({"code":0,"msg":"","data":{"devices":[]}})")); }, 0, json{{"bindStatus", 3}, {"bindInfo", info86}}, false},
        {"bound, listed, disk set", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28009,"msg":"x","data":{"area":"86","phone":"1"}})")); s.setDefaultDiskSet(fx::kLocalDeviceId, true); }, 0, json{{"bindStatus", 4}, {"bindInfo", info86}}, false},
        {"bound, listed, no disk", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28009,"msg":"x","data":{"area":"86","phone":"1"}})")); s.setDefaultDiskSet(fx::kLocalDeviceId, false); }, 0, json{{"bindStatus", 5}, {"bindInfo", info86}}, false},
        {"bind check answers 0", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":0,"msg":"","data":{"a":1}})")); }, 0, json::object(), false},
        {"bind check fails", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":30001,"msg":"x","data":{"a":1}})")); }, 30001, json::object(), false},
        {"disk query fails", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28011,"msg":"x","data":{}})")); s.setFault(fx::kLocalDeviceId, disk, zm::sim::Fault::custom(200, R"({"error_code":7,"error_msg":"x","data":{"b":2}})")); }, 7, json::object(), false},
        {"bind list fails (desktop)", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28009,"msg":"x","data":{}})")); s.setFault(zm::sim::kCloud, list, zm::sim::Fault::custom(200, R"({"code":9,"msg":"x","data":{"c":3}})")); }, 9, json::object(), false},
        {"bind list fails (login)", [&] { s.setFault(zm::sim::kCloud, bind, zm::sim::Fault::custom(200, R"({"code":28009,"msg":"x","data":{}})")); s.setFault(zm::sim::kCloud, list, zm::sim::Fault::custom(200, R"({"code":9,"msg":"x","data":{"c":3}})")); }, 9, json{{"c", 3}}, true},
    };
    for (const auto& c : cases) {
        s.clearFaults();
        // Runs after the clearing above, since the row's faults would otherwise be wiped out again
        // before the command starts.
        c.arrange();
        bool done = false;
        // No row expects -1, so a code that matches was delivered by the callback.
        std::int64_t code = -1;
        json data;
        ZMBindingCommands::run(1004, base, c.login, [&](std::int64_t k, const json& d) {
            code = k;
            data = d;
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 10)) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
    }
    s.clearFaults();
    // The disk flag has its own setter and is not among the things SetUp resets, so it is put back
    // here for later tests.
    s.setDefaultDiskSet(fx::kLocalDeviceId, false);
}

TEST_F(LoginCommands, DiskAndDeviceInformationCommands) {
    const json base{{"deviceId", fx::kLocalDeviceId}, {"accessToken", fx::kAccessToken}};
    // Runs one binding command for the desktop and waits for its callback, returning the code and
    // the data as a pair. It does not move the virtual clock, so the hanging call at the end is
    // made separately.
    auto run = [&](std::int64_t cmd, json requestInfo) {
        bool done = false;
        std::pair<std::int64_t, json> out;
        ZMBindingCommands::run(cmd, requestInfo, false, [&](std::int64_t k, const json& d) {
            out = {k, d};
            done = true;
        });
        pumpUntil([&] { return done; }, 10);
        return out;
    };
    auto update = run(1007, base);  // no "diskLable": "diskRoot" ""
    EXPECT_EQ(update.first, 0);
    auto sent = sim().requestsTo(fx::kLocalDeviceId, "/pcnas/disk/update");
    ASSERT_FALSE(sent.empty());
    // The update still sends "diskRoot" and "kid" when there is nothing to fill them with. Both go
    // out as empty texts instead of being left out.
    EXPECT_EQ(json::parse(sent.back().body)["diskRoot"], "");
    EXPECT_EQ(json::parse(sent.back().body)["kid"], "");

    auto info = run(1008, base);
    EXPECT_EQ(info.first, 0);
    // Device information is more than the gateway's answer: the "uuid" of a listed device is
    // joined to it.
    EXPECT_EQ(info.second["uuid"], fx::kLocalDeviceUuid);
    EXPECT_EQ(info.second["device_id"], fx::kLocalDeviceId);
    json other = base;
    other["deviceId"] = "ZMSIM-NOT-LISTED";
    sim().setFault(zm::sim::kCloud, "/gateway/api/v2/proxy", zm::sim::Fault::custom(200, R"({"code":0,"msg":"","data":{"model":"Z2"}})"));
    auto unlisted = run(1008, other);
    // For a device that is not listed, the gateway's data stays as it came and "uuid" is added as
    // "". Because order counts in this comparison, it must be the last member.
    EXPECT_EQ(unlisted.second, (json{{"model", "Z2"}, {"uuid", ""}}));
    sim().clearFaults();

    // A gateway call that hangs times out on the virtual clock with -10001 and data {}.
    sim().setFault(zm::sim::kCloud, "/gateway/api/v2/proxy", zm::sim::Fault::hang());
    bool done = false;
    // Starts at 0, so the -10001 below shows that the callback ran and was given the time-out
    // code.
    std::int64_t code = 0;
    json data;
    ZMBindingCommands::run(1005, base, false, [&](std::int64_t k, const json& d) {
        code = k;
        data = d;
        done = true;
    });
    // Same pattern as for the sign-in time-out: short real waits, with the virtual clock moved on
    // by 1 in each round and a limit of 200 rounds.
    for (int i = 0; i < 200 && !done; ++i) {
        pumpUntil([&] { return done; }, 0.05);
        clock.advance(1);
    }
    EXPECT_EQ(code, -10001);
    EXPECT_EQ(data, json::object());
    sim().clearFaults();
}

// Covers the desktop page's interface, where "webType" joins "cmd" in deciding who handles a
// request: the binding commands, the table the desktop installs, a plain acknowledgement, or
// nobody, in which case no reply is sent.
TEST_F(LoginCommands, DesktopRequestTypesRouteToTheBindingTableOrTheCommandTable) {
    auto main = std::make_shared<MainJsInterface>();
    // Takes text instead of JSON, so that broken input and exact "webType" values can be written
    // as the page would send them.
    auto sendMain = [&](const std::string& text, double seconds = 10) -> std::optional<json> {
        auto cb = WKJSDataFunction::initWithWebView(page);
        size_t before = page->replies.size();
        main->sendRequest(&text, cb);
        pumpUntil([&] { return page->replies.size() > before; }, seconds);
        if (page->replies.size() == before) return std::nullopt;
        return page->replies.back();
    };
    // The desktop's acknowledgement has its own shape: "error_code" with both "message" and
    // "error_msg", and no "code". A binding command's reply, further down, does have "code".
    const json ack{{"error_code", 0}, {"message", ""}, {"error_msg", ""}, {"data", json::object()}};
    EXPECT_EQ(*sendMain("not json"), (json{{"cmd", 0}, {"responseInfo", ack}}));
    EXPECT_EQ(*sendMain(R"({"cmd": 17})"), (json{{"cmd", 17}, {"responseInfo", ack}}));
    EXPECT_EQ(*sendMain(R"({"webType": 1, "cmd": 9})"), (json{{"cmd", 9}, {"responseInfo", ack}}));
    EXPECT_EQ(*sendMain(R"({"webType": 4, "cmd": 500})"), (json{{"cmd", 500}, {"responseInfo", ack}}));
    // This combination is left without any reply, so the test waits briefly and expects nothing to
    // arrive.
    EXPECT_FALSE(sendMain(R"({"webType": 2, "cmd": 3000})", 0.3));
    // "webType" 0 with a binding command number reaches the binding table; the "status" member in
    // the data shows that a real handler answered and not the acknowledgement.
    auto bound = sendMain(json{{"webType", 0}, {"cmd", 1006}, {"requestInfo", {{"deviceId", fx::kLocalDeviceId}, {"accessToken", fx::kAccessToken}}}}.dump());
    ASSERT_TRUE(bound);
    EXPECT_EQ((*bound)["responseInfo"]["code"], 0);
    EXPECT_EQ((*bound)["responseInfo"]["error_code"], 0);
    EXPECT_TRUE((*bound)["responseInfo"]["data"].contains("status"));
    // The desktop's own table takes the commands it knows.
    MainJsInterface::setCommandTable([](MainJsInterface& p, const zm::web::PageRequest& r, const std::string&, std::shared_ptr<WKJSDataFunction> cb) {
        // The return value tells whether the table took the request: false declines it, true means
        // that it has seen to the reply itself.
        if (r.cmd != 26) return false;
        // Quotes, a percent sign and a line break in one value: it must come back unchanged, so
        // neither the escaping nor any formatting on the way to the page may alter it.
        p.responseRequestWithCmd(26, json{{"error_code", 0}, {"data", {{"version", "x'\"%\n"}}}}, cb);
        return true;
    });
    EXPECT_EQ((*sendMain(R"({"webType": 1, "cmd": 26})"))["responseInfo"]["data"]["version"], "x'\"%\n");
    // The table is set on the class and not on this object, so it would stay in force for later
    // tests if it were not taken out.
    MainJsInterface::setCommandTable(nullptr);
}

TEST(PageAddresses, BindingCallAddressesEncodeTheirValues) {
    // The values contain characters that would end or add a query member. Encoded, "&" becomes
    // %26, "=" %3D, a space %20 and "#" %23, so the token stays one value and only one "deviceId"
    // is read.
    const std::string gateway = ZMBindingCommands::gatewayURL("ak&deviceId=evil", "DEV 1#x");
    EXPECT_NE(gateway.find("/gateway/api/v2/proxy?accessToken=ak%26deviceId%3Devil&deviceId=DEV%201%23x"), std::string::npos)
        << gateway;
    const std::string list = ZMBindingCommands::bindListURL("t=1&page=9");
    EXPECT_NE(list.find("/app/api/dorer/v2/accountBindList?appId="), std::string::npos) << list;
    EXPECT_NE(list.find("&accessToken=t%3D1%26page%3D9&page=1&limit=100"), std::string::npos) << list;
    const std::string check = ZMBindingCommands::bindCheckURL(ZMHttpURL::currentTimestamp());
    auto at = check.find("&timestamp=");
    ASSERT_NE(at, std::string::npos) << check;
    // "&timestamp=" is 11 characters long, so this starts at the first digit; stoll stops by
    // itself at whatever follows the number.
    const long long seconds = std::stoll(check.substr(at + 11));
    // Allows 5 seconds for the time between building the address and reading the clock. A value in
    // milliseconds would be about a thousand times too large and fail.
    EXPECT_LE(std::llabs(seconds - static_cast<long long>(std::time(nullptr))), 5) << "whole seconds since 1970";
}

namespace {
// A session whose values need encoding in a query.
void awkwardSession() {
    // Writes into the shared session and does not restore it. The tests below call this first so
    // as not to depend on what ran before, and LoginCommands resets both tokens in its SetUp.
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.setAccessToken("a&k=1");
    dm.setDeviceToken("kid 2");
    ZMDeviceInfo d;
    d.device_id = "DEV#1";
    d.device_type = "Z2";
    dm.setCurrentConnectDevice(d);
    ZMDorerAccountModel a;
    a.userId = "100001";
    // A plus sign needs encoding as much as the space does, because in a query an unencoded "+" is
    // often read as a space.
    a.phoneNumber = "+86 138";
    dm.setDorerAccountModel(a);
}
}  // namespace

// Checks the addresses of the product's pages: the shared session query, which pages carry it, and
// the form of an address that may go into a log.
TEST(PageAddresses, SessionQueryAndLogTexts) {
    awkwardSession();
    const std::string q = ZMPageAddresses::sessionQuery();
    // Values are encoded as query values, so one cannot add a member of its own.
    EXPECT_EQ(q.find("&k=1"), std::string::npos) << q;
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
    // prefix ends at "ak=a", just before the encoded "&".
    EXPECT_EQ(q.rfind("?kid=kid%202&ak=a", 0), 0u) << q;
    EXPECT_NE(q.find("&deviceId=DEV%231&userId=100001&userName=%2B86%20138&deviceType=Z2&isDeskApp=1&isMacOS=1"), std::string::npos) << q;
    // The query stands behind the "#", so by the rules for URLs it belongs to the fragment, which
    // the page's own script reads.
    EXPECT_NE(ZMPageAddresses::desktopAddress().find("/mvos/#/desktop?kid="), std::string::npos);
    EXPECT_NE(ZMPageAddresses::photoAddress().find("/mvos/#/image-preview/index?kid="), std::string::npos);
    EXPECT_EQ(ZMPageAddresses::cameraAddress("192.168.1.9", "8080").rfind("http://192.168.1.9:8080/mvos/#/realtime-monitor?kid=", 0), 0u);
    EXPECT_NE(ZMPageAddresses::updateAddress().find("/mvos/#/updateApp"), std::string::npos);
    // The update page gets no query at all, so neither token is part of its address.
    EXPECT_EQ(ZMPageAddresses::updateAddress().find('?'), std::string::npos);
    EXPECT_NE(ZMPageAddresses::loginAddress().find("/mvos?isDeskAppLogin=1"), std::string::npos);
    // The values of "kid" and "ak" are cut out while their names stay, so a logged address still
    // shows that they were given. Other members, such as "deviceId", are left as they are.
    EXPECT_EQ(ZMPageAddresses::withoutTokens("http://h/#/d?kid=abc&ak=def&deviceId=x"), "http://h/#/d?kid=&ak=&deviceId=x");
    const std::string offline = ZMPageAddresses::offlineAddress();
    EXPECT_EQ(offline.rfind("file://", 0), 0u) << offline;
    EXPECT_NE(offline.find("none.html?title="), std::string::npos) << offline;
    EXPECT_NE(offline.find("&tray="), std::string::npos);
    EXPECT_NE(offline.find("&exist="), std::string::npos);
}

// Starts a real local server for a short while and checks that pages addressed through it carry
// the very query the device's page gets.
TEST(PageAddresses, LocalServerPagesCarryTheSessionQueryOfTheDevicePage) {
    EXPECT_FALSE(ZMFunctionTools::useLocalWeb()) << "the local web stays off";
    awkwardSession();
    const std::string root = zm::platform::cacheHome() + "/webProduct";
    // The server is given this directory as its root, so it is created first; the call does
    // nothing if it is already there.
    std::filesystem::create_directories(root);
    {
        // Lives in its own block, so the server is destroyed at the closing brace and the check
        // after it sees the state without a server.
        ZMLocalWebServer server(root, [] { return std::string("http://127.0.0.1:9"); });
        // Port 0 leaves the choice of a free port to the system, so the test cannot collide with
        // one in use. The expected addresses are therefore built from server.port().
        ASSERT_TRUE(server.start(0));
        EXPECT_EQ(ZMLocalWebServer::runningPort(), server.port());
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        const std::string query = ZMPageAddresses::sessionQuery();
        const std::string device = ZMPageAddresses::desktopAddress();
        // The cut begins at the first "?" and includes it, which matches sessionQuery(), whose
        // text starts with "?" too.
        EXPECT_EQ(device.substr(device.find('?')), query) << "the device page's query";
        EXPECT_EQ(query.rfind("?kid=kid%202&ak=a", 0), 0u) << query;
        // The desktop address is the bare base followed by the query, while the new desktop's has
        // a path in between. The login page carries its own flag and no session query.
        EXPECT_EQ(ZMPageAddresses::localDesktopAddress(), base + query);
        EXPECT_EQ(ZMPageAddresses::localNewDesktopAddress(), base + "/mvos/#/desktop" + query);
        EXPECT_EQ(ZMPageAddresses::localLoginAddress(), base + "/mvos/index.html?isDeskAppLogin=1");
    }
    EXPECT_EQ(ZMLocalWebServer::runningPort(), 0u) << "no server, no port";
}
