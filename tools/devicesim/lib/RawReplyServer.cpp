/*
 * Listens on a loopback TCP port and answers each connection with one fixed string, byte for byte,
 * once the blank line that ends an HTTP header has arrived. The constructor opens the sockets and
 * starts a thread, which alone owns the accepted connections and polls them beside the listener
 * and a pipe. The destructor writes to that pipe to end the loop, joins the thread and only then
 * closes the shared descriptors.
 */
#include "devicesim/RawReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace zm::sim {

RawReplyServer::RawReplyServer(std::string reply, bool closeAfter) : reply_(std::move(reply)), closeAfter_(closeAfter) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. If a
    // step fails, no thread starts.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wakeFd_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

RawReplyServer::~RawReplyServer() {
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wakeFd_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0) ::close(fd);
}

std::string RawReplyServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawReplyServer::run() {
    struct Conn {
        int fd;
        std::string request;
        bool answered = false;
    };
    std::vector<Conn> conns;
    while (true) {
        // Slot 0 is the wake pipe and slot 1 the listener, so conns[i] sits at fds[i + 2].
        std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conns.push_back({fd, {}});
                ++connections_;
            }
        }
        for (std::size_t i = 0; i < conns.size();) {
            Conn& c = conns[i];
            bool drop = false;
            // A connection accepted in this round has no slot yet: with one older connection fds
            // holds 3 entries, and the new one would need fds[3].
            if (fds.size() > i + 2 && fds[i + 2].fd == c.fd && fds[i + 2].revents) {
                char buf[4096];
                ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) drop = true;
                else c.request.append(buf, static_cast<std::size_t>(n));
                // The header may come in pieces, so the search covers all that was received so
                // far.
                if (!drop && !c.answered && c.request.find("\r\n\r\n") != std::string::npos) {
                    c.answered = true;
                    std::size_t off = 0;
                    while (off < reply_.size()) {
                        ssize_t w = ::send(c.fd, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
                        if (w <= 0) break;
                        off += static_cast<std::size_t>(w);
                    }
                    if (closeAfter_) drop = true;
                }
            }
            if (drop) {
                ::close(c.fd);
                conns.erase(conns.begin() + static_cast<long>(i));
                // Both lists shrink together to keep the i + 2 pairing, and i stays put for the
                // next connection.
                fds.erase(fds.begin() + static_cast<long>(i) + 2);
            } else {
                ++i;
            }
        }
    }
    for (auto& c : conns) ::close(c.fd);
}

}  // namespace zm::sim
