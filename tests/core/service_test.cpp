/*
 * Exercises the application-wide service object: its starting members, the stored settings, launch
 * at login and the keep-awake assertion. Settings go through the standard UserDefaults store,
 * which these tests also edit or reset directly to reach values the setters would not write.
 * Keep-awake requests go to a replaceable backend, and FakeSession stands in for the desktop
 * session there. The assertion id belongs to the process, so the tests release what they acquire
 * before they end.
 */
#include "core/ZMFunctionTools.h"
#include "platform/Autostart.h"
#include "platform/IdleInhibitor.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using json = nlohmann::ordered_json;

TEST(ServiceObjectTest, SharedInstanceAndInitialMembers) {
    auto& a = ZMFunctionTools::shareFunctionTools();
    EXPECT_EQ(&a, &ZMFunctionTools::shareFunctionTools());
    // The play record accessor answers a second, separate object of the same class, so the state
    // of the two is not shared.
    EXPECT_NE(&a, &ZMFunctionTools::sharePlayRecordHandle());
    // A new object is used because the shared one may already have been changed by other code in
    // this process.
    ZMFunctionTools fresh;
    EXPECT_EQ(fresh.volumeValue(), 30);
    EXPECT_TRUE(fresh.spaceListArray().is_array());
    EXPECT_NE(fresh.privateDocumentPath().find("/public/policy/Privacypolicy/privacypolicy.html"), std::string::npos);
    EXPECT_NE(fresh.agreementDoucmentPath().find("/public/policy/agreement.html"), std::string::npos);
    EXPECT_TRUE(fresh.dragResourceInfo().is_null());
    EXPECT_FALSE(ZMFunctionTools::useLocalWeb());
    int answered = 0;
    fresh.acquireSpaceListArrayWithComplateB([&](long v) { answered = static_cast<int>(v); });
    // The block has run by the time the call returns, as nothing is pumped in between.
    EXPECT_EQ(answered, 1);
    // Three thumbnail slots.
    EXPECT_TRUE(fresh.thumbImg_semaphore().try_acquire());
    EXPECT_TRUE(fresh.thumbImg_semaphore().try_acquire());
    EXPECT_TRUE(fresh.thumbImg_semaphore().try_acquire());
    // A fourth slot is refused at once, since try_acquire does not wait.
    EXPECT_FALSE(fresh.thumbImg_semaphore().try_acquire());
    fresh.thumbImg_semaphore().release(3);
}

TEST(SettingsTest, FlagsAnswerNoOnAFreshAccountAndStoreWhatIsSet) {
    // These first checks need a store in which none of the three flags has been set; a missing
    // flag reads as no.
    EXPECT_FALSE(ZMFunctionTools::remindPassword());
    EXPECT_FALSE(ZMFunctionTools::autoLogin());
    EXPECT_FALSE(ZMFunctionTools::mainWindowCloseQuitApp());
    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    ZMFunctionTools::updateRemindPassword(true);
    ZMFunctionTools::updateAutoLogin(true);
    // Stored on disk at once: a fresh store reads them back.
    zm::platform::UserDefaults::resetStandard();
    EXPECT_TRUE(ZMFunctionTools::mainWindowCloseQuitApp());
    EXPECT_TRUE(ZMFunctionTools::remindPassword());
    EXPECT_TRUE(ZMFunctionTools::autoLogin());
}

TEST(SettingsTest, ZoomFactorOfZeroOrLessReadsAsOne) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    auto& d = zm::platform::UserDefaults::standard();
    // Removing the key tests the missing value, which reads as 1.0 just as zero and negative
    // values do.
    d.removeObject("MVMainWindowFactorKey");
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0);
    for (double v : {0.0, -2.0}) {
        tools.updateMainWindowZoomFactor(v);
        EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0) << v;
    }
    tools.updateMainWindowZoomFactor(1.25);
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.25);
    tools.updateMainWindowZoomFactor(1.1);
    // As a float, 1.1 is about 1.10000002, too far from the double 1.1 for EXPECT_DOUBLE_EQ, so
    // the expected value takes the same detour.
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), static_cast<double>(1.1f));  // kept as a 32-bit float
    // Stored values no float holds read as no zoom; such a value is not stored.
    for (const auto& stored : {json(1e39), json("inf"), json("1e39"), json(-1e39)}) {
        d.setObject("MVMainWindowFactorKey", stored);
        EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0) << stored;
    }
    tools.updateMainWindowZoomFactor(1.5);
    tools.updateMainWindowZoomFactor(1e39);
    // The refused 1e39 leaves the earlier 1.5 in place instead of resetting it.
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.5);
}

