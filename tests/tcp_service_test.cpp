// The TCP service on loopback, beside the UDP one, run by an event loop on a thread of its own as
// corvaned runs them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "responder/reply.h"
#include "service/bind.h"
#include "service/event_loop.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::MakeQuery;
using testing::TcpClient;
using testing::UdpClient;

testing::MemoryZones Zones() {
    return testing::MemoryZones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"},
                                                  {1, "host.example.com", "192.0.2.10"}}}});
}

// UDP and TCP bound to one port and served by an event loop on a thread until destroyed.
class RunningService {
public:
    explicit RunningService(service::TcpLimits limits = {}) : zones_(Zones()) {
        service::BindService("127.0.0.1", 0, udp_, tcp_, limits);
        udp_->Serve(source_);
        tcp_->Serve(source_);
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] {
            service::EventLoop loop;
            loop.Add(udp_->fd(), [&] { udp_->HandleReadable(); });
            loop.Add(tcp_->fd(), [&] { tcp_->HandleReadable(); });
            loop.Add(stop_, [&] { loop.Stop(); });
            loop.Run();
        });
    }
    ~RunningService() {
        const std::uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        close(stop_);
    }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    [[nodiscard]] std::uint16_t port() const { return udp_->port(); }

private:
    testing::MemoryZones zones_;
    testing::LookupZoneSet source_{zones_};
    std::optional<service::UdpService> udp_;
    std::optional<service::TcpService> tcp_;
    int stop_ = -1;
    std::thread thread_;
};

// The reply the responder itself gives over TCP.
Bytes Expected(const Bytes& query) {
    auto zones = Zones();
    return testing::Reply(query, zones, responder::Transport::Tcp);
}

std::uint16_t IdOf(const Bytes& message) {
    return static_cast<std::uint16_t>(message.at(0) << 8 | message.at(1));
}

bool UdpAnswers(std::uint16_t port, std::uint16_t id) {
    UdpClient udp;
    const auto reply = udp.Exchange(port, MakeQuery(id, "host.example.com", 1));
    if (!reply || IdOf(*reply) != id) return false;
    const auto decoded = Decode(*reply);
    return decoded && decoded->answer.size() == 1;
}

TEST(TcpService, BindsTheSamePortAsUdp) {
    std::optional<service::UdpService> udp;
    std::optional<service::TcpService> tcp;
    service::BindService("127.0.0.1", 0, udp, tcp);
    EXPECT_NE(udp->port(), 0);
    EXPECT_EQ(tcp->port(), udp->port());
    // The port is now taken for both: binding it again fails with a clear reason.
    std::optional<service::UdpService> udp2;
    std::optional<service::TcpService> tcp2;
    EXPECT_THROW(service::BindService("127.0.0.1", udp->port(), udp2, tcp2), service::BindError);
    udp.reset();  // UDP free, TCP still taken
    try {
        service::BindService("127.0.0.1", tcp->port(), udp2, tcp2);
        ADD_FAILURE() << "bound a taken TCP port";
    } catch (const service::BindError& error) {
        EXPECT_NE(std::string(error.what()).find("TCP port"), std::string::npos) << error.what();
        EXPECT_FALSE(udp2.has_value());
    }
}

