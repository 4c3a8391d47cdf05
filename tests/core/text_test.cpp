/*
 * Checks how a text key becomes a translated string: a language preference is stored, a matching
 * .lproj folder is searched for, and its JSON table answers. The fixture writes small tables to a
 * temporary folder and points ZMFunctionTools at it; the last test reads the tables from the
 * default folder instead. Both the folder path and the preference are process-wide, so TearDown
 * takes them back or they would leak into later tests. The locale test changes environment
 * variables as well.
 */
#include "core/TextFormat.h"
#include "core/ZMFunctionTools.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Language folders of the test's own: Base, fr and zh-Hans.
class TextLookupTest : public ::testing::Test {
protected:
    std::string root = zm::test::tempRoot() + "/lang";
    void SetUp() override {
        // "two" and "only_base" exist in Base alone, so a test can tell a lookup that stayed in fr
        // from one that went to Base.
        table("Base", {{"greeting", "Hello"}, {"two", "%s and %s"}, {"only_base", "base text"}});
        table("fr", {{"greeting", "Bonjour"}});
        table("zh-Hans", {{"greeting", "你好"}});
        ZMFunctionTools::setLanguageResourcesPath(root);
    }
    void TearDown() override {
        ZMFunctionTools::setLanguageResourcesPath("");
        zm::platform::UserDefaults::standard().removeObject("AppleLanguages");
    }
    void table(const std::string& name, const json& t) {
        zm::platform::writeFileAtomically(root + "/" + name + ".lproj/Localizable.json", t.dump());
    }
    void prefer(const std::string& lang) {
        // "en" follows as second choice, yet no en folder exists here, so an unmatched first
        // choice still ends at the Base table.
        zm::platform::UserDefaults::standard().setObject("AppleLanguages", json::array({lang, "en"}));
    }
    std::string lookup(const std::string& key) {
        return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
    }
};

}  // namespace

// "zh-Hans-CN" has no folder, so its last part goes and "zh-Hans" matches. Underscores split like
// hyphens. "-fr" must not match fr: what remains after dropping "fr" names no language, so Base
// answers.
TEST_F(TextLookupTest, FolderSearchDropsTrailingPartsThenFallsBackToBase) {
    struct Case {
        const char* preferred;
        const char* expected;
    } cases[] = {
        {"fr-CA", "Bonjour"},        {"fr_FR", "Bonjour"}, {"fr", "Bonjour"},   {"zh-Hans-CN", "你好"},
        {"pt-BR", "Hello"},          {"en", "Hello"},      {"fr-", "Bonjour"},  {"-fr", "Hello"},
        {"../../etc", "Hello"},      {"", "Hello"},
    };
    for (const auto& c : cases) {
        prefer(c.preferred);
        EXPECT_EQ(lookup("greeting"), c.expected) << c.preferred;
    }
    auto& tools = ZMFunctionTools::shareFunctionTools();
    // The search itself reports no folder for "en"; the step to Base belongs to the lookup, not to
    // this method.
    EXPECT_EQ(tools.findLanguageBundleFilePathWithLanguageFlag("en"), std::nullopt);
    EXPECT_EQ(tools.findLanguageBundleFilePathWithLanguageFlag("zh-Hans-CN"), root + "/zh-Hans.lproj");
}

TEST_F(TextLookupTest, MissingKeyYieldsTheKeyAndPercentSBecomesPercentAt) {
    prefer("fr");
    EXPECT_EQ(lookup("two"), "two");  // fr has no such key; no fall-through to Base
    prefer("en");
    EXPECT_EQ(lookup("two"), "%@ and %@");
    EXPECT_EQ(lookup("absent_key"), "absent_key");
    // The placeholder change also applies when the key itself is the answer.
    EXPECT_EQ(lookup("absent %s"), "absent %@");
    EXPECT_EQ(zm::fillFormat(lookup("two"), {"a", "b"}), "a and b");
}

TEST_F(TextLookupTest, LanguageChangeTakesEffectAtTheNextLookup) {
    prefer("en");
    EXPECT_EQ(lookup("greeting"), "Hello");
    prefer("zh-Hans");
    EXPECT_EQ(lookup("greeting"), "你好");
}

TEST_F(TextLookupTest, BrokenOrMissingTablesAnswerTheKey) {
    // The fr folder still exists, so the search stops there. Falling back to Base would give
    // "Hello" instead of the key.
    zm::platform::writeFileAtomically(root + "/fr.lproj/Localizable.json", "{not json");
    prefer("fr");
    EXPECT_EQ(lookup("greeting"), "greeting");
    ZMFunctionTools::setLanguageResourcesPath(root + "/nowhere");
    EXPECT_EQ(lookup("greeting"), "greeting");
}

TEST_F(TextLookupTest, CurrentLanguageFromDefaultsElseFromTheLocale) {
    prefer("fr-CA");
    EXPECT_EQ(ZMFunctionTools::currentLanguage(), "fr-CA");
    // The same preference cut to its language part: "fr-CA" gives "fr".
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(3), "fr");
    zm::platform::UserDefaults::standard().removeObject("AppleLanguages");
    // The codeset after the dot and the modifier after "@" are dropped. For Chinese the region
    // decides the script: CN gives Hans, TW gives Hant. "C" names no language and gives "en".
    struct Case {
        const char* locale;
        const char* identifier;
    } cases[] = {{"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.UTF-8", "zh-Hant-TW"}, {"en_GB@euro", "en-GB"},
                 {"C", "en"},                   {"de", "de"}};
    // These variables outrank LANG in the usual locale order, so a value from the host would hide
    // the cases below.
    for (auto* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(v);
    for (const auto& c : cases) {
        ::setenv("LANG", c.locale, 1);
        EXPECT_EQ(ZMFunctionTools::currentLanguage(), c.identifier) << c.locale;
    }
    ::setenv("LANGUAGE", "fr_CA:en", 1);
    // LANG is still "de" from the last case, so this shows that LANGUAGE wins and that the first
    // entry of its colon list counts.
    EXPECT_EQ(ZMFunctionTools::currentLanguage(), "fr-CA");
    ::unsetenv("LANGUAGE");
}

// The shipped tables: Base holds every key the client uses, the Chinese table the same keys, none empty.
TEST(LanguageTablesTest, ShippedTablesHoldTheSameKeys) {
    std::string base, zh;
    const std::string dir = ZMFunctionTools::languageResourcesPath();
    ASSERT_TRUE(zm::platform::readFile(dir + "/Base.lproj/Localizable.json", base)) << dir;
    ASSERT_TRUE(zm::platform::readFile(dir + "/zh-Hans.lproj/Localizable.json", zh));
    auto b = json::parse(base), z = json::parse(zh);
    ASSERT_TRUE(b.is_object() && z.is_object());
    for (auto it = b.begin(); it != b.end(); ++it) {
        EXPECT_TRUE(z.contains(it.key())) << it.key();
        EXPECT_FALSE(it.value().get<std::string>().empty()) << it.key();
    }
    // The loop proves that the Chinese table has the Base keys; equal sizes then rule out extra
    // ones.
    EXPECT_EQ(b.size(), z.size());
    for (const char* key : {"network_timeout", "network_error", "unknow_error", "tunnel_opening", "come_from_morvanti",
                            "about_morvanti", "0 KB", "local_server_http_opening", "file_operate_cancel"})
        EXPECT_TRUE(b.contains(key)) << key;
    zm::platform::UserDefaults::standard().setObject("AppleLanguages", json::array({"zh-Hans-CN"}));
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("network_timeout"), "请求超时");
    zm::platform::UserDefaults::standard().removeObject("AppleLanguages");
}
