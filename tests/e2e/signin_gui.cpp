// A person signs in on the login page of the simulated cloud with the fixture account: the page hands the
// tokens over through the bridge, the desktop window appears with the desktop page greeting the account,
// the keychain holds the token records and no file the client wrote holds a token.
#include "desktop_session.h"
#include "support/TestSupport.h"

#include "platform/SecretStore.h"
#include "web/commands/ZMPageRecords.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sim = zm::sim;
namespace fx = zm::sim::fixture;

namespace {
std::vector<std::string> filesHolding(const std::string& root, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        for (const auto& n : needles)
            if (text.find(n) != std::string::npos) found.push_back(it->path().string() + " holds " + n);
    }
    return found;
}
}  // namespace

TEST(SignIn, WithTheFixtureAccountTheDesktopWindowGreetsTheAccount) {
    zm::e2e::DesktopSession::initToolkit();
    zm::test::VirtualClock clock;
    sim::Simulator cloud;
    std::string error;
    ASSERT_TRUE(cloud.start(&error)) << error;
    zm::e2e::DesktopSession session([&](double s) { clock.advance(s); });
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;
    auto& delegate = session.delegate();
    EXPECT_EQ(delegate.currentWindowType(), ZMWindowTypeMain);
    EXPECT_FALSE(delegate.loginWindowControllerSlot()) << "the login window went with the switch";
    EXPECT_EQ(zm::e2e::evaluate(session.desktop(), "document.getElementById('greeting').textContent"),
              std::string("Welcome, ") + fx::kPhone + "!");

    // The token records are in the keychain, and nothing the client wrote holds a token.
    auto& keychain = zm::platform::SecretStore::shared();
    auto deviceRecord = keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kUserDeviceInfo);
    ASSERT_TRUE(deviceRecord);
    EXPECT_NE(deviceRecord->find(fx::kLocalDeviceToken), std::string::npos);
    auto loginRecord = keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kLoginParam);
    ASSERT_TRUE(loginRecord);
    EXPECT_NE(loginRecord->find(fx::kAccessToken), std::string::npos);
    // The web engine writes its stores a moment after a load; give it that moment.
    zm::platform::pumpUntil([] { return false; }, 2.0);
    auto leaks = filesHolding(zm::test::tempRoot(), {fx::kAccessToken, fx::kLocalDeviceToken});
    EXPECT_TRUE(leaks.empty()) << leaks.front();

    session.stop();
}

namespace {
// The program's own GTK windows, with a count of the login windows made and of those put on screen.
class CountingWindows : public ZMWindowFactory {
public:
    std::unique_ptr<ZMWindowFrame> makeFrame(ZMWindowKind kind) override {
        auto frame = real_.makeFrame(kind);
        if (kind == ZMWindowKind::Login) {
            ++loginMade;
            // A window that is mapped is on screen, however short a time.
            auto* self = this;
            frame->gtkWindow()->signal_map().connect([self, n = loginMade] { self->loginMapped.insert(n); });
        }
        return frame;
    }
    int loginMade = 0;
    std::set<int> loginMapped;

private:
    ZMGtkWindowFactory real_;
};
}  // namespace

TEST(SignIn, ChoosingADeviceShowsOneLoginWindowOnly) {
    zm::e2e::DesktopSession::initToolkit();
    zm::test::VirtualClock clock;
    sim::Simulator cloud;
    std::string error;
    ASSERT_TRUE(cloud.start(&error)) << error;
    auto windows = std::make_shared<CountingWindows>();
    zm::e2e::DesktopSession session([&](double s) { clock.advance(s); });
    ASSERT_TRUE(session.launch(cloud, &error, windows)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;
    // Some more seconds of the program's timers after the desktop came.
    for (int i = 0; i < 40; ++i) {
        clock.advance(0.25);
        zm::platform::pumpUntil([] { return false; }, 0.02);
    }
    EXPECT_EQ(windows->loginMapped.size(), 1u) << windows->loginMade << " login windows made";
    EXPECT_FALSE(session.delegate().loginWindowControllerSlot());
    session.stop();
}
