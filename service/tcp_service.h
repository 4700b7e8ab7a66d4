// The TCP side of the DNS service (RFC 7766): a listening socket on the same address and port as
// the UDP one, and its connections. Each message goes with a two-byte length prefix; queries sent
// one after another on a connection are answered in their order.
//
// Everything is non-blocking and runs on the thread of whatever loop owns the service: the
// listener, the connections and the idle timer all sit in an epoll set of the service's own,
// whose descriptor fd() is readable whenever any of them has work. The loop watches that one
// descriptor (an epoll loop, or a QSocketNotifier of type Read in the window) and calls
// HandleReadable; no other timer or descriptor is needed.
//
// No client can hold the service up: each call does a bounded amount of work, a connection whose
// replies are not read stops being read once a bounded backlog of replies waits for it, an idle
// connection (nothing received or sent for the idle timeout) is closed, and when the connection
// limit is reached the connection idle the longest is closed to make room.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "responder/zone_data.h"
#include "service/query_observer.h"
#include "service/socket_address.h"
#include "service/transfer_hook.h"

namespace corvane::metrics {
struct QueryCounters;
}

namespace corvane::service {

struct TcpLimits {
    // Open connections at most; the one idle the longest is closed to admit another.
    std::size_t maxConnections = 100;
    // A connection with nothing received or sent for this long is closed.
    std::chrono::milliseconds idleTimeout{5000};
};

class TcpService {
public:
    // Listens on `address` (IPv4 or IPv6, see ParseIpAddress) and `port`; port 0 picks a free
    // one. Throws BindError (service/udp_service.h). Connections wait in the listener's backlog
    // until Serve() names the zone data to answer from.
    TcpService(const std::string& address, std::uint16_t port, TcpLimits limits = {});
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    // Readable whenever HandleReadable has something to do.
    [[nodiscard]] int fd() const { return epoll_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& address() const { return address_; }

    void Serve(responder::ZoneSource& zones) { zones_ = &zones; }
    // Counts every message and its reply, and the connections, into `counters`, the block of
    // the thread this service runs on; none (the default) counts nothing.
    void CountInto(metrics::QueryCounters* counters) { counters_ = counters; }
    // Tells `observer` of every message and its reply; none (the default) tells no one.
    void ReportTo(QueryObserver* observer) { observer_ = observer; }
    // Hands each connection whose next message asks for a zone transfer to `transfers`, and
    // tells it of SOA queries; none (the default) answers them all here.
    void HandTransfersTo(TransferHook* transfers) { transfers_ = transfers; }

    // The bytes of queries received and not yet answered, over all connections. A connection is
    // read only when no whole query of it waits, so it holds at most one read (16 KiB) beyond a
    // query not yet whole.
    [[nodiscard]] std::size_t UnansweredBytes() const;

    // Accepts connections, reads queries, writes replies and closes idle connections, a bounded
    // amount of each; the loop calls it again while fd() stays readable.
    void HandleReadable();
    // Closes the listener and every connection; closing twice is harmless.
    void Close();

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd = -1;
        SocketAddress peer;
        std::vector<std::uint8_t> input;   // received, not yet answered
        std::vector<std::uint8_t> output;  // replies with their prefixes, not yet sent
        std::size_t sent = 0;              // bytes of `output` already sent
        Clock::time_point lastActive;
        std::list<int>::iterator byActivity;
        bool peerDone = false;  // the client has sent all it will
        std::uint32_t watched = 0;  // epoll events asked for
    };

    void Accept();
    // Closes the connection on an error, else receives what it sent; true when it stays open, to
    // be answered (Pump) once the turn has received from every connection.
    bool HandleConnection(int fd, std::uint32_t events);
    // Reads what has arrived; false when the connection failed and was closed.
    bool Receive(Connection& connection);
    void Pump(Connection& connection);
    // Answers the whole queries received, until the backlog of replies is full. False when the
    // connection was handed to the transfers (and is gone from here).
    bool AnswerQueries(Connection& connection);
    // Hands the connection over with what it holds from `unanswered` on; false when not taken.
    bool HandOver(Connection& connection, std::size_t unanswered);
    void NoteSoaQuery(const Connection& connection, std::span<const std::uint8_t> query);
    // Sends what it can; false when the connection failed and was closed.
    bool Flush(Connection& connection);
    // Closes the connection when it is done, else asks epoll for the events it now needs.
    void Settle(Connection& connection);
    void Touch(Connection& connection);
    void CloseConnection(int fd);
    // Forgets the connection without closing its descriptor.
    void ReleaseConnection(int fd);
    void CloseIdleConnections();
    void ArmTimer();
    // The queries answered in one call read the zones once, after its receives, as a UDP batch
    // does; the batch ends with the call.
    const responder::ZoneSet& BeginQueriesOnce();
    void EndQueriesBegun();

    int listener_ = -1;
    int epoll_ = -1;
    int timer_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;
    TcpLimits limits_;
    responder::ZoneSource* zones_ = nullptr;
    metrics::QueryCounters* counters_ = nullptr;
    QueryObserver* observer_ = nullptr;
    TransferHook* transfers_ = nullptr;
    std::unordered_map<int, Connection> connections_;
    std::list<int> byActivity_;  // connection descriptors, the one idle the longest first
    bool acceptPaused_ = false;  // out of descriptors: the listener waits for the timer
    Clock::time_point acceptResume_;
    const responder::ZoneSet* batch_ = nullptr;  // the zones of the call's queries, once asked for
    std::vector<std::uint8_t> replyBuffer_;
};

}  // namespace corvane::service
