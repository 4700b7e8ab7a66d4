// corvaned as a primary to kdig and dig: AXFR and IXFR, over TCP and (IXFR) UDP, with and
// without TSIG, in many messages for a large zone, refused for an address, key or zone not
// allowed; and the bad requests of the list, each with the answer its RFC gives, while UDP keeps
// being answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite.h"
#include "store/transfer_tables.h"
#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/peer_servers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tsig/key.h"
#include "tsig/message.h"
#include "tsig/tsig.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::CommandResult;
using testing::Primary;
using testing::RunCommand;

constexpr std::uint16_t kAxfr = 252;
constexpr std::uint16_t kIxfr = 251;
constexpr std::uint16_t kSoa = 6;

// What kdig or dig says it received of a transfer.
struct Received {
    int exitCode = -1;
    std::size_t messages = 0;
    std::size_t records = 0;
    std::string status;  // the RCODE of a refusal, as the tool names it
    std::string text;
};

Received Transfer(const std::string& tool, std::uint16_t port, const std::string& zone,
                  const std::string& type, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {tool, "@127.0.0.1", "-p", std::to_string(port), zone, type};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const CommandResult result = RunCommand(argv);
    Received received;
    received.exitCode = result.exitCode;
    received.text = result.out + result.err;
    // kdig: ";; Received 338 B (1 messages, 11 records)"; dig: ";; XFR size: 11 records
    // (messages 1, bytes 338)". (No std::regex: GCC 12 warns inside it under the sanitizers.)
    const std::string& text = received.text;
    unsigned long first = 0;
    unsigned long second = 0;
    for (std::size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        if (std::sscanf(text.c_str() + at, "(%lu messages, %lu records)", &first, &second) == 2) {
            received.messages = first;
            received.records = second;
        }
    }
    if (const auto at = text.find("XFR size: ");
        at != std::string::npos &&
        std::sscanf(text.c_str() + at, "XFR size: %lu records (messages %lu", &first, &second) ==
            2) {
        received.records = first;
        received.messages = second;
    }
    if (const auto at = text.find("error '"); at != std::string::npos) {
        received.status = text.substr(at + 7, text.find('\'', at + 7) - at - 7);
    } else if (text.find("Transfer failed.") != std::string::npos) {
        received.status = "failed";
    }
    return received;
}

class Transfers : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_ / "data.mdb";
        store::ZoneDatabase::Create(file_);
        db_ = std::make_unique<store::ZoneDatabase>(file_);
        com_ = db_->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db_->AddRecord(com_, {1, "www.example.com", "192.0.2.2", {}});
        db_->AddRecord(com_, {28, "v6.example.com", "2001:db8::1", {}});
        org_ = db_->AddZone("example.org", "ns.example.org", "198.51.100.1");
        secret_ = tsig::GenerateSecret(tsig::Algorithm::HmacSha256);
        store::SaveTsigKey(db_->connection(), {"org-key", "hmac-sha256", secret_});
        otherSecret_ = tsig::GenerateSecret(tsig::Algorithm::HmacSha512);
        store::SaveTsigKey(db_->connection(), {"other-key", "hmac-sha512", otherSecret_});
        // 127.0.0.1 takes example.com unsigned, example.org signed with org-key.
        store::SecondaryRow com;
        com.address = "127.0.0.1";
        com.zoneId = com_;
        com.notify = false;
        store::AddSecondary(db_->connection(), com);
        store::SecondaryRow org = com;
        org.zoneId = org_;
        org.keyName = "org-key";
        store::AddSecondary(db_->connection(), org);
    }

    // corvaned ends cleanly: under the sanitizers, a leak or a fault at its end is in its log.
    void TearDown() override {
        if (!primary_) return;
        primary_->Stop();
        EXPECT_EQ(primary_->Log().find("Sanitizer"), std::string::npos) << primary_->Log();
    }

    void Start() { primary_ = std::make_unique<Primary>(file_); }

    std::string Key() const { return "hmac-sha256:org-key:" + secret_; }

    void AddHosts(std::int64_t zone, int count, const std::string& prefix,
                  const std::string& zoneName = "example.com") {
        store::Transaction transaction(db_->connection());
        store::Statement insert(db_->connection(), "INSERT INTO " + store::QuoteZoneTable(zone) +
                                                       " (type, name, IP) VALUES (1, ?1, ?2)");
        for (int i = 0; i < count; ++i) {
            insert.bind(1, prefix + std::to_string(i) + "." + zoneName)
                .bind(2, "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
            insert.run();
            insert.reset();
        }
        transaction.commit();
    }

    std::uint32_t Serial(const std::string& zone) {
        return testing::SerialAt(primary_->port(), zone).value_or(0);
    }

    testing::TempDir dir_;
    std::filesystem::path file_;
    std::unique_ptr<store::ZoneDatabase> db_;
    std::int64_t com_ = 0;
    std::int64_t org_ = 0;
    std::string secret_;
    std::string otherSecret_;
    std::unique_ptr<Primary> primary_;
};

