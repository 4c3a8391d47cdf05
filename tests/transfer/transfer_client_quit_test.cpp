// Quitting while a resumed download runs: the program (this test program run again as a child, with the real
// transfer module, middleware and quit steps) starts with a stored interrupted download, resumes it, quits,
// and ends with status 0 and a task store that keeps the task resumable.
#include "shell/app_fakes.h"
#include "transfer/middleware_fixture.h"
#include "transfer_client_fixture.h"

#include <signal.h>
#include <sys/wait.h>

using namespace zm::test;

namespace {

constexpr const char* kChildEnv = "ZM_QUIT_CHILD_OUT";
constexpr std::int64_t kHeld = 1 << 20;

class QuitFlowChild : public TransferModuleTest {
protected:
    void SetUp() override {
        if (!std::getenv(kChildEnv)) GTEST_SKIP() << "runs only as the child of the quit flow test";
        TransferModuleTest::SetUp();
        module().setMiddlewareInstaller(nullptr);  // the process's middleware
    }
    void TearDown() override {
        if (std::getenv(kChildEnv)) TransferModuleTest::TearDown();
    }
};

TEST_F(QuitFlowChild, ResumesAStoredDownloadAndQuits) {
    const auto d = useDevice(false, true);
    const std::string rel = "/quit-" + std::to_string(::getpid());
    writeBytes(d.filesDir + rel + "/big.bin", patterned(8 << 20, 3));
    // The device holds every reply after its first bytes, so the download still runs when the program quits.
    sim().setFault(d.deviceId, "/zirivive" + std::string(fx::kMySpacePath) + rel + "/big.bin", zm::sim::Fault::stallBody(kHeld));
    const std::string dest = ZMFunctionTools::downloadPath();
    const std::string part = dest + "/.big.bin.part";
    writeBytes(part, patterned(kHeld / 2, 3));
    const nlohmann::json store{
        {"version", 1},
        {"next_id", 2},
        {"tasks",
         {{{"id", 1}, {"type", 0}, {"src", std::string(fx::kMySpacePath) + rel + "/big.bin"}, {"des", dest}, {"name", "big.bin"},
           {"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"status", 3}, {"part_path", part}}}}};
    writeBytes(ZMFunctionTools::ourAppDataArea() + "/transfer/tasks.json", store.dump());

    start();
    ASSERT_TRUE(module().hasStartUploadDownloadTasks());
    // Resumed from the stored partial file.
    ASSERT_TRUE(zm::platform::pumpUntil(
        [&] {
            clock.advance(0.2);
            std::error_code ec;
            return fs::file_size(part, ec) >= static_cast<std::uintmax_t>(kHeld);
        },
        20));

    DelegateFixture app;
    app.delegate->applicationWillTerminate();
    fs::copy_file(ZMFunctionTools::ourAppDataArea() + "/transfer/tasks.json", std::getenv(kChildEnv),
                  fs::copy_options::overwrite_existing);
    // The program ends here: whatever still ran of the transfer would meet the exit's teardown.
}

TEST(QuitFlow, AResumedDownloadIsStoppedAndKeptWhenTheProgramQuits) {
    if (std::getenv(kChildEnv)) GTEST_SKIP();
    const std::string out = tempRoot() + "/quit-store.json";
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<std::string> env{std::string(kChildEnv) + "=" + out};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);  // not a shard of the parent's run
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=QuitFlowChild.ResumesAStoredDownloadAndQuits";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto store = nlohmann::json::parse(readAll(out), nullptr, false);
    ASSERT_TRUE(store.is_object()) << readAll(out);
    ASSERT_EQ(store["tasks"].size(), 1u);
    const auto& task = store["tasks"][0];
    EXPECT_EQ(task["status"], 3) << task.dump();  // interrupted: it resumes at the next start
    EXPECT_GE(task["completed_size"].get<std::int64_t>(), kHeld) << task.dump();
}

}  // namespace
