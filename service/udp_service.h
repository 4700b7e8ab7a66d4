// The UDP side of the DNS service: one socket bound to one IP address and port, answering every
// datagram with the responder. It runs on whatever event loop owns it (the daemon's poll loop,
// the window's Qt loop): the loop calls HandleReadable when the socket is readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "responder/reply.h"
#include "responder/zone_data.h"
#include "service/query_observer.h"
#include "service/socket_address.h"
#include "service/transfer_hook.h"

namespace corvane::metrics {
struct QueryCounters;
}

namespace corvane::service {

// The socket could not be made or bound; the text has the address, the port and the system's
// error text.
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest reply sent over UDP (to a client whose EDNS size allows it); the responder keeps
// each reply within what its client takes.
inline constexpr std::size_t kUdpReplyLimit = responder::kMaxUdpReply;

class UdpService {
public:
    // Binds to `address` (IPv4 or IPv6, see ParseIpAddress) and `port`; port 0 picks a free
    // one. Throws BindError. Bound to one address, the socket sends each reply from the address
    // its query came to, which is where a client expects it from.
    // Datagrams wait in the socket until Serve() names the zone data to answer from.
    UdpService(const std::string& address, std::uint16_t port);
    ~UdpService();
    UdpService(const UdpService&) = delete;
    UdpService& operator=(const UdpService&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& address() const { return address_; }
    // The address and port bound.
    [[nodiscard]] const SocketAddress& local() const { return local_; }

    void Serve(responder::ZoneSource& zones) { zones_ = &zones; }
    // Counts every datagram and its reply into `counters`, the block of the thread this service
    // runs on; none (the default) counts nothing.
    void CountInto(metrics::QueryCounters* counters) { counters_ = counters; }
    // Tells `observer` of every datagram and its reply; none (the default) tells no one.
    void ReportTo(QueryObserver* observer) { observer_ = observer; }
    // Hands IXFR datagrams to `transfers`, which answers them from this socket, and tells it of
    // SOA queries; none (the default) answers them all here.
    void HandTransfersTo(TransferHook* transfers) { transfers_ = transfers; }

    // Answers the datagrams waiting on the socket, in batches, and returns when none is left or
    // after a bounded number of batches, so that other events get their turn; the loop calls it
    // again while the socket stays readable. Errors of single datagrams are dropped silently.
    void HandleReadable();
    // Closes the socket; closing twice is harmless.
    void Close();

private:
    bool HandleBatch();
    // The datagram of `size` bytes received into `slot`, in one piece.
    std::span<const std::uint8_t> Datagram(std::size_t slot, std::size_t size);

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;
    SocketAddress local_;
    responder::ZoneSource* zones_ = nullptr;
    metrics::QueryCounters* counters_ = nullptr;
    QueryObserver* observer_ = nullptr;
    TransferHook* transfers_ = nullptr;
    std::unique_ptr<std::uint8_t[]> receiveSlots_;
    std::unique_ptr<std::uint8_t[]> receiveOverflow_;
    std::unique_ptr<std::uint8_t[]> largeDatagram_;
    std::unique_ptr<std::uint8_t[]> replyBuffers_;
};

}  // namespace corvane::service