TEST_F(Transfers, ClientsGetTheZonesTheirRowsAllowAndNoOther) {
    Start();
    struct Case {
        std::string what;
        std::string tool;
        std::string zone;
        std::vector<std::string> extra;
        bool transferred;
        std::string status;
    };
    const std::string otherKey = "hmac-sha512:other-key:" + otherSecret_;
    const std::vector<Case> cases = {
        {"unsigned, row without a key", "kdig", "example.com", {}, true, ""},
        {"the same with dig", "dig", "example.com", {}, true, ""},
        {"signed with a key the row does not ask", "kdig", "example.com", {"-y", Key()}, true, ""},
        {"unsigned, row asks for a key", "kdig", "example.org", {}, false, "REFUSED"},
        {"signed with the row's key", "kdig", "example.org", {"-y", Key()}, true, ""},
        {"the same with dig", "dig", "example.org", {"-y", Key()}, true, ""},
        {"signed with another known key",
         "kdig",
         "example.org",
         {"-y", otherKey},
         false,
         "NOTAUTH"},
        {"an address no row names", "kdig", "example.com", {"-b", "127.0.0.2"}, false, "REFUSED"},
        {"a zone not served", "kdig", "example.net", {}, false, "REFUSED"},
        {"the catalog, which no row for one zone covers",
         "kdig",
         "catalog.invalid",
         {},
         false,
         "REFUSED"},
    };
    for (const Case& c : cases) {
        const Received received = Transfer(c.tool, primary_->port(), c.zone, "AXFR", c.extra);
        if (c.transferred) {
            EXPECT_EQ(received.exitCode, 0) << c.what << "\n" << received.text;
            EXPECT_GE(received.records, 7u) << c.what << "\n" << received.text;
        } else {
            EXPECT_EQ(received.records, 0u) << c.what << "\n" << received.text;
            if (c.tool == "kdig") {
                EXPECT_EQ(received.status, c.status) << c.what << received.text;
            }
        }
    }
    // One line per transfer and per refusal.
    EXPECT_TRUE(primary_->WaitForLog("AXFR of example.org. for 127.0.0.1#"));
    EXPECT_TRUE(primary_->WaitForLog("refused: no row of Secondaries names that address"));
    // No secret is ever logged.
    EXPECT_EQ(primary_->Log().find(secret_), std::string::npos);
}

// A datagram and where it came from; none after `limitSeconds` (a bound for failing tests).
std::optional<std::pair<Bytes, sockaddr_in>> ReceiveFrom(int fd, int limitSeconds) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, limitSeconds * 1000) <= 0) return std::nullopt;
    Bytes datagram(65535);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(n));
    return std::make_pair(datagram, from);
}