TEST(TcpService, AnswersPipelinedQueriesInTheirOrder) {
    RunningService service;
    TcpClient client(service.port());
    const std::vector<Bytes> queries = {
        MakeQuery(1, "host.example.com", 1),
        MakeQuery(2, "example.com", 15),
        testing::WithOpt(MakeQuery(3, "example.com", 6), 512),
        MakeQuery(4, "example.com", 2),
        MakeQuery(5, "example.org", 1),
    };
    // All in one write, with a response (QR set) and an empty message between, which get none.
    Bytes stream;
    for (const auto& q : queries) {
        const Bytes framed = TcpClient::Framed(q);
        stream.insert(stream.end(), framed.begin(), framed.end());
        if (IdOf(q) == 2) {
            const Bytes response = TcpClient::Framed(MakeQuery(9, "example.com", 1, 1, 0x8000));
            stream.insert(stream.end(), response.begin(), response.end());
            stream.insert(stream.end(), {0, 0});
        }
    }
    client.SendRaw(stream);
    for (const auto& q : queries) {
        const auto reply = client.Receive();
        ASSERT_TRUE(reply) << "reply " << IdOf(q);
        EXPECT_EQ(*reply, Expected(q)) << "reply " << IdOf(q);
    }
    // A query that arrives one byte at a time is answered once whole.
    const Bytes last = TcpClient::Framed(MakeQuery(6, "host.example.com", 1));
    for (std::uint8_t byte : last) client.SendRaw({byte});
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(IdOf(*reply), 6);
}

TEST(TcpService, AClientThatHalfClosesGetsItsRepliesAndThenTheEnd) {
    RunningService service;
    TcpClient client(service.port());
    client.Send(MakeQuery(1, "host.example.com", 1));
    client.Send(MakeQuery(2, "host.example.com", 15));
    client.SendRaw({0, 40, 1, 2});  // the start of a query that never comes whole
    client.ShutdownWrite();
    for (int id : {1, 2}) {
        const auto reply = client.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(IdOf(*reply), id);
    }
    EXPECT_TRUE(client.WaitForClose());

    // Replies still waiting to be sent when the end arrives are sent all the same: a client
    // that pipelines, half-closes and reads slowly gets every one, in order.
    TcpClient slow(service.port(), 4096, 536);
    Bytes queries;
    constexpr std::uint16_t kQueries = 3000;
    for (std::uint16_t id = 1; id <= kQueries; ++id) {
        const Bytes framed = TcpClient::Framed(MakeQuery(id, "host.example.com", 1));
        queries.insert(queries.end(), framed.begin(), framed.end());
    }
    std::uint16_t received = 0;
    auto take = [&] {
        const auto reply = slow.Receive();
        ASSERT_TRUE(reply) << "after " << received << " replies";
        ASSERT_EQ(IdOf(*reply), ++received);
    };
    for (std::size_t sent = 0; sent < queries.size();) {
        const std::size_t n = slow.SendSome(queries.data() + sent, queries.size() - sent);
        sent += n;
        if (n == 0) take();  // the client reads only while the server makes it wait
        if (HasFatalFailure()) return;
    }
    slow.ShutdownWrite();
    while (received < kQueries && !HasFatalFailure()) take();
    EXPECT_TRUE(slow.WaitForClose());
}

TEST(TcpService, ClosesConnectionsThatGoQuiet) {
    RunningService service({.maxConnections = 100, .idleTimeout = std::chrono::milliseconds(200)});
    TcpClient halfPrefix(service.port());
    halfPrefix.SendRaw({0});  // half a length prefix, then silence
    TcpClient halfQuery(service.port());
    halfQuery.SendRaw({0, 29, 0, 1, 1});
    TcpClient silent(service.port());
    TcpClient answered(service.port());
    answered.Send(MakeQuery(1, "host.example.com", 1));
    ASSERT_TRUE(answered.Receive());
    for (TcpClient* client : {&halfPrefix, &halfQuery, &silent, &answered}) {
        EXPECT_TRUE(client->WaitForClose());
    }
    EXPECT_TRUE(UdpAnswers(service.port(), 7));
}

