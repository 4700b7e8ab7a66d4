// Corvane against NSD serving the standard form of the same zones, as a master file: for every
// name and type the standard form holds, both give the same RCODE, the same AA flag and the same
// answer records. NSD runs on a free loopback port with its own configuration in a temporary
// folder, and stops with the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/standard_form.h"
#include "store/zone_database.h"
#include "store/zone_serial.h"
#include "tests/support/answers.h"
#include "tests/support/child_process.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;

constexpr std::uint16_t kA = 1, kNs = 2, kCname = 5, kPtr = 12, kMx = 15, kTxt = 16, kAaaa = 28,
                        kSrv = 33, kCaa = 257;

// A UDP and TCP port free on loopback when asked.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// NSD serving master files from a folder of its own, stopped when this goes away.
class Nsd {
public:
    Nsd(const std::filesystem::path& folder, const std::vector<std::string>& zones)
        : port_(FreePort()) {
        const std::string run = folder.string();
        std::ofstream config(folder / "nsd.conf");
        config << "server:\n"
               << "    ip-address: 127.0.0.1@" << port_ << "\n    port: " << port_ << "\n"
               << "    do-ip6: no\n    server-count: 1\n    username: \"\"\n    chroot: \"\"\n"
               << "    database: \"\"\n    zonesdir: \"" << run << "\"\n"
               << "    zonelistfile: \"" << run << "/zone.list\"\n"
               << "    xfrdfile: \"" << run << "/xfrd.state\"\n    xfrdir: \"" << run << "\"\n"
               << "    pidfile: \"" << run << "/nsd.pid\"\n    logfile: \"" << run << "/nsd.log\"\n"
               << "    rrl-ratelimit: 0\n    minimal-responses: yes\n"
               << "remote-control:\n    control-enable: no\n";
        for (const auto& zone : zones) {
            config << "zone:\n    name: " << zone << "\n    zonefile: " << zone << ".zone\n";
        }
        config.close();
        process_.emplace(std::vector<std::string>{"nsd", "-d", "-c", (folder / "nsd.conf").string()});
    }
    ~Nsd() {
        if (process_) process_->Kill(SIGTERM);
    }
    Nsd(const Nsd&) = delete;
    Nsd& operator=(const Nsd&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::optional<testing::ChildProcess> process_;
};

// The zones of the comparison: every record type, a delegation with glue, CNAMEs into the zone
// and out of it, a reverse zone and a zone of one label.
void MakeZones(const std::filesystem::path& file) {
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto example = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::vector<store::Record> rows = {
        {kA, "www.example.com", "192.0.2.80", {}},
        {kMx, "mail.example.com", "192.0.2.25", "10"},
        {kAaaa, "www.example.com", "2001:db8::80", {}},
        {kAaaa, "v6.example.com", "2001:db8::6", {}},
        {kTxt, "example.com", "v=spf1 mx -all", {}},
        {kTxt, "_acme-challenge.example.com", "token-1", {}},
        {kTxt, "_acme-challenge.example.com", "token-2", {}},
        {kCname, "shop.example.com", "shops.hosting.example.net", {}},
        {kCname, "blog.example.com", "www.example.com", {}},
        {kSrv, "_imap._tcp.example.com", "mail.example.com", "0 1 993"},
        {kCaa, "example.com", "letsencrypt.org", "0 issue"},
        {kNs, "example.com", "ns2.example.com", {}},
        {kA, "ns2.example.com", "192.0.2.2", {}},
        {kNs, "sub.example.com", "ns1.sub.example.com", {}},
        {kA, "ns1.sub.example.com", "192.0.2.53", {}},
    };
    for (const auto& row : rows) db.AddRecord(example, row);
    const auto reverse = db.AddZone("2.0.192.in-addr.arpa", "ns1.example.com", "192.0.2.1");
    db.AddRecord(reverse, {kPtr, "80.2.0.192.in-addr.arpa", "www.example.com", {}});
    const auto lan = db.AddZone("lan", "ns.lan", "10.0.0.1");
    db.AddRecord(lan, {kAaaa, "printer.lan", "fd00::5", {}});
}

// The zone's standard form, read from the file as a secondary would get it.
records::StandardForm FormOf(store::ZoneDatabase& db, const store::Zone& zone) {
    std::vector<records::Row> rows;
    for (const auto& record : db.ListRecords(zone.id, store::RecordKind::Any)) {
        rows.push_back({.type = record.type,
                        .name = record.unnamed ? std::nullopt : std::optional(record.name),
                        .ip = record.ip,
                        .additional = record.additional,
                        .ttl = std::nullopt});
    }
    const auto serial = store::AnsweredSerial(store::ReadSerial(db.connection(), zone.id));
    std::string problem;
    const auto form = records::MakeStandardForm(zone.name, serial, rows, problem);
    EXPECT_TRUE(form) << problem;
    return *form;
}

void WriteMasterFile(const std::filesystem::path& path, const records::StandardForm& form) {
    std::ofstream out(path);
    out << "$ORIGIN " << form.apex.presentation() << "\n";
    for (const auto& record : form.records) out << records::PresentRecord(record, form.apex) << "\n";
}

// The answer section, records as text and sorted, so that the order within a set counts not.
std::vector<std::string> AnswerSet(const testing::DecodedMessage& message) {
    std::vector<std::string> records;
    for (const auto& r : message.answer) {
        std::string text = r.owner + " " + std::to_string(r.type) + " " + std::to_string(r.ttl);
        for (const auto& name : r.names) text += " " + name;
        if (r.names.empty()) text += " " + testing::ToHex(r.data);
        records.push_back(text);
    }
    std::sort(records.begin(), records.end());
    return records;
}

std::optional<testing::DecodedMessage> AskOverTcp(std::uint16_t port, const Bytes& query) {
    testing::TcpClient client(port);
    client.Send(query);
    const auto reply = client.Receive(10);
    if (!reply) return std::nullopt;
    return testing::Decode(*reply);
}

TEST(NsdComparison, TheStandardFormIsAnsweredAlikeByNsd) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    MakeZones(file);
    std::vector<std::string> names;
    std::set<std::pair<std::string, std::uint16_t>> questions;
    {
        store::ZoneDatabase db(file);
        for (const auto& zone : db.ListZones()) {
            const auto form = FormOf(db, zone);
            WriteMasterFile(dir / (zone.name + ".zone"), form);
            names.push_back(zone.name);
            for (const auto& record : form.records) {
                const auto owner = record.owner.dotted();
                // Wildcards answer other names; delegated names are the child zone's.
                if (!owner || owner->starts_with("*.") || owner->find("sub.") != std::string::npos) {
                    continue;
                }
                questions.emplace(*owner, record.type);
            }
        }
    }
    ASSERT_GT(questions.size(), 20u);
    Nsd nsd(dir.path(), names);
    testing::Daemon corvane(file);
    // NSD answers once it has loaded its zones; the bound only ends a failing test.
    std::optional<testing::DecodedMessage> ready;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        try {
            ready = AskOverTcp(nsd.port(), testing::MakeQuery(1, "example.com", 6));
        } catch (const std::exception&) {
            ::usleep(100000);
        }
    }
    ASSERT_TRUE(ready) << "nsd did not answer";
    std::uint16_t id = 2;
    for (const auto& [name, type] : questions) {
        const auto query = testing::MakeQuery(id++, name, type);
        const auto theirs = AskOverTcp(nsd.port(), query);
        const auto ours = AskOverTcp(corvane.port(), query);
        ASSERT_TRUE(theirs && ours) << name << " " << type;
        EXPECT_EQ(ours->rcode(), theirs->rcode()) << name << " " << type;
        EXPECT_EQ(ours->has(0x0400), theirs->has(0x0400)) << name << " " << type;
        EXPECT_EQ(AnswerSet(*ours), AnswerSet(*theirs)) << name << " " << type;
    }
    EXPECT_EQ(corvane.Stop(), 0);
}

}  // namespace
}  // namespace corvane
