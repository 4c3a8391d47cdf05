#pragma once
// The transfer middleware of one fuzz input: made over a fresh data folder in the fuzz home, with every
// address it may reach (the device's ports, the cloud) on a loopback peer of the target's own, asked through
// its handler as the local server would ask it.
#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "transfer/middleware/MiddlewareCore.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace zm::fuzz {

class Middleware {
public:
    using json = nlohmann::json;

    // `storedTasks`: the task store file the middleware finds at its start.
    Middleware(std::uint16_t peerPort, double waitSeconds, const std::string* storedTasks = nullptr) : port_(peerPort) {
        root_ = home() + "/mw";
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        std::filesystem::create_directories(root_ + "/data", ec);
        std::filesystem::create_directories(root_ + "/local", ec);
        if (storedTasks) std::ofstream(root_ + "/data/tasks.json", std::ios::binary) << *storedTasks;
        transfer::MiddlewareOptions o;
        o.dataFolder = root_ + "/data";
        o.webPortFor = [p = peerPort](const std::string&, std::uint16_t) { return p; };
        o.cloudOrigin = [p = peerPort] { return "http://127.0.0.1:" + std::to_string(p); };
        o.accessToken = [] { return std::string("fuzz-access-token"); };
        o.connectTimeoutSeconds = waitSeconds;
        o.idleTimeoutSeconds = waitSeconds;
        o.headTimeoutSeconds = 2 * waitSeconds;
        mw_ = transfer::makeTransferMiddleware(std::move(o));
    }
    ~Middleware() {
        mw_->shutdown();
        mw_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& root() const { return root_; }
    std::string dataFolder() const { return root_ + "/data"; }
    std::string local() const { return root_ + "/local"; }

    // One request as the local server hands it over; the reply body, or a finding when none comes.
    std::string raw(const std::string& query, const std::string& body, const std::string& method = "POST") {
        ZMQNTEngine::Request req;
        req.method = method;
        req.path = "/middleware/transfer/v1/task";
        req.query = query;
        req.body = body;
        std::string got;
        bool answered = false;
        mw_->handle(req, nullptr, [&](ZMQNTEngine::Reply r) {
            got = std::move(r.body);
            answered = true;
        });
        if (!answered) __builtin_trap();  // every request of this handler is answered at once
        return got;
    }
    json call(const std::string& op, const json& body) {
        return json::parse(raw("opt=" + op, body.dump()), nullptr, false);
    }

    // Keeps every address on the peer and every local path in the fuzz home, whatever a request names.
    std::string confined(const std::string& op, const std::string& body) const {
        json j = json::parse(body, nullptr, false);
        if (!j.is_object()) return body;
        if (op.find("init") != std::string::npos) {
            if (j.contains("ip")) j["ip"] = "127.0.0.1";
            if (j.contains("port")) j["port"] = port_;
        }
        if (j.contains("des_path") && j["des_path"].is_string()) {
            std::string d = j["des_path"].get<std::string>();
            if (!d.empty() && d.front() == '/') {
                // ".." may not lead out of the home.
                const std::string local = root_ + "/local";
                std::string p = std::filesystem::path(local + d).lexically_normal().string();
                if (p != local && p.rfind(local + "/", 0) != 0) p = local;
                j["des_path"] = p;
            }
        }
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // Waits until no task runs and none of `deviceId` (the one named last) waits; false when some still do
    // after `seconds`. A task of another device rightly waits for its own.
    bool settle(double seconds, const std::string& deviceId) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        auto busy = [&](const json& query, int status) {
            json list = call("get_list", query);
            if (!list.is_object() || list.value("error_code", -1) != 0) __builtin_trap();
            for (const auto& row : list["data"]["task_list"])
                if (row.value("status", -1) == status) return true;
            return false;
        };
        for (;;) {
            if (!busy({{"task_status", 1}}, transfer::mw::kRunning) &&
                !busy({{"task_status", 1}, {"device_id", deviceId}}, transfer::mw::kWaiting))
                return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::uint16_t port_;
    std::string root_;
    std::shared_ptr<transfer::TransferMiddleware> mw_;
};

}  // namespace zm::fuzz