// A secondary that is a bare socket: it reads each NOTIFY, checks its signature, ignores the
// first and answers the second, signed.
TEST_F(Transfers, NotifyIsSignedAndSentAgainUntilAnswered) {
    testing::UdpClient secondary;
    store::SecondaryRow row;
    row.address = "127.0.0.1";
    row.port = secondary.port();
    row.keyName = "org-key";
    row.zoneId = org_;
    store::AddSecondary(db_->connection(), row);
    Start();
    std::string problem;
    const auto key = *tsig::MakeKey("org-key", "hmac-sha256", secret_, problem);
    const tsig::KeyFinder keys = [&](const records::Name& name) {
        return name.equals(key.name) ? &key : nullptr;
    };
    for (int received = 0; received < 2; ++received) {
        const auto notify = ReceiveFrom(secondary.fd(), 60);
        ASSERT_TRUE(notify) << primary_->Log();
        const Bytes& message = notify->first;
        const auto parsed = tsig::ParseMessage(message);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->header.opcode(), 4u);
        EXPECT_EQ(parsed->questionName->presentation(), "example.org.");
        EXPECT_EQ(parsed->questionType, kSoa);
        EXPECT_EQ(parsed->answer.size(), 1u);  // the zone's SOA
        tsig::TsigRecord record;
        ASSERT_EQ(tsig::FindTsig(message, *parsed, record), tsig::Presence::Present);
        const tsig::RequestCheck check = tsig::CheckRequest(message, record, keys, tsig::Now());
        ASSERT_TRUE(check.passed());
        // From the service's address, on a port of the transfers' own.
        EXPECT_EQ(ntohl(notify->second.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_NE(ntohs(notify->second.sin_port), primary_->port());
        if (received == 0) continue;  // the first goes unanswered
        // The answer: the request with QR set and no TSIG, signed over the request's MAC.
        Bytes answer(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(record.start));
        answer[2] |= 0x80;
        answer[11] = static_cast<std::uint8_t>(answer[11] - 1);
        const std::size_t size = answer.size();
        answer.resize(size + 200);
        tsig::ReplySigner signer(key, check.requestMac, tsig::Now());
        answer.resize(signer.Sign(answer, size));
        sendto(secondary.fd(), answer.data(), answer.size(), 0,
               reinterpret_cast<const sockaddr*>(&notify->second), sizeof notify->second);
    }
    EXPECT_TRUE(primary_->WaitForLog("to 127.0.0.1#" + std::to_string(secondary.port()) +
                                     ": answered, signed after 2 tries"))
        << primary_->Log();
}

// After the file is replaced behind the server's back, the transfers close their connection with
// the index's and send what the file now at the path holds.
TEST_F(Transfers, AfterTheFileIsReplacedTransfersComeFromTheNewOne) {
    Start();
    ASSERT_NE(
        Transfer("kdig", primary_->port(), "example.com", "AXFR").text.find("www.example.com."),
        std::string::npos);
    const auto other = dir_ / "other.mdb";
    {
        store::ZoneDatabase::Create(other);
        store::ZoneDatabase replacement(other);
        const auto zone = replacement.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        replacement.AddRecord(zone, {1, "replaced.example.com", "192.0.2.66", {}});
        store::AddSecondary(replacement.connection(),
                            {0, "127.0.0.1", 53, std::nullopt, std::nullopt, false});
    }
    // As for any database in use: nothing may be left in the log of the file replaced, or
    // whoever opens the path next takes it for the new file's.
    db_.reset();
    ASSERT_EQ(testing::Sqlite3(file_, "PRAGMA wal_checkpoint(TRUNCATE);").exitCode, 0);
    std::filesystem::rename(other, file_);
    bool fromTheNewFile = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fromTheNewFile && std::chrono::steady_clock::now() < deadline) {
        const Received received = Transfer("kdig", primary_->port(), "example.com", "AXFR");
        fromTheNewFile = received.text.find("replaced.example.com.") != std::string::npos;
        if (!fromTheNewFile) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fromTheNewFile) << primary_->Log();
}

TEST_F(Transfers, AFileOthersCanReadGetsAWarningOnceItHoldsKeys) {
    db_.reset();
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write |
                                            std::filesystem::perms::others_read);
    Start();
    EXPECT_TRUE(primary_->WaitForLog("data.mdb holds TSIG keys and other users can read it"));
    primary_->Stop();
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        if (std::filesystem::exists(file_.string() + suffix)) {
            std::filesystem::permissions(
                file_.string() + suffix,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    }
    Start();
    EXPECT_TRUE(testing::SerialAt(primary_->port(), "example.com"));
    EXPECT_EQ(primary_->Log().find("other users can read it"), std::string::npos);
}

TEST_F(Transfers, ALargeZoneComesInManyMessagesEachSigned) {
    AddHosts(org_, 20000, "host", "example.org");
    Start();
    for (const std::string tool : {"kdig", "dig"}) {
        const Received received =
            Transfer(tool, primary_->port(), "example.org", "AXFR", {"-y", Key()});
        EXPECT_EQ(received.exitCode, 0) << tool << received.text.substr(0, 2000);
        EXPECT_GT(received.messages, 3u) << tool;
        // The hosts, the name server's row, SOA twice, NS, the apex's and the wildcard's A and
        // MX.
        EXPECT_EQ(received.records, 20000u + 1 + 2 + 1 + 4) << tool;
        EXPECT_EQ(received.status, "") << tool;
    }
}

