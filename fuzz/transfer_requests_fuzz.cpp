// The transfer service's requests: the input is a run of requests, each "<query>\n<body>" and ended by a line
// "--"; they go to one middleware in order, as the local server hands them over. Every request is answered
// with a JSON envelope, the answers of get_list are well formed, and the tasks end within their bounds once a
// device is named. Addresses and local folders in the requests are kept on a closed loopback peer and in the
// fuzz home.
#include "FuzzMiddleware.h"

namespace {

using json = nlohmann::json;

void checkEnvelope(const std::string& reply) {
    json j = json::parse(reply, nullptr, false);
    if (!j.is_object() || !j.contains("error_code") || !j["error_code"].is_number_integer()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    // A peer that answers every connection with a refusal: jobs end at once.
    static zm::fuzz::Peer peer([](int fd, const std::string&) {
        zm::fuzz::Peer::sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    std::string_view in = zm::fuzz::text(data, size);
    zm::fuzz::Middleware mw(peer.port(), 0.5);
    int requests = 0;
    while (!in.empty() && requests < 32) {
        std::size_t end = in.find("\n--\n");
        std::string_view one = in.substr(0, end);
        in = end == std::string_view::npos ? std::string_view() : in.substr(end + 4);
        std::size_t nl = one.find('\n');
        std::string query(one.substr(0, nl));
        std::string body(nl == std::string_view::npos ? std::string_view() : one.substr(nl + 1));
        std::string method = "POST";
        if (query.rfind("GET ", 0) == 0) {
            method = "GET";
            query.erase(0, 4);
        }
        const std::string reply = mw.raw(query, mw.confined(query, body), method);
        if (method == "POST") checkEnvelope(reply);
        ++requests;
    }
    // A device named at the end starts whatever waits: a task that then neither fails nor completes against
    // a peer that refuses everything is a finding.
    (void)mw.call("init", {{"user_id", "u"}, {"device_id", "d"}, {"ip", "127.0.0.1"}, {"port", peer.port()}, {"kid", "k"}});
    if (!mw.settle(20, "d")) __builtin_trap();
    json list = mw.call("get_list", json::object());
    if (!list.is_object() || list.value("error_code", -1) != 0 || !list["data"]["task_list"].is_array()) __builtin_trap();
    return 0;
}
