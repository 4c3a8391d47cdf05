#pragma once
// The open panel the front-end suites use: it answers with the paths the test chose and keeps its options.
#include "transfer/ZMFilePanel.h"

#include <cstdint>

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
