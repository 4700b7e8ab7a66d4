#include "service/tcp_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "metrics/query_counters.h"
#include "responder/reply.h"
#include "responder/wire.h"
#include "service/socket_address.h"
#include "service/udp_service.h"

namespace corvane::service {

namespace {

constexpr int kBacklog = 128;
// Work per HandleReadable call, so that UDP and the window get their turn.
constexpr int kEventsPerCall = 64;
constexpr int kAcceptsPerCall = 16;
// Bytes read from one connection per event.
constexpr std::size_t kReadChunk = 16 * 1024;
// Replies waiting for a client that does not read them; beyond this its queries wait unread.
constexpr std::size_t kOutputBacklog = 64 * 1024;
// Sent bytes are dropped from the front of the output once this many have gone.
constexpr std::size_t kCompactAfter = 16 * 1024;
// How long accepting rests when the process is out of descriptors and has no connection to close.
constexpr std::chrono::seconds kAcceptRest{1};
constexpr std::size_t kLengthPrefix = 2;

std::string Failure(const std::string& what, const std::string& address, std::uint16_t port,
                    int error) {
    return what + " TCP port " + std::to_string(port) + " on " + address + ": " +
           std::strerror(error);
}

// True when `input` begins with a whole length-prefixed message.
bool HoldsWholeMessage(std::span<const std::uint8_t> input) {
    wire::Reader in(input);
    const std::uint16_t length = in.u16();
    in.skip(length);
    return in.ok();
}

timespec ToTimespec(std::chrono::steady_clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC, the timer's clock.
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    const auto count = std::max<std::int64_t>(since.count(), 1);  // zero would disarm the timer
    return {static_cast<time_t>(count / 1'000'000'000), static_cast<long>(count % 1'000'000'000)};
}

}  // namespace

TcpService::TcpService(const std::string& address, std::uint16_t port, TcpLimits limits)
    : address_(address), limits_(limits), replyBuffer_(kLengthPrefix + responder::kMaxTcpReply) {
    limits_.maxConnections = std::max<std::size_t>(limits_.maxConnections, 1);
    const auto parsed = ParseIpAddress(address, port);
    if (!parsed) {
        throw BindError(Failure("Cannot bind", address, port, EINVAL) + " (not an IP address)");
    }
    SocketAddress local = *parsed;
    auto fail = [&](const char* what) {
        const int error = errno;
        Close();
        throw BindError(Failure(what, address, port, error));
    };
    listener_ = ::socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("Cannot bind");
    // A restart must not wait for the previous run's connections to leave TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // IPv6 alone; IPv4 clients connect to the IPv4 listeners bound beside it.
    if (local.family() == AF_INET6) {
        ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(listener_, local.get(), local.length) != 0) fail("Cannot bind");
    if (::listen(listener_, kBacklog) != 0) fail("Cannot listen on");
    socklen_t length = sizeof local.storage;
    ::getsockname(listener_, local.get(), &length);
    port_ = local.port();

    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0) fail("Cannot serve");
    for (int fd : {listener_, timer_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) fail("Cannot serve");
    }
}

TcpService::~TcpService() { Close(); }

void TcpService::Close() {
    while (!byActivity_.empty()) CloseConnection(byActivity_.front());
    for (int* fd : {&listener_, &timer_, &epoll_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void TcpService::HandleReadable() {
    if (epoll_ < 0 || !zones_) return;
    batch_ = nullptr;
    std::array<epoll_event, kEventsPerCall> events{};
    const int ready = ::epoll_wait(epoll_, events.data(), kEventsPerCall, 0);
    bool pending = false;  // connections wait to be accepted
    // Everything is received before anything is answered: the zones are then read once for the
    // turn, after every byte it took in, so a change committed before a query arrived is in its
    // answer (as for a UDP batch), and a turn reads them once however many clients it serves.
    std::array<int, kEventsPerCall> toAnswer{};
    std::size_t answering = 0;
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        if (event.data.fd == listener_) {
            pending = true;
        } else if (event.data.fd == timer_) {
            std::uint64_t expirations = 0;
            (void)!::read(timer_, &expirations, sizeof expirations);
        } else if (HandleConnection(event.data.fd, event.events)) {
            toAnswer[answering++] = event.data.fd;
        }
    }
    for (std::size_t i = 0; i < answering; ++i) {
        const auto found = connections_.find(toAnswer[i]);
        if (found != connections_.end()) Pump(found->second);
    }
    EndQueriesBegun();
    // Accepted after this turn's events: a new connection may get the descriptor of one closed
    // while accepting (to make room), and must not be handed the events that were meant for it.
    if (pending) Accept();
    CloseIdleConnections();
    if (acceptPaused_ && Clock::now() >= acceptResume_) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener_;
        acceptPaused_ = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event) != 0;
    }
    ArmTimer();
}

