#include "tests/support/dns_client.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace corvane::testing {

UdpClient::UdpClient() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind failed");
    }
}

UdpClient::~UdpClient() { close(fd_); }

std::uint16_t UdpClient::port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return ntohs(local.sin_port);
}

namespace {

void SetU16(Bytes& message, std::size_t offset, std::uint16_t value) {
    message.at(offset) = static_cast<std::uint8_t>(value >> 8);
    message.at(offset + 1) = static_cast<std::uint8_t>(value);
}

}  // namespace

Bytes WithFlags(Bytes query, std::uint16_t flags) {
    SetU16(query, 2, flags);
    return query;
}

Bytes WithQdcount(Bytes query, std::uint16_t count) {
    SetU16(query, 4, count);
    return query;
}

Bytes WithCounts(Bytes query, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
    SetU16(query, 6, an);
    SetU16(query, 8, ns);
    SetU16(query, 10, ar);
    return query;
}

Bytes Cut(Bytes datagram, std::size_t drop) {
    datagram.resize(datagram.size() - drop);
    return datagram;
}

bool NonLocalBindAllowed() {
    std::ifstream setting("/proc/sys/net/ipv4/ip_nonlocal_bind");
    int allowed = 0;
    return setting >> allowed && allowed != 0;
}

void UdpClient::Send(std::uint16_t port, const Bytes& datagram) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               sizeof peer) < 0) {
        throw std::runtime_error("sendto failed");
    }
}

std::optional<Bytes> UdpClient::Receive(int limitSeconds) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, limitSeconds * 1000) <= 0) return std::nullopt;
    Bytes buffer(65536);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

TcpClient::TcpClient(std::uint16_t port, int receiveBuffer, int maxSegment)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receiveBuffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (maxSegment > 0) setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &maxSegment, sizeof maxSegment);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        close(fd_);
        throw std::runtime_error("connect failed");
    }
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) close(fd_);
}

void TcpClient::SendRaw(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::size_t TcpClient::SendSome(const std::uint8_t* data, std::size_t size) {
    const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    throw std::runtime_error("send failed");
}

void TcpClient::WaitWritable(int limitSeconds) {
    pollfd fd{fd_, POLLOUT, 0};
    poll(&fd, 1, limitSeconds * 1000);
}

void TcpClient::WaitAcknowledged(int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int unacknowledged = 0;
    while (ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        // A connection the server has reset acknowledges nothing more.
        pollfd ended{fd_, 0, 0};
        poll(&ended, 1, 1);
        if ((ended.revents & (POLLERR | POLLHUP)) != 0) return;
    }
}

bool TcpClient::ReadSome(int limitMs) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, limitMs) <= 0) return false;
    std::uint8_t chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.insert(buffered_.end(), chunk, chunk + n);
    return true;
}

std::optional<Bytes> TcpClient::Receive(int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        if (buffered_.size() >= 2) {
            const std::size_t length = std::size_t{buffered_[0]} << 8 | buffered_[1];
            if (buffered_.size() >= 2 + length) {
                Bytes message(buffered_.begin() + 2,
                              buffered_.begin() + static_cast<std::ptrdiff_t>(2 + length));
                buffered_.erase(buffered_.begin(),
                                buffered_.begin() + static_cast<std::ptrdiff_t>(2 + length));
                return message;
            }
        }
        // With no time left, one more look without waiting: a limit of 0 polls once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!ReadSome(static_cast<int>(std::max<long long>(left.count(), 0)))) return std::nullopt;
    }
}

bool TcpClient::WaitForClose(int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{fd_, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) continue;
        std::uint8_t chunk[4096];
        if (recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
    }
    return false;
}

void TcpClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

void TcpClient::Reset() {
    const linger now{.l_onoff = 1, .l_linger = 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd_);
    fd_ = -1;
}

Bytes TcpClient::Framed(const Bytes& message) {
    Bytes framed(2 + message.size());
    framed[0] = static_cast<std::uint8_t>(message.size() >> 8);
    framed[1] = static_cast<std::uint8_t>(message.size());
    std::copy(message.begin(), message.end(), framed.begin() + 2);
    return framed;
}

Bytes MakeQuery(std::uint16_t id, const std::string& dottedName, std::uint16_t qtype,
                std::uint16_t qclass, std::uint16_t flags) {
    Bytes q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags),
               0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start < dottedName.size()) {
        std::size_t dot = dottedName.find('.', start);
        if (dot == std::string::npos) dot = dottedName.size();
        q.push_back(static_cast<std::uint8_t>(dot - start));
        q.insert(q.end(), dottedName.begin() + static_cast<std::ptrdiff_t>(start),
                 dottedName.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    q.push_back(0);
    for (std::uint16_t v : {qtype, qclass}) {
        q.push_back(static_cast<std::uint8_t>(v >> 8));
        q.push_back(static_cast<std::uint8_t>(v));
    }
    return q;
}

std::string NameOfWireLength(std::size_t wireLength, const std::string& zone) {
    // Wire form: one length byte per label plus the terminating zero, that is two more bytes
    // than the dotted form.
    const std::size_t dotted = wireLength - 2;
    std::string name = zone;
    while (name.size() + 1 < dotted) {
        const std::size_t label = std::min<std::size_t>(63, dotted - name.size() - 1);
        name = std::string(label, 'a') + "." + name;
    }
    if (name.size() != dotted) throw std::invalid_argument("no name of that wire length");
    return name;
}

}  // namespace corvane::testing
