/*
 * Runs the corvaned program as a real process on a database in a temporary directory and checks
 * what an outsider sees: DNS answers, exit codes and error text. Most serving tests build the file
 * with ZoneFixture before starting the daemon, ask through dig (parsed by Dig or AnsweredSerial)
 * or a raw UDP client, and end with Stop, whose result must be 0. Some write to the file with the
 * sqlite3 shell between two queries, so an answer that does not follow the file fails. The
 * command-line tests run the program to its end and pass the result to ExpectOneLineError; exit
 * code 2 stands for bad arguments, 1 for a failed start.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_churn.h"

namespace corvane {
namespace {

using testing::RunCommand;

TEST(Corvaned, AnswersDigAndSeesChangesFromTheSqliteShell) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        // The inner block ends this handle's life before the daemon opens the file, so the test
        // process holds no connection of its own while corvaned serves.
        store::ZoneDatabase db(file);
        db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }
    testing::Daemon daemon(file);
    const auto port = std::to_string(daemon.port());
    // With +short dig prints just the record data, so the whole output can be compared, newline
    // included. Three tries of five seconds keep one lost datagram from failing the test.
    auto dig = [&](const std::string& name) {
        return RunCommand({"dig", "@127.0.0.1", "-p", port, "+short", "+tries=3", "+time=5", name}).out;
    };
    // No record is named host.example.com yet, so the answer falls back to the address given to
    // AddZone.
    EXPECT_EQ(dig("host.example.com"), "192.0.2.1\n");
    // A zone's records live in a table named after its ID in DomainList; the first zone has ID 1.
    // The name is a number, so SQL needs it in double quotes. The leading 1 in the row is the
    // type, A.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" VALUES (1, 'host.example.com', "
                                     "'192.0.2.10', NULL);")
                  .exitCode,
              0);
    EXPECT_EQ(dig("host.example.com"), "192.0.2.10\n");
    EXPECT_EQ(daemon.Stop(), 0);
}

// What dig made of a reply: the status, the header flags and each answer record as
// "TTL CLASS TYPE DATA".
struct DigAnswer {
    // The response code as dig spells it, such as NOERROR, or "no reply: " with dig's output when
    // no code was found.
    std::string status;
    // Flag names in dig's order, separated by spaces, such as "qr aa rd". Tests compare the whole
    // string, so an extra flag fails as well as a missing one.
    std::string flags;
    std::vector<std::string> records;
};

// The text after the first `before` up to the next `after`; empty when there is none.
std::string TextBetween(const std::string& text, const std::string& before,
                        const std::string& after) {
    // For example, "status: NOERROR, id: 7" with `before` "status: " and `after` "," gives
    // "NOERROR". The second search starts behind `before`, so an earlier `after` in the text is
    // not taken for the end.
    const auto start = text.find(before);
    if (start == std::string::npos) return {};
    const auto from = start + before.size();
    const auto end = text.find(after, from);
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// Runs dig once and splits its output. The caller's arguments go last, so a case can add a type, a
// class or an option such as +norecurse to the fixed ones.
DigAnswer Dig(std::uint16_t port, const std::vector<std::string>& query) {
    // Order matters here: +noall switches all sections off, then +comments brings back the header
    // lines that carry status and flags, and +answer the records.
    std::vector<std::string> argv = {"dig",       "@127.0.0.1", "-p",     std::to_string(port),
                                     "+tries=3",  "+time=5",    "+noall", "+comments",
                                     "+answer"};
    argv.insert(argv.end(), query.begin(), query.end());
    const auto result = RunCommand(argv);
    DigAnswer answer;
    answer.status = TextBetween(result.out, "status: ", ",");
    // Putting dig's output into the status makes a failed comparison show what went wrong, for
    // instance a timeout.
    if (answer.status.empty()) answer.status = "no reply: " + result.out + result.err;
    answer.flags = TextBetween(result.out, ";; flags: ", ";");
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // dig starts its header and comment lines with ';'; what remains are the answer records.
        if (line.empty() || line[0] == ';') continue;
        std::istringstream fields(line);
        std::string owner, ttl, klass, type, data;
        // The owner name is read to get past it and then dropped. Data is a single word, which
        // holds a whole IPv4 address.
        fields >> owner >> ttl >> klass >> type >> data;
        answer.records.push_back(ttl + " " + klass + " " + type + " " + data);
    }
    return answer;
}

// Builds the zones most tests share and returns the file's path; the handle closes on return,
// before a daemon opens the file. IDs follow the order of adding: example.com is 1, nowww.net 2,
// empty.org 3, broken.org 4. Tests refer to these numbers, so a new zone belongs at the end. `dir`
// must outlive the use of the path.
std::filesystem::path ZoneFixture(const testing::TempDir& dir) {
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto example = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(example, {1, "www.example.com", "192.0.2.80", {}});
    // Capitals and trailing spaces are deliberate: a query for host.example.com must still find
    // this row.
    db.AddRecord(example, {1, "Host.Example.COM   ", "192.0.2.10", {}});
    // Without a www record the fallback is the name server's address, so a.b.nowww.net gives
    // 198.51.100.1.
    db.AddZone("nowww.net", "ns.nowww.net", "198.51.100.1");
    const auto empty = db.AddZone("empty.org", "ns.empty.org", "203.0.113.1");
    // With the name server's record gone there is no address left to fall back on, and x.empty.org
    // is expected to get 0.0.0.0.
    db.DeleteRecordsNamed(empty, "ns.empty.org");
    db.AddZone("broken.org", "ns.broken.org", "203.0.113.2");
    // The zone stays in the list while its table is gone, so corvaned knows the name but cannot
    // read its records: SERVFAIL, where an unlisted zone gives REFUSED.
    db.connection().exec("DROP TABLE \"4\"");
    return file;
}

TEST(Corvaned, AnswersRealQueries) {
    testing::TempDir dir;
    testing::Daemon daemon(ZoneFixture(dir));
    // Each row is a dig command and the reply expected. dig sets the recursion-desired bit unless
    // told +norecurse, and the reply echoes it as rd; aa appears just on answers from a readable
    // zone. A type other than A, such as TXT, gets NOERROR without records, yet still SERVFAIL
    // when the zone's table is missing.
    const struct {
        std::vector<std::string> query;
        const char* status;
        const char* flags;
        std::vector<std::string> records;
    } cases[] = {
        {{"host.example.com"}, "NOERROR", "qr aa rd", {"20865 IN A 192.0.2.10"}},
        {{"HOST.EXAMPLE.COM", "+norecurse"}, "NOERROR", "qr aa", {"20865 IN A 192.0.2.10"}},
        {{"other.example.com"}, "NOERROR", "qr aa rd", {"20865 IN A 192.0.2.80"}},
        {{"example.com", "A", "-c", "ANY"}, "NOERROR", "qr aa rd", {"20865 IN A 192.0.2.80"}},
        {{"a.b.nowww.net"}, "NOERROR", "qr aa rd", {"20865 IN A 198.51.100.1"}},
        {{"x.empty.org"}, "NOERROR", "qr aa rd", {"20865 IN A 0.0.0.0"}},
        {{"host.example.com", "TXT"}, "NOERROR", "qr aa rd", {}},
        {{"host.example.com", "AAAA", "+norecurse"}, "NOERROR", "qr aa", {}},
        {{"www.example.org"}, "REFUSED", "qr rd", {}},
        {{"com"}, "REFUSED", "qr rd", {}},
        {{"host.example.com", "-c", "CH"}, "REFUSED", "qr rd", {}},
        {{"host.broken.org", "+norecurse"}, "SERVFAIL", "qr", {}},
        {{"host.broken.org", "TXT"}, "SERVFAIL", "qr rd", {}},
    };
    for (const auto& c : cases) {
        const auto answer = Dig(daemon.port(), c.query);
        EXPECT_EQ(answer.status, c.status) << c.query[0];
        EXPECT_EQ(answer.flags, c.flags) << c.query[0];
        EXPECT_EQ(answer.records, c.records) << c.query[0];
    }
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(Corvaned, ServesZonesAddedAndRemovedByTheSqliteShellAtOnce) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    // The program itself makes the empty file, so the test covers a database without a single
    // zone, filled later by the shell.
    ASSERT_EQ(RunCommand({CORVANED_PATH, "--init", "--database", file.string()}).exitCode, 0);
    testing::Daemon daemon(file);
    EXPECT_EQ(Dig(daemon.port(), {"host.shell.net"}).status, "REFUSED");

    // One transaction makes the list row and its table appear together; a query between two
    // separate commits would find a listed zone without a table. The list was empty, so the new
    // row gets ID 1 and the table must be called "1".
    ASSERT_EQ(testing::Sqlite3(file, "BEGIN; INSERT INTO DomainList (\"Domain Name\") VALUES "
                                     "('shell.net'); CREATE TABLE \"1\" (type int, name char(255), "
                                     "IP char(255), Additional char(255)); INSERT INTO \"1\" VALUES "
                                     "(1, 'ns.shell.net', '203.0.113.1', NULL); COMMIT;")
                  .exitCode,
              0);
    EXPECT_EQ(Dig(daemon.port(), {"host.shell.net"}).records,
              std::vector<std::string>{"20865 IN A 203.0.113.1"});
    // The same name was asked just before, so an answer kept from that query would show the old
    // 203.0.113.1.
    ASSERT_EQ(testing::Sqlite3(file, "UPDATE \"1\" SET IP = '203.0.113.9';").exitCode, 0);
    EXPECT_EQ(Dig(daemon.port(), {"host.shell.net"}).records,
              std::vector<std::string>{"20865 IN A 203.0.113.9"});
    ASSERT_EQ(testing::Sqlite3(file, "DELETE FROM DomainList; DROP TABLE \"1\";").exitCode, 0);
    EXPECT_EQ(Dig(daemon.port(), {"host.shell.net"}).status, "REFUSED");
    EXPECT_EQ(daemon.Stop(), 0);
}

// Sends four datagrams that deserve no reply, then one real query. Receive returns the first reply
// to arrive, so an answer to one of the four would be compared with the expected bytes and fail.
TEST(Corvaned, DatagramsWithoutReplyDoNotDisturbTheNextAnswer) {
    testing::TempDir dir;
    testing::Daemon daemon(ZoneFixture(dir));
    testing::UdpClient client;
    // Flags 0x8500 have the top bit, QR, set, which marks the message as a response. A server that
    // answered responses could end up in an endless exchange with another server.
    auto response = testing::MakeQuery(0x1111, "host.example.com", 1, 1, 0x8500);
    client.Send(daemon.port(), {});
    client.Send(daemon.port(), testing::FromHex("01 02 03 04 05"));
    // Eleven bytes, one short of the 12-byte DNS header, to test the boundary.
    client.Send(daemon.port(), testing::FromHex("01 02 01 00 00 01 00 00 00 00 00"));
    client.Send(daemon.port(), response);
    const auto query = testing::MakeQuery(0x2222, "host.example.com", 1);
    client.Send(daemon.port(), query);
    const auto reply = client.Receive();
    // ASSERT rather than EXPECT, since the next statement dereferences the reply.
    ASSERT_TRUE(reply.has_value());
    // The expected reply is the query's ID, flags 0x8500 and counts of one question and one
    // answer, then the question copied from byte 12 on, then the record. C0 0C points back to the
    // name at offset 12, 51 81 is the TTL 0x5181 = 20865, and C0 00 02 0A is 192.0.2.10.
    EXPECT_EQ(testing::ToHex(*reply),
              testing::ToHex(testing::Concat(
                  {testing::FromHex("22 22 85 00 00 01 00 01 00 00 00 00"),
                   testing::Bytes(query.begin() + 12, query.end()),
                   testing::FromHex("C0 0C 00 01 00 01 00 00 51 81 00 04 C0 00 02 0A")})));
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(Corvaned, AnswersEveryQueryOfABurstOnce) {
    testing::TempDir dir;
    testing::Daemon daemon(ZoneFixture(dir));
    testing::UdpClient client;
    constexpr int kQueries = 100;  // more than one receive batch
    // All queries go out before the first reply is read, so they can pile up at the daemon.
    for (int id = 1; id <= kQueries; ++id) {
        client.Send(daemon.port(),
                    testing::MakeQuery(static_cast<std::uint16_t>(id), "host.example.com", 1));
    }
    // Replies may come in any order, so the IDs are collected and counted. A multiset keeps
    // duplicates: with exactly 100 replies read, one ID answered twice means another is missing,
    // and both counts fail below.
    std::multiset<int> ids;
    for (int i = 0; i < kQueries; ++i) {
        const auto reply = client.Receive();
        ASSERT_TRUE(reply.has_value()) << "after " << i << " replies";
        // 12 bytes of header, 22 of question (18 for the encoded name, 4 for type and class) and
        // 16 for the record with its compressed name.
        ASSERT_EQ(reply->size(), 50u);
        // The ID is the first two bytes, high byte first: 00 64 gives 100.
        ids.insert((*reply)[0] << 8 | (*reply)[1]);
    }
    for (int id = 1; id <= kQueries; ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(Corvaned, EndsCleanlyOnSigintAndSigterm) {
    testing::TempDir dir;
    const auto file = ZoneFixture(dir);
    for (int signal : {SIGINT, SIGTERM}) {
        testing::Daemon daemon(file);
        // An answered query shows that the daemon is serving when the signal comes. The second
        // round also starts on the file the first one left behind.
        EXPECT_EQ(Dig(daemon.port(), {"host.example.com"}).status, "NOERROR");
        EXPECT_EQ(daemon.Stop(signal), 0) << signal;
    }
}

// A port of a loopback address that a socket of this process holds while it lives.
class TakenPort {
public:
    // Binds to port 0, so the kernel picks a free port, and reads the number back with
    // getsockname. Checks use EXPECT because ASSERT returns from the function, which a constructor
    // does not allow. Close-on-exec keeps programs started later from inheriting the socket and
    // holding the port.
    TakenPort(int type, const char* address) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        // A listening TCP socket blocks another bind to its port even when the other side sets
        // SO_REUSEADDR.
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(fd_, 1), 0);
        }
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~TakenPort() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};
// Another process adding and dropping zones all the while: corvaned starts every time, and
// answers.
TEST(Corvaned, StartsWhileAnotherProcessChangesTheSchema) {
    testing::TempDir dir;
    const auto file = ZoneFixture(dir);
    // Started once the fixture is complete and stopped after the loop, so each of the ten starts
    // and its query run while the schema is changing. Repeating the start gives a clash that
    // depends on timing more chances to show.
    testing::ZoneChurn churn(file);
    for (int start = 0; start < 10; ++start) {
        testing::Daemon daemon(file);
        EXPECT_EQ(Dig(daemon.port(), {"host.example.com"}).records,
                  std::vector<std::string>{"20865 IN A 192.0.2.10"})
            << "start " << start;
        EXPECT_EQ(daemon.Stop(), 0) << "start " << start;
    }
    EXPECT_EQ(churn.Stop(), 0);
}

// The SOA serial corvaned answers for `zone`; 0 without one.
std::int64_t AnsweredSerial(std::uint16_t port, const std::string& zone) {
    // With +short an SOA record is one line of primary server, mailbox, serial and the timers, so
    // the serial is the third word. Empty output leaves it at 0, which the tests take as no
    // serial.
    const auto result = RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), "+short",
                                    "+tries=3", "+time=5", zone, "SOA"});
    std::istringstream fields(result.out);
    std::string primary, mailbox;
    std::int64_t serial = 0;
    fields >> primary >> mailbox >> serial;
    return serial;
}

// A zone another tool makes while corvaned serves is answered at once, and its serial rises with
// each change read, while corvaned writes nothing to the file: the table gets its triggers and
// serial when the file is next opened. A zone another tool removes with its triggers turned off
// leaves a serial that goes at that opening too.
TEST(Corvaned, ServesZonesAnotherToolMakesAndTracksThemAtTheNextStart) {
    testing::TempDir dir;
    const auto file = ZoneFixture(dir);
    // Optional, so that the same variable can hold a second and a third daemon: emplace destroys
    // the old one before it starts the next on the same file.
    std::optional<testing::Daemon> daemon(std::in_place, file);
    // Runs SQL in the sqlite3 shell, a separate process, and returns its output with the newline,
    // hence comparisons such as "0\n". The text may also hold dot-commands of the shell, which
    // need a line of their own.
    const auto shell = [&](const std::string& sql) {
        const auto result = testing::Sqlite3(file, sql);
        EXPECT_EQ(result.exitCode, 0) << sql << ": " << result.err;
        return result.out;
    };
    const auto triggersOf9 = [&] {
        return shell("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                     "tbl_name = '9';");
    };
    // ID 9 is clear of the fixture's 1 to 4, and the table's name must match it.
    shell("INSERT INTO DomainList (ID, \"Domain Name\") VALUES (9, 'shell.org');"
          "CREATE TABLE \"9\" (type int, name char(255), IP char(255), Additional char(255));"
          "INSERT INTO \"9\" VALUES (1, 'ns.shell.org', '203.0.113.9', NULL);");
    const std::int64_t first = AnsweredSerial(daemon->port(), "shell.org");
    // The zone has no serial stored in the file at this point, yet the SOA answer must already
    // carry one.
    EXPECT_GT(first, 0);
    shell("INSERT INTO \"9\" VALUES (1, 'www.shell.org', '203.0.113.10', NULL);");
    // This query makes corvaned read the change before the serial is asked for again.
    EXPECT_EQ(Dig(daemon->port(), {"www.shell.org"}).records,
              std::vector<std::string>{"20865 IN A 203.0.113.10"});
    EXPECT_GT(AnsweredSerial(daemon->port(), "shell.org"), first);
    EXPECT_EQ(triggersOf9(), "0\n") << "corvaned wrote to the file";
    EXPECT_FALSE(testing::StoredSerials(file)->contains(9));

    // Removed with the zone list's triggers: its serial goes with its row.
    shell("DELETE FROM DomainList WHERE ID = 2; DROP TABLE \"2\";");
    EXPECT_FALSE(testing::StoredSerials(file)->contains(2));
    // The file has to be opened anew for the next checks, so the first daemon ends here.
    EXPECT_EQ(daemon->Stop(), 0);

    daemon.emplace(file);
    EXPECT_EQ(triggersOf9(), "3\n");
    // ASSERT guards the at(9) calls that follow, which would throw without an entry.
    ASSERT_TRUE(testing::StoredSerials(file)->contains(9));
    const std::int64_t tracked = AnsweredSerial(daemon->port(), "shell.org");
    // Once the table is tracked, the answered serial is the stored one, where before it existed in
    // answers alone.
    EXPECT_EQ(tracked, testing::StoredSerials(file)->at(9));
    shell("INSERT INTO \"9\" VALUES (1, 'mail.shell.org', '203.0.113.11', NULL);");
    // The shell's insert fires the triggers in the shell's own process, so the stored serial rises
    // before corvaned is asked anything.
    EXPECT_GT(testing::StoredSerials(file)->at(9), tracked) << "journaled by its triggers";
    EXPECT_EQ(AnsweredSerial(daemon->port(), "shell.org"), testing::StoredSerials(file)->at(9));

    // Removed without triggers: its serial stays in the file until the next opening.
    shell(".dbconfig enable_trigger off\nDELETE FROM DomainList WHERE ID = 9; DROP TABLE \"9\";");
    EXPECT_EQ(Dig(daemon->port(), {"www.shell.org"}).status, "REFUSED");
    EXPECT_TRUE(testing::StoredSerials(file)->contains(9));
    EXPECT_EQ(daemon->Stop(), 0);
    daemon.emplace(file);
    EXPECT_FALSE(testing::StoredSerials(file)->contains(9));
    // The clean-up at opening must spare zones that are still listed, such as example.com with ID
    // 1.
    EXPECT_TRUE(testing::StoredSerials(file)->contains(1));
    EXPECT_EQ(daemon->Stop(), 0);
}

// A command's standard error is one line, starting with the program's name.
void ExpectOneLineError(const testing::CommandResult& result, const std::string& part) {
    // rfind with position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(result.err.rfind("corvaned: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.back(), '\n') << result.err;
    // An empty `part` is found in any text; callers with no particular word to look for pass "".
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
}

TEST(CorvanedCommandLine, BadArgumentsEndWithOneLineAndExitTwo) {
    // One command line per row, each with at least one argument, as back() below needs. Several
    // sit on a boundary: 65536 is one above the highest port, and 0:0::1 is another spelling of
    // ::1, so the repeated address must be recognised by value and not by text.
    const std::vector<std::string> cases[] = {
        {"--frobnicate"},
        {"extra"},
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "53x"},
        {"--port", ""},
        {"--address", "localhost"},
        {"--address", "127.0.0"},
        {"--address", "127.1"},
        {"--address", "[::1]"},
        {"--address", "::1%no-such-interface"},
        {"--address", "0.0.0.0"},  // replies would leave from the route's address
        {"--address", "::"},
        {"--address", "127.0.0.1", "--address", "127.0.0.1"},
        {"--address", "::1", "--address", "0:0::1"},
        {"--database", ""},
        {"--user"},
        {"--user", ""},
        {"--log-level"},
        {"--log-level", "loud"},
        {"--log-level", "INFO"},
        {"--metrics"},
        {"--metrics", "127.0.0.1"},
        {"--metrics", "127.0.0.1:"},
        {"--metrics", "127.0.0.1:65536"},
        {"--metrics", "localhost:9153"},
        {"--metrics", "::1:9153"},
        {"--metrics", "[::1]9153"},
        {"--metrics", "[127.0.0.1]:9153"},
        {"--init", "--port", "5353"},
        {"--init", "--address", "127.0.0.1"},
        {"--init", "--user", "nobody"},
        {"--init", "--metrics", "127.0.0.1:9153"},
        {"--init", "--log-queries"},
        {"--rate-limit", "fast"},
        {"--rate-limit-slip", "-2"},
        {"--rate-limit-exempt", "everyone"},
        {"--init", "--rate-limit-exempt", ""},
        {"--import"},
        {"--import", ""},
        {"--import", "a.zone", "--export", "example.com"},
        {"--import", "a.zone", "--port", "5353"},
        {"--import", "a.zone", "--init"},
        {"--export", "example.com", "--zone", "example.com"},
        {"--export", "example.com", "--address", "127.0.0.1"},
        {"--zone", "example.com"},
        {"--replace"},
        {"--strict", "--port", "5353"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv = {CORVANED_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = RunCommand(argv);
        EXPECT_EQ(result.exitCode, 2) << arguments.back();
        // Errors belong on standard error, so a script reading standard output gets nothing; help,
        // below, is the opposite case.
        EXPECT_EQ(result.out, "");
        ExpectOneLineError(result, "");
    }
    const auto help = RunCommand({CORVANED_PATH, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: corvaned [--address A] [--port P] [--database FILE]"),
              std::string::npos);
    for (const char* option : {"--address A", "--port P", "--database FILE", "--user NAME",
                               "--log-level", "--log-queries", "--metrics A:P", "--init"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(help.out.find("corvaned --import FILE [--zone NAME] [--replace] [--strict] "
                            "[--database FILE]"),
              std::string::npos);
    EXPECT_NE(help.out.find("corvaned --export ZONE [--database FILE]"), std::string::npos);
}

using testing::ReadFile;

TEST(CorvanedCommandLine, InitCreatesADatabaseAndNeverTouchesAnExistingFile) {
    testing::TempDir dir;
    const auto file = dir / "zones.db";
    const auto created = RunCommand({CORVANED_PATH, "--init", "--database", file.string()});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(testing::Sqlite3(file, "SELECT count(*) FROM DomainList;").out, "0\n");

    const auto database = ReadFile(file);
    {
        // The block and the temporary stream make sure the text is written and the file closed
        // before it is read back.
        std::ofstream(dir / "notes.txt") << "keep me";
    }
    // Two kinds of existing file: a valid database and a plain text file. Both must be refused by
    // name and keep their bytes.
    for (const auto& existing : {file, dir / "notes.txt"}) {
        const auto before = ReadFile(existing);
        const auto again = RunCommand({CORVANED_PATH, "--init", "--database", existing.string()});
        EXPECT_NE(again.exitCode, 0);
        ExpectOneLineError(again, existing.string());
        EXPECT_EQ(ReadFile(existing), before);
    }
    EXPECT_EQ(ReadFile(file), database);

    // The parent folder does not exist, so --init has to fail and name the path.
    const auto nowhere = dir / "nowhere" / "data.mdb";
    const auto failed = RunCommand({CORVANED_PATH, "--init", "--database", nowhere.string()});
    EXPECT_NE(failed.exitCode, 0);
    ExpectOneLineError(failed, nowhere.string());
}

TEST(CorvanedCommandLine, DefaultDatabaseIsNextToTheExecutable) {
    testing::TempDir dir;
    const auto program = dir / "corvaned";
    // The default path depends on where the program lies, so a copy in the temporary directory
    // keeps the test away from the build's own folder.
    std::filesystem::copy_file(CORVANED_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    // No --database here or in the --init below: the first run must find nothing next to the copy,
    // and the second must create data.mdb there.
    const auto missing = RunCommand({program.string(), "--port", "0"});
    EXPECT_EQ(missing.exitCode, 1);
    ExpectOneLineError(missing, "database not found");

    EXPECT_EQ(RunCommand({program.string(), "--init"}).exitCode, 0);
    EXPECT_EQ(testing::Sqlite3(dir / "data.mdb", "SELECT count(*) FROM DomainList;").out, "0\n");
}

TEST(CorvanedCommandLine, StartUpFailuresEndWithOneLine) {
    testing::TempDir dir;
    const auto missing = RunCommand(
        {CORVANED_PATH, "--port", "0", "--database", (dir / "data.mdb").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    const std::string path = (dir / "data.mdb").string();
    // The whole line is compared, including the hint with the --init command. The support address
    // is a macro that joins the string literals around it at compile time.
    EXPECT_EQ(missing.err, "corvaned: error: Error, database not found, contact technical "
                           "support at " CORVANE_SUPPORT_ADDRESS " (looked for " + path +
                               "; corvaned --init --database " + path +
                               " creates an empty one)\n");

    const auto bad = dir / "bad.mdb";
    // 621 bytes of text, longer than SQLite's 100-byte file header and without the fixed string
    // that header begins with.
    std::ofstream(bad) << "not a database at all" << std::string(600, '.');
    const auto broken = RunCommand({CORVANED_PATH, "--port", "0", "--database", bad.string()});
    EXPECT_EQ(broken.exitCode, 1);
    ExpectOneLineError(broken, bad.string());
    EXPECT_NE(broken.err.find("file is not a database"), std::string::npos) << broken.err;

    // A sound database, so that each case below can fail through its own arguments alone.
    const auto file = ZoneFixture(dir);
    // These three objects hold their ports until the test ends, so they must stay in scope while
    // the cases run.
    const TakenPort udpTaken(SOCK_DGRAM, "127.0.0.1");
    const auto udpPort = std::to_string(udpTaken.port());
    const TakenPort secondTaken(SOCK_DGRAM, "127.0.0.2");
    const auto secondPort = std::to_string(secondTaken.port());
    // TCP, since this port is used for the metrics case.
    const TakenPort tcpTaken(SOCK_STREAM, "127.0.0.1");
    const auto tcpPort = std::to_string(tcpTaken.port());
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string part;  // the error line names it
    };
    std::vector<Case> cases = {
        {"a port taken on the address", {"--port", udpPort}, "Address already in use"},
        {"a port taken on the second address",
         {"--address", "127.0.0.2", "--port", secondPort},
         "Address already in use"},
        {"a user that does not exist", {"--user", "no-such-user-here"}, "no-such-user-here"},
        {"a metrics port taken", {"--metrics", "127.0.0.1:" + tcpPort}, "Address already in use"},
    };
    // Addresses that are not this machine's (binding one sends nothing), unless the machine
    // lets programs bind such addresses.
    if (!testing::NonLocalBindAllowed()) {
        cases.push_back({"an address not this machine's", {"--address", "192.0.2.1"}, "192.0.2.1"});
        cases.push_back({"a second address not this machine's",
                         {"--address", "::1", "--address", "2001:db8::1"},
                         "2001:db8::1"});
        cases.push_back(
            {"a metrics address not this machine's", {"--metrics", "192.0.2.1:9153"}, "192.0.2.1"});
    }
    // Root may switch to any user, so this case can fail as expected just for an ordinary user.
    if (geteuid() != 0) {
        cases.push_back({"a user to switch to, not as root", {"--user", "root"}, "root"});
    }
    for (const Case& c : cases) {
        std::vector<std::string> argv = {CORVANED_PATH, "--address", "127.0.0.1", "--port", "0",
                                         "--database", file.string()};
        // The case's arguments follow the defaults, so a case's --port comes after --port 0 and
        // has to win, while its --address adds to 127.0.0.1.
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = RunCommand(argv);
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_EQ(result.out, "") << c.what;
        ExpectOneLineError(result, c.part);
    }

    // A database in a folder that the serving user cannot write, where SQLite cannot make its
    // log: root switching to nobody, or the folder's owner after taking away its own right.
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::copy_file(file, locked / "data.mdb");
    std::vector<std::string> argv = {CORVANED_PATH, "--port", "0", "--database",
                                     (locked / "data.mdb").string()};
    if (geteuid() == 0) {
        // Root is not held back by permission bits, so the program has to become nobody. That user
        // needs search permission on the temporary directory to reach the file, and owns the
        // database itself (65534 is the usual number of nobody), which leaves the folder as the
        // one thing it cannot write.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        ASSERT_EQ(::chown((locked / "data.mdb").c_str(), 65534, 65534), 0);
        argv.insert(argv.end(), {"--user", "nobody"});
    } else {
        std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
    }
    const auto unwritable = RunCommand(argv);
    // Restored before the checks, so the temporary directory can be emptied whatever they find.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.out, "");
    ExpectOneLineError(unwritable, (locked / "data.mdb").string());
    EXPECT_NE(unwritable.err.find("folder must be writable"), std::string::npos) << unwritable.err;
}

}  // namespace
}  // namespace corvane
