#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/hex.h"

namespace corvane::testing {

// A UDP socket on 127.0.0.1 that sends raw datagrams to a local port and reads the replies.
class UdpClient {
public:
    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    void Send(std::uint16_t port, const Bytes& datagram);
    // The next datagram that arrives, or none after `limitSeconds`. The limit only bounds a
    // failing test; passing tests never wait for it.
    std::optional<Bytes> Receive(int limitSeconds = 10);
    std::optional<Bytes> Exchange(std::uint16_t port, const Bytes& query) {
        Send(port, query);
        return Receive();
    }
    // For event loops that wait for the reply themselves.
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A query with RD set: ID, flags 01 00, one question of the given name, type and class.
Bytes MakeQuery(std::uint16_t id, const std::string& dottedName, std::uint16_t qtype,
                std::uint16_t qclass = 1, std::uint16_t flags = 0x0100);

// A dotted name under `zone` whose wire form, terminating zero included, is `wireLength` bytes:
// labels of 63 bytes and one shorter label in front of the zone.
std::string NameOfWireLength(std::size_t wireLength, const std::string& zone = "example.com");

}  // namespace corvane::testing
