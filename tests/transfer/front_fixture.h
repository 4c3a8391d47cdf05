#pragma once
// The open panel the front-end suites use: it answers with the paths the test chose and keeps its options.
#include "transfer/ZMFilePanel.h"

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

}  // namespace zm::test