TEST(TcpService, AFloodBeyondTheLimitClosesTheOldestWhileUdpKeepsAnswering) {
    constexpr std::size_t kLimit = 8;
    constexpr std::size_t kFlood = 40;
    RunningService service({.maxConnections = kLimit, .idleTimeout = std::chrono::hours(1)});
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (std::size_t i = 0; i < kFlood; ++i) {
        clients.push_back(std::make_unique<TcpClient>(service.port()));
        EXPECT_TRUE(UdpAnswers(service.port(), static_cast<std::uint16_t>(i))) << i;
    }
    for (std::size_t i = 0; i < kFlood - kLimit; ++i) {
        EXPECT_TRUE(clients[i]->WaitForClose()) << "connection " << i << " was kept";
    }
    for (std::size_t i = kFlood - kLimit; i < kFlood; ++i) {
        clients[i]->Send(MakeQuery(static_cast<std::uint16_t>(i), "host.example.com", 1));
        const auto reply = clients[i]->Receive();
        ASSERT_TRUE(reply) << "connection " << i;
        EXPECT_EQ(IdOf(*reply), i);
    }
}

TEST(TcpService, AtTheLimitTheConnectionIdleTheLongestMakesRoom) {
    constexpr std::size_t kLimit = 4;
    RunningService service({.maxConnections = kLimit, .idleTimeout = std::chrono::hours(1)});
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (std::size_t i = 0; i < kLimit; ++i) {
        clients.push_back(std::make_unique<TcpClient>(service.port()));
        // A round trip each, so that the service has accepted them and seen them active in this
        // order, whatever turns their connections arrived in.
        clients[i]->Send(MakeQuery(static_cast<std::uint16_t>(10 + i), "host.example.com", 1));
        ASSERT_TRUE(clients[i]->Receive());
    }
    // The oldest becomes the most recently active; the second oldest is now idle the longest.
    clients[0]->Send(MakeQuery(1, "host.example.com", 1));
    ASSERT_TRUE(clients[0]->Receive());
    TcpClient newcomer(service.port());
    EXPECT_TRUE(clients[1]->WaitForClose());
    for (TcpClient* client : {clients[0].get(), &newcomer}) {
        client->Send(MakeQuery(2, "host.example.com", 1));
        EXPECT_TRUE(client->Receive());
    }
}

TEST(TcpService, AClientThatDoesNotReadStallsNoOne) {
    // About 7 MB of queries for 10 MB of replies: more than the socket buffers hold, so the
    // service holds replies back, stops reading this client and writes in parts.
    constexpr int kQueries = 200000;
    RunningService service;
    TcpClient slow(service.port(), 4096);
    Bytes stream;
    for (int i = 0; i < kQueries; ++i) {
        const Bytes framed =
            TcpClient::Framed(MakeQuery(static_cast<std::uint16_t>(i), "host.example.com", 1));
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    std::atomic<bool> held{false};  // the service took no more for a moment, or took it all
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < stream.size();) {
            const std::size_t n = slow.SendSome(stream.data() + sent, stream.size() - sent);
            sent += n;
            if (n == 0) {
                held = true;
                slow.WaitWritable();
            }
        }
        held = true;
    });
    for (int i = 0; i < 6000 && !held; ++i) usleep(10000);  // a bound, not a pause
    TcpClient other(service.port());
    for (std::uint16_t id = 1; id <= 50; ++id) {
        other.Send(MakeQuery(id, "example.com", 15));
        const auto reply = other.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(IdOf(*reply), id);
        EXPECT_TRUE(UdpAnswers(service.port(), id));
    }
    // Every reply comes, in order, once the client reads.
    for (int i = 0; i < kQueries; ++i) {
        const auto reply = slow.Receive(60);
        ASSERT_TRUE(reply) << "reply " << i;
        ASSERT_EQ(IdOf(*reply), static_cast<std::uint16_t>(i));
    }
    writer.join();
}