std::size_t TcpService::UnansweredBytes() const {
    std::size_t bytes = 0;
    for (const auto& [fd, connection] : connections_) bytes += connection.input.size();
    return bytes;
}

void TcpService::Accept() {
    for (int i = 0; i < kAcceptsPerCall; ++i) {
        SocketAddress peer;
        peer.length = sizeof peer.storage;
        const int fd = ::accept4(listener_, peer.get(), &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!byActivity_.empty()) {
                    CloseConnection(byActivity_.front());
                    continue;
                }
                // Nothing to give back: rest, or the pending connection would wake us forever.
                epoll_event event{};
                event.data.fd = listener_;
                ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
                acceptPaused_ = true;
                acceptResume_ = Clock::now() + kAcceptRest;
            }
            return;  // EAGAIN: none left
        }
        if (connections_.size() >= limits_.maxConnections) CloseConnection(byActivity_.front());
        // Replies go out at once: a pipelining client must not wait for its own acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        Connection& connection = connections_[fd];
        connection.fd = fd;
        connection.peer = peer;
        connection.watched = EPOLLIN;
        connection.lastActive = Clock::now();
        connection.byActivity = byActivity_.insert(byActivity_.end(), fd);
        if (counters_) counters_->tcpAccepted.Add();
    }
}

bool TcpService::HandleConnection(int fd, std::uint32_t events) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return false;
    Connection& connection = found->second;
    if ((events & EPOLLERR) != 0) {
        CloseConnection(fd);
        return false;
    }
    if ((events & (EPOLLIN | EPOLLHUP)) != 0 && (connection.watched & EPOLLIN) != 0) {
        return Receive(connection);
    }
    return true;
}

bool TcpService::Receive(Connection& connection) {
    const std::size_t had = connection.input.size();
    connection.input.resize(had + kReadChunk);
    const ssize_t n = ::recv(connection.fd, connection.input.data() + had, kReadChunk, 0);
    connection.input.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
        Touch(connection);
    } else if (n == 0) {
        connection.peerDone = true;  // half-closed: its queries still get their replies
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        CloseConnection(connection.fd);
        return false;
    }
    return true;
}

void TcpService::Pump(Connection& connection) {
    // Answer and send until the replies wait for the client or no whole query is left. So a
    // whole query left always has replies waiting before it, and the client's reading of them
    // brings it its turn.
    for (;;) {
        if (!AnswerQueries(connection)) return;
        if (!Flush(connection)) return;
        if (connection.sent < connection.output.size() || !HoldsWholeMessage(connection.input)) {
            break;
        }
    }
    Settle(connection);
}

bool TcpService::AnswerQueries(Connection& connection) {
    wire::Reader in(connection.input);
    std::size_t consumed = 0;
    while (connection.output.size() - connection.sent < kOutputBacklog) {
        const std::uint16_t length = in.u16();
        const auto message = in.bytes(length);
        if (!in.ok()) break;  // the rest of a query is still on its way
        if (transfers_) {
            const Asked asked = WhatIsAsked(message);
            const bool handed = asked == Asked::Axfr || asked == Asked::Ixfr ||
                                (asked == Asked::Soa && transfers_->AnswersSoaQuery(message));
            if (handed && HandOver(connection, consumed)) return false;
            if (asked == Asked::Soa) NoteSoaQuery(connection, message);
        }
        consumed = in.position();
        const responder::ZoneSet& zones = BeginQueriesOnce();
        const std::span<std::uint8_t> reply(replyBuffer_);
        const std::size_t size = responder::BuildReply(message, zones,
                                                       reply.subspan(kLengthPrefix),
                                                       responder::Transport::Tcp);
        const auto answer = reply.subspan(kLengthPrefix, size);
        if (counters_) counters_->CountReply(responder::Transport::Tcp, answer);
        if (observer_) {
            observer_->Answered(responder::Transport::Tcp, *connection.peer.get(), message, answer);
        }
        if (size == 0) continue;  // a message that gets no reply, such as a response
        wire::Writer prefix(reply.first(kLengthPrefix));
        prefix.u16(static_cast<std::uint16_t>(size));
        connection.output.insert(connection.output.end(), reply.begin(),
                                 reply.begin() + static_cast<std::ptrdiff_t>(kLengthPrefix + size));
    }
    connection.input.erase(connection.input.begin(),
                           connection.input.begin() + static_cast<std::ptrdiff_t>(consumed));
    return true;
}