TEST(SettingsTest, LaunchAtLoginWritesTheAutostartEntryAndTheFlag) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    const std::string id = "com.qrtavo.nas.launchHelper";
    EXPECT_FALSE(tools.autoStartApp());
    tools.updateAutoStartApp(true);
    EXPECT_TRUE(tools.autoStartApp());
    EXPECT_TRUE(zm::platform::autostartEnabled(id));
    std::string entry;
    zm::platform::readFile(zm::platform::autostartEntryPath(id), entry);
    // The path is quoted in the entry so that one with spaces remains a single program name.
    EXPECT_NE(entry.find("Exec=\"" + zm::platform::executablePath() + "\""), std::string::npos) << entry;
    tools.updateAutoStartApp(false);
    EXPECT_FALSE(tools.autoStartApp());
    EXPECT_FALSE(zm::platform::autostartEnabled(id));
    // An entry that cannot be written still stores the flag.
    const std::string dir = zm::test::tempRoot() + "/config/autostart";
    // A plain file takes the directory's place, so no entry can be created beneath it.
    std::filesystem::remove_all(dir);
    { std::ofstream(dir) << "a file in the way"; }
    tools.updateAutoStartApp(true);
    EXPECT_TRUE(tools.autoStartApp());
    std::filesystem::remove(dir);
    // By now the blocking file is gone. Turning the setting off keeps it from leaking into later
    // tests.
    tools.updateAutoStartApp(false);
}

namespace {
// A session that grants cookies and records releases.
struct FakeSession {
    std::set<std::uint32_t> held;
    // Cookies start above zero because 0 is the answer for a refused request.
    std::uint32_t next = 7;
    bool refuse = false;
    bool failRelease = false;
    int inhibits = 0;
    FakeSession() {
        // Both callbacks capture this object and are installed for the whole process. The
        // destructor must take them out, or a later call would use a dead pointer.
        zm::platform::setIdleInhibitBackend(
            [this](const std::string& reason) -> std::uint32_t {
                ++inhibits;
                EXPECT_EQ(reason, "电脑进入休眠会中断上传下载任务。");
                if (refuse) return 0;
                held.insert(next);
                return next++;
            },
            [this](std::uint32_t c) {
                // A simulated failure returns before the erase, so the cookie stays in held, as it
                // would in a session that ignored the release.
                if (failRelease) return false;
                return held.erase(c) == 1;
            });
    }
    ~FakeSession() { zm::platform::setIdleInhibitBackend(nullptr, nullptr); }
};
}  // namespace

TEST(KeepAwakeTest, OneAssertionForTheProcessDroppedByTheFirstRelease) {
    FakeSession session;
    ZMFunctionTools::computerKeepWake();
    ZMFunctionTools::computerKeepWake();
    // The second call finds an assertion already held and asks for nothing. Calls are not counted,
    // so one release undoes both.
    EXPECT_EQ(session.inhibits, 1);
    EXPECT_EQ(session.held.size(), 1u);
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), *session.held.begin());
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    EXPECT_TRUE(session.held.empty());
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();  // none held: nothing happens
    EXPECT_TRUE(session.held.empty());
}

TEST(KeepAwakeTest, FailuresLeaveAStateThatTheNextCallRepairs) {
    FakeSession session;
    session.refuse = true;
    ZMFunctionTools::computerKeepWake();
    // A refusal leaves the id at 0, the same as never having asked, which is why the next call
    // tries again.
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);
    session.refuse = false;
    ZMFunctionTools::computerKeepWake();  // tries again
    ASSERT_NE(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);
    session.failRelease = true;
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    EXPECT_NE(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);  // kept, so a later release tries again
    session.failRelease = false;
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);
}

TEST(KeepAwakeTest, WithoutARunningApplicationNothingIsHeld) {
    // No FakeSession is installed here, so the request has no granting backend to reach and the id
    // remains 0. The release that follows must cope with that.
    ZMFunctionTools::computerKeepWake();
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
}
