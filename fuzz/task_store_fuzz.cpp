// The transfer service's task store file: the input is the stored file. What loads is saved and loads again
// the same (ids, next id, every stored member), and a middleware over the file answers its task list.
#include "FuzzMiddleware.h"

namespace {

using zm::transfer::mw::Task;
using zm::transfer::mw::TaskStore;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    static zm::fuzz::Peer peer([](int fd, const std::string&) {
        zm::fuzz::Peer::sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const std::string folder = zm::fuzz::home() + "/store";
    std::filesystem::create_directories(folder);
    zm::fuzz::writeInput(folder + "/tasks.json", data, size);
    TaskStore store(folder);
    std::map<std::int64_t, Task> tasks;
    std::int64_t nextId = 0;
    if (store.load(tasks, nextId)) {
        for (const auto& [id, t] : tasks)
            if (id != t.id || id >= nextId) __builtin_trap();  // a new task would take a stored id
        if (!store.save(tasks, nextId)) __builtin_trap();
        std::map<std::int64_t, Task> again;
        std::int64_t nextAgain = 0;
        if (!store.load(again, nextAgain) || nextAgain != nextId || again.size() != tasks.size()) __builtin_trap();
        for (const auto& [id, t] : tasks) {
            auto it = again.find(id);
            if (it == again.end() || it->second.stored() != t.stored()) __builtin_trap();
        }
    }
    // The middleware reads the same file at its start and lists what it kept.
    const std::string file(reinterpret_cast<const char*>(data), size);
    zm::fuzz::Middleware mw(peer.port(), 0.5, &file);
    nlohmann::json list = mw.call("get_list", nlohmann::json::object());
    if (!list.is_object() || list.value("error_code", -1) != 0 || !list["data"]["task_list"].is_array()) __builtin_trap();
    // Without a device named nothing runs; naming one resumes its interrupted tasks against a peer that
    // refuses everything, and they end.
    (void)mw.call("init", {{"user_id", "u"}, {"device_id", "d"}, {"ip", "127.0.0.1"}, {"port", peer.port()}, {"kid", "k"}});
    if (!mw.settle(20, "d")) __builtin_trap();
    std::filesystem::remove_all(folder);
    return 0;
}