TEST_F(Transfers, IxfrGivesTheChangesCondensedOrTheWholeZone) {
    Start();
    const std::uint32_t before = Serial("example.com");
    db_->AddRecord(com_, {1, "new.example.com", "192.0.2.7", {}});
    db_->DeleteRecordsNamed(com_, "v6.example.com");
    db_->AddRecord(com_, {1, "gone.example.com", "192.0.2.8", {}});
    db_->DeleteRecordsNamed(com_, "gone.example.com");
    const std::uint32_t after = Serial("example.com");
    ASSERT_NE(before, after);
    // Condensed: new.example.com added, v6 removed, gone.example.com in neither. Over TCP and,
    // as it fits, over UDP.
    for (const std::vector<std::string>& transport :
         {std::vector<std::string>{}, std::vector<std::string>{"+notcp"}}) {
        const Received received = Transfer("kdig", primary_->port(), "example.com",
                                           "IXFR=" + std::to_string(before), transport);
        EXPECT_EQ(received.exitCode, 0) << received.text;
        EXPECT_EQ(received.records, 6u) << received.text;  // SOA SOA -AAAA SOA +A SOA
        EXPECT_NE(received.text.find("new.example.com."), std::string::npos);
        EXPECT_EQ(received.text.find("gone.example.com."), std::string::npos);
        EXPECT_NE(received.text.find(transport.empty() ? "(TCP)" : "(UDP)"), std::string::npos);
    }
    // Up to date: the SOA alone.
    const Received current =
        Transfer("kdig", primary_->port(), "example.com", "IXFR=" + std::to_string(after));
    EXPECT_EQ(current.records, 1u) << current.text;
    // A serial the journal never held, and one from the future: the whole zone.
    for (const std::uint32_t from : {before - 1000, after + 1000}) {
        const Received whole =
            Transfer("kdig", primary_->port(), "example.com", "IXFR=" + std::to_string(from));
        EXPECT_EQ(whole.exitCode, 0) << whole.text;
        EXPECT_GE(whole.records, 8u) << whole.text;
        EXPECT_NE(whole.text.find("new.example.com."), std::string::npos) << whole.text;
    }
    // The same rebuilt from the journal after a restart, with nothing kept in memory.
    primary_->Stop();
    Start();
    const Received rebuilt = Transfer("kdig", primary_->port(), "example.com",
                                      "IXFR=" + std::to_string(before), {"+notcp"});
    EXPECT_EQ(rebuilt.records, 6u) << rebuilt.text;
    EXPECT_TRUE(primary_->WaitForLog("to " + std::to_string(after) + " (1 removed, 1 added)"));
}