// The test zones' lookups, for a test to watch or change some of them.
class ForwardedZones : public testing::ZoneLookup {
public:
    responder::Lookup ZoneExists(std::string_view key) override { return zones.ZoneExists(key); }
    responder::Lookup LookupAddress(std::string_view key, std::string_view name,
                                    std::string& ip) override {
        return zones.LookupAddress(key, name, ip);
    }
    responder::Lookup LookupExactAddress(std::string_view key, std::string_view name,
                                         std::string& ip) override {
        return zones.LookupExactAddress(key, name, ip);
    }
    responder::Lookup LookupOwnRows(std::string_view key,
                                    std::vector<testing::OwnRow>& rows) override {
        return zones.LookupOwnRows(key, rows);
    }
    responder::Lookup LookupMailExchanger(std::string_view key, std::string& exchanger,
                                          std::string& preference) override {
        return zones.LookupMailExchanger(key, exchanger, preference);
    }
    responder::Lookup LookupApex(std::string_view key, testing::ZoneApex& apex) override {
        return zones.LookupApex(key, apex);
    }

    testing::MemoryZones zones = Zones();
};

// The zones' lookups, with a count of the batches of queries begun and not yet ended.
class CountedBatches final : public ForwardedZones {
public:
    void BeginQueries() override { ++open; }
    void EndQueries() override { --open; }
    responder::Lookup LookupAddress(std::string_view key, std::string_view name,
                                    std::string& ip) override {
        EXPECT_EQ(open, 1) << "a lookup outside a batch";
        return ForwardedZones::LookupAddress(key, name, ip);
    }
    responder::Lookup LookupExactAddress(std::string_view key, std::string_view name,
                                         std::string& ip) override {
        EXPECT_EQ(open, 1) << "a lookup outside a batch";
        return ForwardedZones::LookupExactAddress(key, name, ip);
    }

    int open = 0;
};

// Like a UDP batch, the queries answered in one turn of the service read the zones between one
// BeginQueries and its EndQueries, so the database holds no snapshot once they are answered.
TEST(TcpService, EndsEachBatchOfQueriesItBegins) {
    CountedBatches zones;
    testing::LookupZoneSet source(zones);
    std::optional<service::UdpService> udp;
    std::optional<service::TcpService> tcp;
    service::BindService("127.0.0.1", 0, udp, tcp);
    tcp->Serve(source);
    TcpClient client(tcp->port());
    for (std::uint16_t id = 1; id <= 3; ++id) {
        client.Send(MakeQuery(id, "host.example.com", 1));
        std::optional<Bytes> reply;
        // A turn once the service has something to do; the waits only bound a failing test.
        for (int turn = 0; turn < 20 && !reply; ++turn) {
            pollfd ready{.fd = tcp->fd(), .events = POLLIN, .revents = 0};
            ::poll(&ready, 1, 10000);
            tcp->HandleReadable();
            EXPECT_EQ(zones.open, 0) << "turn " << turn << " of query " << id;
            reply = client.Receive(1);
        }
        ASSERT_TRUE(reply) << "query " << id;
        EXPECT_EQ(IdOf(*reply), id);
    }
}

// Turns the service until `client` has a reply, at most `turns` times; none when it gets none.
// The waits only bound a failing test.
std::optional<Bytes> ServeUntilReply(service::TcpService& tcp, TcpClient& client, int turns = 20) {
    std::optional<Bytes> reply = client.Receive(0);
    while (!reply && turns > 0) {
        // Waits for the service to have work or for bytes to reach the client, whichever comes
        // first: on a busy machine the loopback may deliver a reply after the send returned.
        // Bytes that arrive are read at once; only the service's turns are counted.
        std::array<pollfd, 2> ready = {pollfd{.fd = tcp.fd(), .events = POLLIN, .revents = 0},
                                       pollfd{.fd = client.fd(), .events = POLLIN, .revents = 0}};
        const int events = ::poll(ready.data(), ready.size(), 10000);
        if (events <= 0 || ready[0].revents != 0) {
            tcp.HandleReadable();
            --turns;
        }
        reply = client.Receive(0);
    }
    return reply;
}

void SendAcknowledged(TcpClient& client, std::uint16_t id) {
    client.Send(MakeQuery(id, "host.example.com", 1));
    client.WaitAcknowledged();
}

