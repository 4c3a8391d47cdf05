#pragma once
// The open panel the front-end suites use: it answers with the paths the test chose and keeps its options.
#include "core/DeviceTestFixture.h"
#include "transfer/ZMFilePanel.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace zm::test {

class FakePanel : public zm::transfer::FilePanel {
public:
    void run(const Options& options, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        ++shown;
        last = options;
        done(answer);
    }
    std::optional<std::vector<std::string>> answer;  // nothing: dismissed
    Options last;
    int shown = 0;
};

// A device test with the fake panel registered and a fresh folder `root` for the files it picks, named from
// `name` and the process; both go at the end.
class PanelDeviceTest : public DeviceTest {
protected:
    explicit PanelDeviceTest(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        DeviceTest::SetUp();
        panel = std::make_shared<FakePanel>();
        zm::transfer::registerFilePanel(panel);
        root = std::filesystem::path(::testing::TempDir()) / (name_ + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override {
        zm::transfer::registerFilePanel(nullptr);
        std::filesystem::remove_all(root);
        DeviceTest::TearDown();
    }

    std::shared_ptr<FakePanel> panel;
    std::filesystem::path root;

private:
    std::string name_;
};

// One answer of a one-file picker and the code and message key it must give.
struct PickCase {
    const char* name;
    std::optional<std::vector<std::string>> answer;
    std::int64_t code;
    const char* key;
};

// The answers every one-file picker refuses before it reads a file, followed by `more`.
inline std::vector<PickCase> refusedPicks(std::vector<PickCase> more) {
    std::vector<PickCase> cases{
        {"dismissed", std::nullopt, -20003, "file_operate_cancel"},
        {"nothing", std::vector<std::string>{}, -20006, "file_selected_cannot_empty"},
        {"empty path", std::vector<std::string>{""}, -20006, "file_selected_cannot_empty"},
        {"two files", std::vector<std::string>{"/a.png", "/b.png"}, -20006, "file_selected_cannot_empty"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

}  // namespace zm::test