// An IXFR query with the client's SOA in its authority section (RFC 1995 section 3).
Bytes IxfrQuery(const std::string& zone, std::uint32_t serial) {
    Bytes query = testing::MakeQuery(0x4242, zone, kIxfr, 1, 0);
    const Bytes soa = testing::FromHex("C0 0C 00 06 00 01 00 00 00 00 00 16 00 00");
    query.insert(query.end(), soa.begin(), soa.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        query.push_back(static_cast<std::uint8_t>(serial >> shift));
    query.insert(query.end(), 16, 0);
    return testing::WithCounts(query, 0, 1, 0);
}

TEST_F(Transfers, AnIxfrTooLargeForUdpIsTheSoaAloneAndAxfrIsRefusedOverUdp) {
    Start();
    const std::uint32_t before = Serial("example.com");
    AddHosts(com_, 100, "many");
    const std::uint32_t after = Serial("example.com");
    testing::UdpClient client;
    const auto reply = client.Exchange(primary_->port(), IxfrQuery("example.com", before));
    ASSERT_TRUE(reply);
    const auto decoded = testing::Decode(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rcode(), 0u);
    ASSERT_EQ(decoded->answer.size(), 1u);
    EXPECT_EQ(decoded->answer[0].type, kSoa);
    // The current serial, before the four timers at the end of the data.
    const auto& data = decoded->answer[0].data;
    ASSERT_GE(data.size(), 20u);
    const std::size_t at = data.size() - 20;
    EXPECT_EQ(std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                  std::uint32_t{data[at + 2]} << 8 | data[at + 3],
              after);
    // Over TCP the same request gets every change.
    testing::TcpClient tcp(primary_->port());
    tcp.Send(IxfrQuery("example.com", before));
    const auto full = tcp.Receive();
    ASSERT_TRUE(full);
    EXPECT_EQ(testing::Decode(*full)->answer.size(), 100u + 4 + 0);
    const auto axfr =
        client.Exchange(primary_->port(), testing::MakeQuery(7, "example.com", kAxfr));
    ASSERT_TRUE(axfr);
    EXPECT_EQ(testing::Decode(*axfr)->rcode(), 5u);  // REFUSED
}

// A request signed as `key` at `time`, then changed by `tamper`.
Bytes SignedRequest(const tsig::Key& key, std::uint64_t time, std::uint16_t type,
                    const std::string& zone) {
    Bytes query = type == kIxfr ? IxfrQuery(zone, 1) : testing::MakeQuery(0x5151, zone, type, 1, 0);
    const std::size_t size = query.size();
    query.resize(size + 300);
    std::vector<std::uint8_t> mac;
    query.resize(tsig::SignRequest(key, query, size, time, mac));
    return query;
}

struct TsigOutcome {
    unsigned rcode = 99;
    std::optional<std::uint16_t> error;  // none: no TSIG record
    bool macPresent = false;
    std::size_t answers = 0;
};

TsigOutcome Outcome(const Bytes& reply) {
    TsigOutcome outcome;
    const auto parsed = tsig::ParseMessage(reply);
    if (!parsed) return outcome;
    outcome.rcode = parsed->header.flags & 0xFu;
    outcome.answers = parsed->answer.size();
    tsig::TsigRecord record;
    if (tsig::FindTsig(reply, *parsed, record) == tsig::Presence::Present) {
        outcome.error = record.error;
        outcome.macPresent = !record.mac.empty();
    }
    return outcome;
}

TEST_F(Transfers, BadRequestsGetTheAnswersTheirRfcsGive) {
    Start();
    std::string problem;
    const auto key = *tsig::MakeKey("org-key", "hmac-sha256", secret_, problem);
    const auto unknown = *tsig::MakeKey("nobody", "hmac-sha256", secret_, problem);
    const auto wrongAlgorithm = *tsig::MakeKey("org-key", "hmac-sha1", secret_, problem);
    const auto wrongSecret = *tsig::MakeKey(
        "org-key", "hmac-sha256", tsig::GenerateSecret(tsig::Algorithm::HmacSha256), problem);
    const std::uint64_t now = tsig::Now();
    Bytes truncated = SignedRequest(key, now, kAxfr, "example.org");
    {
        // The MAC cut to 16 of its 32 bytes, the record's length with it.
        const auto parsed = tsig::ParseMessage(truncated);
        const std::size_t rdata = parsed->additional.back().rdataStart;
        const std::size_t macSize = rdata + 13 + 8;
        truncated[macSize + 1] = 16;
        truncated.erase(truncated.begin() + static_cast<std::ptrdiff_t>(macSize + 2 + 16),
                        truncated.begin() + static_cast<std::ptrdiff_t>(macSize + 2 + 32));
        truncated[rdata - 1] = static_cast<std::uint8_t>(truncated.size() - rdata);
    }
    Bytes changed = SignedRequest(key, now, kAxfr, "example.org");
    changed[3] ^= 0x10;  // a flag bit the MAC covers
    struct Case {
        std::string what;
        Bytes request;
        TsigOutcome expected;
    };
    const std::vector<Case> cases = {
        {"signed right", SignedRequest(key, now, kAxfr, "example.org"), {0, 0, true, 8}},
        {"unknown key", SignedRequest(unknown, now, kAxfr, "example.org"), {9, 17, false, 0}},
        {"unknown algorithm for the key",
         SignedRequest(wrongAlgorithm, now, kAxfr, "example.org"),
         {9, 17, false, 0}},
        {"bad MAC", SignedRequest(wrongSecret, now, kAxfr, "example.org"), {9, 16, false, 0}},
        {"message changed after signing", changed, {9, 16, false, 0}},
        {"time outside the fudge",
         SignedRequest(key, now - 3600, kAxfr, "example.org"),
         {9, 18, true, 0}},
        {"truncated MAC", truncated, {9, 22, true, 0}},
        {"zone not served, signed", SignedRequest(key, now, kAxfr, "example.net"), {5, 0, true, 0}},
        {"IXFR from a serial the journal never held",
         SignedRequest(key, now, kIxfr, "example.org"),
         {0, 0, true, 8}},
        {"unsigned where a key is asked",
         testing::MakeQuery(9, "example.org", kAxfr, 1, 0),
         {5, std::nullopt, false, 0}},
        {"IXFR without its SOA",
         testing::MakeQuery(9, "example.com", kIxfr, 1, 0),
         {1, std::nullopt, false, 0}},
    };
    testing::UdpClient udp;
    for (const Case& c : cases) {
        testing::TcpClient client(primary_->port());
        client.Send(c.request);
        const auto reply = client.Receive();
        ASSERT_TRUE(reply) << c.what;
        const TsigOutcome got = Outcome(*reply);
        EXPECT_EQ(got.rcode, c.expected.rcode) << c.what;
        EXPECT_EQ(got.error, c.expected.error) << c.what;
        EXPECT_EQ(got.macPresent, c.expected.macPresent) << c.what;
        EXPECT_EQ(got.answers, c.expected.answers) << c.what;
        // UDP is answered between them.
        EXPECT_TRUE(udp.Exchange(primary_->port(), testing::MakeQuery(3, "www.example.com", 1)));
    }
}

TEST_F(Transfers, ASecondaryThatStopsReadingIsClosedAndHoldsUpNoAnswer) {
    AddHosts(com_, 30000, "host");
    Start();
    // A receive buffer of 4 KiB that is never read: the transfer stops at once.
    testing::TcpClient stalled(primary_->port(), 4096, 536);
    stalled.Send(testing::MakeQuery(1, "example.com", kAxfr, 1, 0));
    testing::UdpClient udp;
    for (int i = 0; i < 200; ++i) {
        const auto reply =
            udp.Exchange(primary_->port(),
                         testing::MakeQuery(static_cast<std::uint16_t>(i), "www.example.com", 1));
        ASSERT_TRUE(reply) << i;
    }
    // Another secondary transfers the zone whole meanwhile.
    const Received other = Transfer("kdig", primary_->port(), "example.com", "AXFR");
    // The hosts, ns1, www and v6, SOA twice, NS, the apex's and the wildcard's A and MX.
    EXPECT_EQ(other.records, 30000u + 3 + 2 + 1 + 4) << other.text.substr(0, 500);
    // The stalled one is closed once idle for the idle timeout (read nothing before).
    EXPECT_TRUE(primary_->WaitForLog("the secondary stopped reading; connection closed", 120));
    EXPECT_TRUE(stalled.WaitForClose(120));
}

TEST_F(Transfers, AThousandRequestsAtOnceAreAnsweredOrClosedAndUdpGoesOn) {
    constexpr int kClients = 1000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < kClients + 100) GTEST_SKIP() << "too few descriptors allowed";
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    Start();
    std::vector<std::unique_ptr<testing::TcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<testing::TcpClient>(primary_->port()));
        clients.back()->Send(
            testing::MakeQuery(static_cast<std::uint16_t>(i), "example.com", kAxfr, 1, 0));
    }
    testing::UdpClient udp;
    EXPECT_TRUE(udp.Exchange(primary_->port(), testing::MakeQuery(3, "www.example.com", 1)));
    int transferred = 0;
    for (auto& client : clients) {
        const auto reply = client->Receive(120);
        if (!reply) continue;  // closed by the service to make room: a closed connection
        const auto decoded = testing::Decode(*reply);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rcode(), 0u);
        ASSERT_FALSE(decoded->answer.empty());
        EXPECT_EQ(decoded->answer.front().type, kSoa);
        EXPECT_EQ(decoded->answer.back().type, kSoa);
        ++transferred;
    }
    EXPECT_GE(transferred, 100);
    clients.clear();
    EXPECT_TRUE(udp.Exchange(primary_->port(), testing::MakeQuery(4, "www.example.com", 1)));
    EXPECT_EQ(Transfer("kdig", primary_->port(), "example.com", "AXFR").exitCode, 0);
}

}  // namespace
}  // namespace corvane
