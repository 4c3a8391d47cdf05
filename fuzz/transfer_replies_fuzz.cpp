// The device replies of the transfer jobs: the first input byte picks a task (a file or a folder, down or
// up), the rest is the run of whole HTTP replies (status line, head, body) separated by lines "--", which a
// loopback peer standing for the device's ports and the cloud's listing gives, one per connection, in turn.
// Every task ends (completed, failed or interrupted) within its bounds, whatever the replies say.
#include "FuzzMiddleware.h"

#include <mutex>

namespace {

using json = nlohmann::json;

std::mutex mu;
std::vector<std::string> replies;
std::size_t next = 0;

void answer(int fd, const std::string&) {
    std::string r;
    {
        std::lock_guard lock(mu);
        if (replies.empty()) return;
        r = replies[next++ % replies.size()];
    }
    zm::fuzz::Peer::sendAll(fd, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    static zm::fuzz::Peer peer(answer);
    if (size == 0) return 0;
    {
        std::lock_guard lock(mu);
        replies.clear();
        next = 0;
        std::string_view in = zm::fuzz::text(data + 1, size - 1);
        while (!in.empty() && replies.size() < 64) {
            std::size_t end = in.find("\n--\n");
            replies.emplace_back(in.substr(0, end));
            in = end == std::string_view::npos ? std::string_view() : in.substr(end + 4);
        }
    }
    zm::fuzz::Middleware mw(peer.port(), 0.3);
    const std::string local = mw.local();
    std::filesystem::create_directories(local + "/in/sub");
    std::ofstream(local + "/src.bin") << std::string(3000, 'a');
    std::ofstream(local + "/in/one.txt") << "one";
    std::ofstream(local + "/in/sub/two.txt") << "two";
    json init = mw.call("init", {{"user_id", "100001"}, {"device_id", "ZMSIM00000001"}, {"platform", 2},
                                 {"ip", "127.0.0.1"}, {"port", peer.port()}, {"kid", "sim-kid-0001"}, {"strategy", 2}});
    if (init.value("error_code", -1) != 0) __builtin_trap();
    json add;
    switch (data[0] % 4) {
        case 0: add = {{"task_type", 0}, {"des_path", local}, {"task_list", {{{"path", "/mnt/sata1/user/100001/a.bin"}}}}}; break;
        case 1: add = {{"task_type", 0}, {"des_path", local}, {"task_list", {{{"path", "/mnt/sata1/user/100001/dir"}, {"is_dir", 1}}}}}; break;
        case 2: add = {{"task_type", 1}, {"des_path", "/mnt/sata1/user/100001"}, {"task_list", {{{"path", local + "/src.bin"}}}}}; break;
        default: add = {{"task_type", 1}, {"des_path", "/mnt/sata1/user/100001"}, {"task_list", {{{"path", local + "/in"}, {"is_dir", 1}}}}};
    }
    json added = mw.call("add", add);
    if (added.value("error_code", -1) != 0) __builtin_trap();
    if (!mw.settle(30, "ZMSIM00000001")) __builtin_trap();  // a task that never ends on the replies it was given
    return 0;
}
