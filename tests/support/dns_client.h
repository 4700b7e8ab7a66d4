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
    // The port it is bound to, which no one else can take while it lives.
    [[nodiscard]] std::uint16_t port() const;

private:
    int fd_ = -1;
};

// A TCP connection to 127.0.0.1 carrying length-prefixed DNS messages.
class TcpClient {
public:
    // Connects, throwing when the connection is refused. A `receiveBuffer` other than 0 sets
    // the socket's receive buffer first, so that a client that does not read soon fills it; a
    // `maxSegment` other than 0 the largest segment, so that the server's buffers stay small
    // too, as over a network.
    explicit TcpClient(std::uint16_t port, int receiveBuffer = 0, int maxSegment = 0);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Sends bytes as they are, without a length prefix.
    void SendRaw(const Bytes& bytes);
    void Send(const Bytes& message) { SendRaw(Framed(message)); }
    // Sends what the socket takes now without waiting; 0 when it takes nothing.
    std::size_t SendSome(const std::uint8_t* data, std::size_t size);
    // Waits until the socket takes more, at most `limitSeconds`.
    void WaitWritable(int limitSeconds = 60);
    // Waits until the server's end has acknowledged every byte sent, so that they wait in its
    // receive queue, or until the connection ends; at most `limitSeconds`.
    void WaitAcknowledged(int limitSeconds = 60);
    // The next whole message, or none when the server closes or after `limitSeconds`.
    std::optional<Bytes> Receive(int limitSeconds = 10);
    // True once the server has closed the connection (end of stream or reset); false after
    // `limitSeconds`. Messages that arrive meanwhile are dropped.
    bool WaitForClose(int limitSeconds = 60);
    void ShutdownWrite();
    // Ends the connection with a reset, as when the client's host drops it.
    void Reset();

    static Bytes Framed(const Bytes& message);

    [[nodiscard]] int fd() const { return fd_; }

private:
    // Reads what has arrived into buffered_; false on end of stream, error or time-out.
    bool ReadSome(int limitMs);

    int fd_ = -1;
    Bytes buffered_;
};

// The query with header fields replaced: its flags word, its QDCOUNT, or the counts of the other
// sections (for records appended by hand).
Bytes WithFlags(Bytes query, std::uint16_t flags);
Bytes WithQdcount(Bytes query, std::uint16_t count);
Bytes WithCounts(Bytes query, std::uint16_t an, std::uint16_t ns, std::uint16_t ar);
// The datagram without its last `drop` bytes.
Bytes Cut(Bytes datagram, std::size_t drop);

// Whether this machine lets a program bind an address that is not its own
// (net.ipv4.ip_nonlocal_bind): then binding one does not fail.
bool NonLocalBindAllowed();

// A query with RD set: ID, flags 01 00, one question of the given name, type and class.
Bytes MakeQuery(std::uint16_t id, const std::string& dottedName, std::uint16_t qtype,
                std::uint16_t qclass = 1, std::uint16_t flags = 0x0100);

// A dotted name under `zone` whose wire form, terminating zero included, is `wireLength` bytes:
// labels of 63 bytes and one shorter label in front of the zone.
std::string NameOfWireLength(std::size_t wireLength, const std::string& zone = "example.com");

}  // namespace corvane::testing