// Zones read afresh at each BeginQueries, as the zone index reads a changed file: each address
// answer names the read it came from (192.0.2.N for the Nth), and `onNextRead` runs once, right
// after the next read.
class NumberedReads final : public ForwardedZones {
public:
    void BeginQueries() override {
        ++reads;
        if (onNextRead) std::exchange(onNextRead, {})();
    }
    responder::Lookup LookupAddress(std::string_view key, std::string_view name,
                                    std::string& ip) override {
        const auto found = ForwardedZones::LookupAddress(key, name, ip);
        ip = "192.0.2." + std::to_string(reads);
        return found;
    }
    responder::Lookup LookupExactAddress(std::string_view key, std::string_view name,
                                         std::string& ip) override {
        const auto found = ForwardedZones::LookupExactAddress(key, name, ip);
        ip = "192.0.2." + std::to_string(reads);
        return found;
    }

    int reads = 0;
    std::function<void()> onNextRead;
};

// The TCP service over NumberedReads, turned by the test itself (HandleReadable), one turn at a
// time.
struct HandTurnedService {
    explicit HandTurnedService(service::TcpLimits limits = {}) {
        service::BindService("127.0.0.1", 0, udp, tcp, limits);
        tcp->Serve(source);
    }

    NumberedReads zones;
    testing::LookupZoneSet source{zones};
    std::optional<service::UdpService> udp;
    std::optional<service::TcpService> tcp;
};

// A query that reaches a connection after the service has read the zones for its turn (another
// process may have committed a change in between) is answered from a later read, whichever
// connection it comes on.
TEST(TcpService, AQueryReceivedAfterTheZonesWereReadIsAnsweredFromALaterRead) {
    HandTurnedService served;
    auto& zones = served.zones;
    auto& tcp = served.tcp;
    TcpClient clients[2] = {TcpClient(tcp->port()), TcpClient(tcp->port())};
    for (std::uint16_t id = 1; id <= 2; ++id) {  // both connections accepted and answered once
        SendAcknowledged(clients[id - 1], id);
        ASSERT_TRUE(ServeUntilReply(*tcp, clients[id - 1]));
    }

    // One turn finds a query waiting on each connection. Right after the zones are read to
    // answer them, each client sends one more, which must not be answered from that read.
    SendAcknowledged(clients[0], 3);
    SendAcknowledged(clients[1], 4);
    int lateRead = 0;
    zones.onNextRead = [&] {
        lateRead = zones.reads;
        SendAcknowledged(clients[0], 5);
        SendAcknowledged(clients[1], 6);
    };
    std::map<int, std::string> answered;  // query ID -> address
    for (TcpClient& client : clients) {
        for (int i = 0; i < 2; ++i) {
            const auto reply = ServeUntilReply(*tcp, client);
            ASSERT_TRUE(reply);
            answered[IdOf(*reply)] = testing::AnsweredAddress(*reply);
        }
    }
    ASSERT_EQ(answered.size(), 4u);
    const std::string early = "192.0.2." + std::to_string(lateRead);
    EXPECT_NE(answered[5], early);
    EXPECT_NE(answered[6], early);
}

// One turn reads the zones once, after receiving from every connection, however many it serves:
// a read may cost a whole reading of the file when it has changed.
TEST(TcpService, ATurnReadsTheZonesOnceForAllItsConnections) {
    HandTurnedService served;
    auto& zones = served.zones;
    auto& tcp = served.tcp;
    TcpClient clients[3] = {TcpClient(tcp->port()), TcpClient(tcp->port()),
                            TcpClient(tcp->port())};
    for (TcpClient& client : clients) {  // all accepted and answered once
        SendAcknowledged(client, 1);
        ASSERT_TRUE(ServeUntilReply(*tcp, client));
    }
    for (TcpClient& client : clients) SendAcknowledged(client, 2);
    const int before = zones.reads;
    tcp->HandleReadable();
    EXPECT_EQ(zones.reads, before + 1);
    for (TcpClient& client : clients) {
        const auto reply = client.Receive(10);
        ASSERT_TRUE(reply);
        EXPECT_EQ(testing::AnsweredAddress(*reply), "192.0.2." + std::to_string(before + 1));
    }
}

