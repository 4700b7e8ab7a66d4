#include "tests/support/dns_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
