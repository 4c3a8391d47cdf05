// Service settings, page addresses and the request signature.
#include "core/ZMSDKTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ServiceSettings.h"
#include "core/net/ZMHttpURL.h"
#include "devicesim/Simulator.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using json = nlohmann::ordered_json;
using zm::net::ServiceSettings;

// Checks how the client's settings file is read and how the settings shape page addresses, query
// text and request signatures. Tests that write a file go through this fixture: text is put at the
// settings path, a reload makes it current, and the address getters or the current settings are
// then compared. The signature tests instead compare the client's result with the simulator's own
// computation over the same text and timestamp. Settings are shared by the whole process, so a
// file must be followed by a reload to count, and must be gone again before a later test relies on
// the built-in values.
class SettingsFile : public ::testing::Test {
protected:
    // The reload has to follow the removal, or the values just tested would stay current. The
    // signature tests do not use this fixture and compare against default simulator keys, so they
    // depend on this reset. Removing a file that is already absent is no error.
    void TearDown() override {
        std::filesystem::remove(ServiceSettings::filePath());
        ServiceSettings::reload();
    }
    // A failed ASSERT here returns from this helper only, so the calling test goes on, with the
    // settings it had before.
    void write(const std::string& text) {
        ASSERT_TRUE(zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti"));
        ASSERT_TRUE(zm::platform::writeFileAtomically(ServiceSettings::filePath(), text));
        ServiceSettings::reload();
    }
};

TEST_F(SettingsFile, DefaultsAreTheSimulatorsKeysAndFileKeysReplaceThem) {
    std::filesystem::remove(ServiceSettings::filePath());
    ServiceSettings::reload();
    zm::sim::ServiceKeys keys;
    auto s = ServiceSettings::current();
    EXPECT_EQ(s->appId, keys.appId);
    EXPECT_EQ(s->appKey, keys.appKey);
    EXPECT_EQ(s->signPrefix, keys.signPrefix);
    EXPECT_EQ(s->signModulus, keys.signModulus);
    EXPECT_EQ(s->ssig, keys.ssig);
    EXPECT_EQ(s->detailSsig, keys.detailSsig);
    EXPECT_EQ(s->fileSsig, keys.fileSsig);
    EXPECT_EQ(s->appId.size(), 15u);
    EXPECT_EQ(s->appKey.size(), 32u);

    // Each key is judged alone: the text "12" is not accepted as a modulus nor the number 5 as a
    // text, while origin and appId from the same file are taken. In the nested map only the T2
    // entry is dropped.
    write(R"({"origin": "http://127.0.0.1:4321/", "appId": "abcdefghijklmno", "signModulus": "12",
              "ssig": 5, "tunnelTargets": {"T1": "127.0.0.1", "T2": 7}})");
    s = ServiceSettings::current();
    EXPECT_EQ(ZMHttpURL::proServersDomen(), "http://127.0.0.1:4321");  // no trailing "/"
    EXPECT_EQ(ZMHttpURL::appID(), "abcdefghijklmno");
    EXPECT_EQ(s->signModulus, keys.signModulus);  // wrong type: default kept
    EXPECT_EQ(ZMHttpURL::ssig(), keys.ssig);
    EXPECT_EQ(ZMHttpURL::appKey(), keys.appKey);
    ASSERT_EQ(s->tunnelTargets.size(), 1u);
    EXPECT_EQ(s->tunnelTargets.at("T1"), "127.0.0.1");

    // Unparsable text falls back to the built-in appId, not to the "abcdefghijklmno" loaded just
    // before.
    write("{ not json");
    EXPECT_EQ(ServiceSettings::current()->appId, keys.appId);
}

