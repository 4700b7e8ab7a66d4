#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

ScriptedServer::ScriptedServer(std::function<Bytes(const Bytes&)> reply)
    : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("cannot bind the scripted server");
    }
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
    ::close(fd_);
}

Bytes ScriptedServer::lastReply() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void ScriptedServer::Run() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        Bytes query(65535);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, query.data(), query.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &length);
        if (n <= 0) continue;
        query.resize(static_cast<std::size_t>(n));
        const Bytes reply = reply_(query);
        if (reply.empty()) continue;
        {
            std::lock_guard lock(mutex_);
            last_ = reply;
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
}

std::function<Bytes(const Bytes&)> ScriptedServer::Always(Bytes reply) {
    return [reply](const Bytes& query) {
        Bytes out = reply;
        if (out.size() >= 2 && query.size() >= 2) {
            out[0] = query[0];
            out[1] = query[1];
        }
        return out;
    };
}

}  // namespace corvane::testing