bool TcpService::HandOver(Connection& connection, std::size_t unanswered) {
    std::vector<std::uint8_t> unsent(
        connection.output.begin() + static_cast<std::ptrdiff_t>(connection.sent),
        connection.output.end());
    std::vector<std::uint8_t> rest(
        connection.input.begin() + static_cast<std::ptrdiff_t>(unanswered),
        connection.input.end());
    const int fd = connection.fd;
    if (!transfers_->AdoptConnection(fd, std::move(unsent), std::move(rest))) return false;
    ReleaseConnection(fd);
    return true;
}

void TcpService::NoteSoaQuery(const Connection& connection, std::span<const std::uint8_t> query) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(connection.fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        transfers_->NoteSoaQuery(query, reinterpret_cast<sockaddr*>(&peer), length);
    }
}

bool TcpService::Flush(Connection& connection) {
    auto& output = connection.output;
    while (connection.sent < output.size()) {
        const ssize_t n = ::send(connection.fd, output.data() + connection.sent,
                                 output.size() - connection.sent, MSG_NOSIGNAL);
        if (n > 0) {
            connection.sent += static_cast<std::size_t>(n);
            Touch(connection);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseConnection(connection.fd);
        return false;
    }
    if (connection.sent == output.size()) {
        output.clear();
        connection.sent = 0;
    } else if (connection.sent >= kCompactAfter) {
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(connection.sent));
        connection.sent = 0;
    }
    return true;
}

void TcpService::Settle(Connection& connection) {
    const std::size_t waiting = connection.output.size() - connection.sent;
    if (connection.peerDone && waiting == 0) {
        // Every whole query is answered and sent; what is left can never be completed.
        CloseConnection(connection.fd);
        return;
    }
    std::uint32_t wanted = 0;
    // Nothing more is read while whole queries wait for room in the backlog: a client that
    // sends faster than it reads would otherwise fill memory with its queries.
    if (!connection.peerDone && waiting < kOutputBacklog && !HoldsWholeMessage(connection.input)) {
        wanted |= EPOLLIN;
    }
    if (waiting > 0) wanted |= EPOLLOUT;
    if (wanted == connection.watched) return;
    epoll_event event{};
    event.events = wanted;
    event.data.fd = connection.fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event) != 0) {
        CloseConnection(connection.fd);
        return;
    }
    connection.watched = wanted;
}

void TcpService::Touch(Connection& connection) {
    connection.lastActive = Clock::now();
    byActivity_.splice(byActivity_.end(), byActivity_, connection.byActivity);
}

void TcpService::CloseConnection(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    byActivity_.erase(found->second.byActivity);
    connections_.erase(found);
    if (counters_) counters_->tcpClosed.Add();
}

void TcpService::ReleaseConnection(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    byActivity_.erase(found->second.byActivity);
    connections_.erase(found);
}

void TcpService::CloseIdleConnections() {
    const auto now = Clock::now();
    while (!byActivity_.empty()) {
        const int oldest = byActivity_.front();
        if (now - connections_.at(oldest).lastActive < limits_.idleTimeout) break;
        CloseConnection(oldest);
    }
}

void TcpService::ArmTimer() {
    std::optional<Clock::time_point> deadline;
    if (!byActivity_.empty()) {
        deadline = connections_.at(byActivity_.front()).lastActive + limits_.idleTimeout;
    }
    if (acceptPaused_) deadline = deadline ? std::min(*deadline, acceptResume_) : acceptResume_;
    itimerspec setting{};  // all zero: disarmed
    if (deadline) setting.it_value = ToTimespec(*deadline);
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &setting, nullptr);
}

const responder::ZoneSet& TcpService::BeginQueriesOnce() {
    if (!batch_) batch_ = &zones_->BeginBatch();
    return *batch_;
}

void TcpService::EndQueriesBegun() {
    if (!batch_) return;
    zones_->EndBatch();
    batch_ = nullptr;
}

}  // namespace corvane::service