TEST_F(SettingsFile, ValuesOutOfTheirRangeAreRefusedWithALogLineAndTheBuiltInIsUsed) {
    // A copy that the lambdas below capture by reference, so it must outlive the table.
    const auto builtIn = ServiceSettings::defaults();
    struct Case {
        const char* name;
        std::string file;
        std::function<bool(const ServiceSettings&)> keptBuiltIn;
    } cases[] = {
        {"a modulus that makes a signature take minutes", R"({"signModulus": 100000000})",
         [&](auto& s) { return s.signModulus == builtIn.signModulus; }},
        {"a modulus of zero", R"({"signModulus": 0})", [&](auto& s) { return s.signModulus == builtIn.signModulus; }},
        {"a fractional modulus", R"({"signModulus": 12.5})", [&](auto& s) { return s.signModulus == builtIn.signModulus; }},
        {"an origin that is no web address", R"({"origin": "file:///etc"})", [&](auto& s) { return s.origin == builtIn.origin; }},
        {"an origin with a query", R"({"origin": "https://x.example?a=1"})", [&](auto& s) { return s.origin == builtIn.origin; }},
        {"a brand host without a host", R"({"brandHost": "https://"})", [&](auto& s) { return s.brandHost == builtIn.brandHost; }},
        {"a key of megabytes", R"({"appKey": ")" + std::string(1 << 20, 'k') + "\"}",
         [&](auto& s) { return s.appKey == builtIn.appKey; }},
        {"a text of the wrong type", R"({"ssig": 5})", [&](auto& s) { return s.ssig == builtIn.ssig; }},
    };
    for (auto& c : cases) {
        // A new capture per case, opened before the write because the reload does the logging; a
        // line from an earlier case cannot satisfy this one.
        zm::test::LogCapture log;
        write(c.file);
        EXPECT_TRUE(c.keptBuiltIn(*ServiceSettings::current())) << c.name;
        EXPECT_TRUE(log.contains("out of its range")) << c.name;
    }
    // Values in range are taken, and the others of the same file still are.
    write(R"({"signModulus": 99, "origin": "http://127.0.0.1:9/", "appId": 1})");
    EXPECT_EQ(ServiceSettings::current()->signModulus, 99);
    EXPECT_EQ(ServiceSettings::current()->origin, "http://127.0.0.1:9");
    EXPECT_EQ(ServiceSettings::current()->appId, builtIn.appId);
    // With 0 refused above, this fixes 1 as the lowest modulus accepted.
    write(R"({"signModulus": 1})");
    EXPECT_EQ(ServiceSettings::current()->signModulus, 1);
}

TEST(QueryValueTest, EveryByteSurvivesNulToo) {
    // The explicit length 11 keeps the bytes after the NUL, where a plain C string would end after
    // "a".
    EXPECT_EQ(zm::net::queryValue(std::string("a\0b&c=d#e+f", 11)), "a%00b%26c%3Dd%23e%2Bf");
    EXPECT_EQ(zm::net::queryValue("é ~._-"), "%C3%A9%20~._-");
    EXPECT_EQ(zm::net::queryValue(""), "");
}

TEST_F(SettingsFile, PageAddresses) {
    write(R"({"origin": "https://cloud.test"})");
    EXPECT_EQ(ZMHttpURL::webDomainWithType(0), "https://cloud.test/mvos");
    EXPECT_EQ(ZMHttpURL::webDomainWithType(1), "https://cloud.test/mvos/#/desktop");
    EXPECT_EQ(ZMHttpURL::webDomainWithType(2), "https://cloud.test/mvos/#/image-preview/index");
    EXPECT_EQ(ZMHttpURL::webDomainWithType(3), "https://cloud.test/mvos/#/updateApp");
    // Types outside 0 to 3 give an empty address, not the base page.
    EXPECT_EQ(ZMHttpURL::webDomainWithType(4), "");
    EXPECT_EQ(ZMHttpURL::webDomainWithType(-1), "");
    EXPECT_EQ(ZMHttpURL::restApiProtocalAndDomain(), "https://cloud.test/gateway/api");
}

TEST(Signature, MatchesTheCloudsCheckAndHasItsForm) {
    zm::sim::ServiceKeys keys;
    const json params{{"phone", "13800000001"}, {"areaCode", "86"}, {"nested", {{"a", 1}, {"b", {1, 2}}}}};
    // Zero is a valid timestamp and must still sign, unlike the negative one tested further down.
    for (std::int64_t ts : {1700000000LL, 1700000001LL, 1700000016LL, 0LL}) {
        const std::string sig = ZMHttpURL::signWithParams(params, ts);
        EXPECT_EQ(sig, zm::sim::Simulator::sign(keys, *ZMSDKTools::dicToJsonString(params), ts)) << ts;
        // 64 bytes in base64 make 22 groups of four, 88 characters, the last group padded with
        // "==". The URL-safe alphabet is expected, hence no "+" or "/".
        EXPECT_EQ(sig.size(), 88u);
        EXPECT_EQ(sig.substr(86), "==");
        EXPECT_EQ(sig.find_first_of("+/"), std::string::npos);
    }
    EXPECT_EQ(ZMSDKTools::signRequestParaWithRequestBodyStr("{}", 1700000000),
              zm::sim::Simulator::sign(keys, "{}", 1700000000));
}

TEST(Signature, NothingEmptyAndArrayParameters) {
    zm::sim::ServiceKeys keys;
    const std::int64_t ts = 1700000123;
    const std::string none = ZMHttpURL::signWithParams(std::nullopt, ts);
    EXPECT_EQ(none, zm::sim::Simulator::sign(keys, "", ts));
    // An empty dictionary signs the pretty text of {}, not the empty text.
    EXPECT_NE(ZMHttpURL::signWithParams(json::object(), ts), none);
    // An array is not treated as parameters: it signs like absent ones, over the empty text.
    EXPECT_EQ(ZMHttpURL::signWithParams(json::array({1, 2}), ts), none);
    // The timestamp enters the message and the round count.
    EXPECT_NE(ZMHttpURL::signWithParams(json::object(), ts), ZMHttpURL::signWithParams(json::object(), ts + 1));
    // A timestamp that gives no valid round count cannot be signed.
    EXPECT_EQ(ZMHttpURL::signWithParams(json::object(), -5), "");
}

TEST(Signature, DeviceIdForm) {
    const std::string a = ZMHttpURL::signWithDeviceId("dev1", "n1", 1700000000);
    EXPECT_EQ(a.size(), 88u);
    // Only the second argument differs, so it must enter the message; the repeat below shows that
    // equal input gives an equal signature.
    EXPECT_NE(a, ZMHttpURL::signWithDeviceId("dev1", "n2", 1700000000));
    EXPECT_EQ(a, ZMHttpURL::signWithDeviceId("dev1", "n1", 1700000000));
}

}  // namespace