// A connection accepted in a turn that also reports an error on another connection is served,
// even when accepting (and closing the oldest to make room) hands it that connection's
// descriptor.
TEST(TcpService, ANewConnectionIsNotClosedForTheErrorOfTheOneItReplaces) {
    HandTurnedService served({.maxConnections = 2});
    auto& tcp = served.tcp;
    TcpClient oldest(tcp->port());
    TcpClient older(tcp->port());
    SendAcknowledged(oldest, 1);
    ASSERT_TRUE(ServeUntilReply(*tcp, oldest));
    SendAcknowledged(older, 2);
    ASSERT_TRUE(ServeUntilReply(*tcp, older));
    tcp->HandleReadable();  // nothing left to do: no event carries over to the next turn

    // Two clients connect, then the oldest one's host resets it: one turn sees both.
    TcpClient first(tcp->port());
    TcpClient second(tcp->port());
    oldest.Reset();
    tcp->HandleReadable();
    for (TcpClient* client : {&first, &second}) {
        SendAcknowledged(*client, 3);
        EXPECT_TRUE(ServeUntilReply(*tcp, *client, 3));
    }
}

// A client that keeps sending queries while it reads its replies slowly gets them all in order,
// and the service holds no more of its queries than one read: the rest waits in the kernel
// until there is room for their replies.
TEST(TcpService, AClientThatSendsFasterThanItReadsIsReadNoFurtherThanItIsAnswered) {
    HandTurnedService served;
    auto& tcp = served.tcp;
    // Small buffers, so that the replies soon wait for the client.
    TcpClient client(tcp->port(), 4096, 536);
    SendAcknowledged(client, 0);
    ASSERT_TRUE(ServeUntilReply(*tcp, client));

    Bytes queries;  // a round of pipelined queries, sent over and over
    for (std::uint16_t id = 1; id <= 1000; ++id) {
        const Bytes framed = TcpClient::Framed(MakeQuery(id, "host.example.com", 1));
        queries.insert(queries.end(), framed.begin(), framed.end());
    }
    const std::size_t querySize = queries.size() / 1000;
    std::size_t sent = 0;  // bytes, all rounds together
    std::size_t most = 0;
    std::size_t replies = 0;
    auto take = [&](const std::optional<Bytes>& reply) {
        ASSERT_TRUE(reply) << "reply " << replies << " did not come";
        ASSERT_EQ(IdOf(*reply), replies % 1000 + 1);
        ++replies;
    };
    for (int turn = 0; turn < 5000; ++turn) {
        const std::size_t at = sent % queries.size();
        sent += client.SendSome(queries.data() + at, queries.size() - at);
        tcp->HandleReadable();
        most = std::max(most, tcp->UnansweredBytes());
        for (int read = 0; read < 20; ++read) {  // a few replies a turn
            const auto reply = client.Receive(0);
            if (!reply) break;
            take(reply);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_LE(most, 16 * 1024 + querySize);
    // The query cut short is sent whole, then every query gets its reply.
    std::size_t at = sent % queries.size();
    std::size_t rest = (querySize - at % querySize) % querySize;
    for (int step = 0; step < 1000000 && (rest > 0 || replies < sent / querySize); ++step) {
        const std::size_t n = client.SendSome(queries.data() + at, rest);
        at += n;
        rest -= n;
        sent += n;
        if (replies < sent / querySize) {
            take(ServeUntilReply(*tcp, client, 3));
            if (HasFatalFailure()) return;
        } else {
            tcp->HandleReadable();  // reads what came, so that the rest fits
        }
    }
    EXPECT_EQ(replies, sent / querySize);
    EXPECT_EQ(rest, 0u);
}

}  // namespace
}  // namespace corvane
