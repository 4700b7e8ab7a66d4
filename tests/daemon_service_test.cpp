// corvaned as a system service runs it: on several addresses of both families, switched from
// root to another user, telling systemd how it goes, logging, and serving its counters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "service/socket_address.h"
#include "store/zone_database.h"
#include "tests/support/child_process.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using service::ParseIpAddress;
using service::SocketAddress;
using testing::Bytes;
using testing::MakeQuery;
using testing::RunCommand;

// Runs the real corvaned as a child process and judges it from outside: by its replies over UDP
// and TCP, its entry in /proc, its standard error, its messages to the service manager and its
// metrics over HTTP. The usual path is to build a database with ZoneFile, start a testing::Daemon
// on it, ask with AskOverUdp or AskOverTcp, and stop it expecting exit code 0. Tests that switch
// users or hand files over need root and skip themselves without it. Environment variables meant
// for the child have to be set before it is started.
constexpr int kLimitSeconds = 60;  // bounds a failing test only

// Makes a database with one zone, in which host.example.com has the address 192.0.2.10. Being the
// first zone, it has its records in the table named "1", which the SQL in later tests writes to
// directly.
std::filesystem::path ZoneFile(const testing::TempDir& dir) {
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto id = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(id, {1, "host.example.com", "192.0.2.10", {}});
    return file;
}

// A reply and the address it came from.
struct Received {
    Bytes reply;
    SocketAddress from;
};

// A socket bound to nothing in particular, so that the kernel would not make up for a reply
// sent from the wrong address: the reply's source is the server's own choice.
class Socket {
public:
    // The close-on-exec flag keeps the descriptor out of programs the tests start. The check is an
    // EXPECT because an ASSERT returns from its function, which gtest does not support in a
    // constructor.
    Socket(int family, int type) : fd_(::socket(family, type | SOCK_CLOEXEC, 0)) {
        EXPECT_GE(fd_, 0);
    }
    ~Socket() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    // Waits up to the limit for something to read. A timeout (0) and a failed poll (-1) both give
    // false. An error or a hangup on the socket also ends the wait with true, and the recv that
    // follows then reports it.
    [[nodiscard]] bool Readable() const {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, kLimitSeconds * 1000) == 1;
    }

private:
    int fd_;
};

// Sends one query from a fresh socket and waits for one reply. The socket is not connected, so a
// reply from a different address is still received and the caller can see where it came from.
// Failing to send, running into the time limit and failing to receive all give nullopt.
std::optional<Received> AskOverUdp(const SocketAddress& server, const Bytes& query) {
    Socket socket(server.family(), SOCK_DGRAM);
    if (::sendto(socket.fd(), query.data(), query.size(), 0, server.get(), server.length) < 0) {
        return std::nullopt;
    }
    if (!socket.Readable()) return std::nullopt;
    Received received;
    // 65535 is the most a UDP length field can state, so the buffer never cuts a reply short. It
    // is shrunk to the size received further down.
    received.reply.resize(65535);
    // recvfrom reads this length as the room available and overwrites it with the size of the
    // address, so it has to start at the full storage size.
    received.from.length = sizeof received.from.storage;
    const ssize_t n = ::recvfrom(socket.fd(), received.reply.data(), received.reply.size(), 0,
                                 received.from.get(), &received.from.length);
    if (n < 0) return std::nullopt;
    received.reply.resize(static_cast<std::size_t>(n));
    return received;
}

// Opens a connection for this one query and closes it on return. Over TCP a message follows a
// two-byte length, which Framed puts before the query and which is taken off the reply here.
std::optional<Received> AskOverTcp(const SocketAddress& server, const Bytes& query) {
    Socket socket(server.family(), SOCK_STREAM);
    if (::connect(socket.fd(), server.get(), server.length) != 0) return std::nullopt;
    const Bytes framed = testing::TcpClient::Framed(query);
    // Without MSG_NOSIGNAL, sending to a connection the server has closed would raise SIGPIPE and
    // end the whole test program. A partial send counts as a failure.
    if (::send(socket.fd(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(framed.size())) {
        return std::nullopt;
    }
    Bytes stream;
    // TCP may deliver the reply in pieces, even splitting the length. With length bytes 0x01 0x2C
    // the message is 300 bytes, so reading goes on until 302 have arrived. The size test has to
    // come first, since stream[0] and stream[1] do not exist before that.
    while (stream.size() < 2 ||
           stream.size() < 2 + static_cast<std::size_t>(stream[0] << 8 | stream[1])) {
        if (!socket.Readable()) return std::nullopt;
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        // Zero means the server closed the connection before the reply was complete.
        if (n <= 0) return std::nullopt;
        stream.insert(stream.end(), buffer, buffer + n);
    }
    Received received;
    received.reply.assign(stream.begin() + 2, stream.end());
    received.from.length = sizeof received.from.storage;
    ::getpeername(socket.fd(), received.from.get(), &received.from.length);
    return received;
}

// The last four bytes of an address answer, dotted.
std::string AnsweredAddress(const Bytes& reply) {
    // The reply is not parsed. The result is an address only if the message ends with an A record,
    // and a text shorter than four bytes could not hold one.
    if (reply.size() < 4) return {};
    const auto* last = reply.data() + reply.size() - 4;
    return std::to_string(last[0]) + "." + std::to_string(last[1]) + "." +
           std::to_string(last[2]) + "." + std::to_string(last[3]);
}

// Finds out whether this machine has the address by binding a UDP socket to it, which is closed
// again on return. The text has to be one ParseIpAddress accepts.
bool CanBind(const char* address) {
    const auto local = ParseIpAddress(address);
    Socket socket(local->family(), SOCK_DGRAM);
    return ::bind(socket.fd(), local->get(), local->length) == 0;
}

// Waits until the file holds `text`; returns its content then, or what it holds at the limit.
std::string WaitForText(const std::filesystem::path& file, const std::string& text) {
    // A steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    std::string content = testing::ReadFile(file);
    while (content.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // Another process writes the file, so it is read again every 20 ms until the text turns
        // up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        content = testing::ReadFile(file);
    }
    return content;
}

TEST(CorvanedAddresses, AnswersOnEveryAddressFromThatAddressOverUdpAndTcp) {
    testing::TempDir dir;
    std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"};
    std::vector<std::string> extra = {"--address", "127.0.0.2"};
    if (CanBind("::1")) {
        addresses.push_back("::1");
        extra.insert(extra.end(), {"--address", "::1"});
    } else {
        std::cerr << "no IPv6 loopback on this machine: IPv4 addresses only\n";
    }
    testing::Daemon daemon(ZoneFile(dir), extra);
    // Every address is announced, on the one port.
    std::string expected = "corvaned: serving on";
    // The addresses are announced in the order they were given, so this list and the arguments
    // have to be kept in the same order.
    for (const auto& address : addresses) {
        expected += " " + service::EndpointText(*ParseIpAddress(address, daemon.port()));
    }
    EXPECT_EQ(daemon.announcement(), expected);

    std::uint16_t id = 1;
    for (const auto& address : addresses) {
        const SocketAddress server = *ParseIpAddress(address, daemon.port());
        // Both functions have the same signature, so one loop covers both transports. With three
        // addresses the queries carry the IDs 1 to 6.
        for (auto ask : {AskOverUdp, AskOverTcp}) {
            const auto received = ask(server, MakeQuery(id++, "host.example.com", 1));
            ASSERT_TRUE(received.has_value()) << address;
            EXPECT_EQ(AnsweredAddress(received->reply), "192.0.2.10") << address;
            // A reply from any other address would be dropped by the client's resolver.
            EXPECT_EQ(service::EndpointText(received->from), service::EndpointText(server));
        }
    }
    EXPECT_EQ(daemon.Stop(), 0);
}

// The fields of /proc/PID/status, by name.
std::map<std::string, std::string> ProcessStatus(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(testing::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        // The first colon ends the name; a value may contain more of them.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // A value of blanks alone comes out empty. The line above has erased all of it by then,
        // and find_last_not_of returns npos, which wraps to 0 when 1 is added.
        value.erase(value.find_last_not_of(" \t") + 1);
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

// Takes one number for both user and group, so it suits an account whose two IDs are equal. For
// 65534 the expected text is that number four times with tabs between.
void ExpectNoPrivileges(pid_t pid, const std::string& userId) {
    const auto status = ProcessStatus(pid);
    const std::string all = userId + "\t" + userId + "\t" + userId + "\t" + userId;
    EXPECT_EQ(status.at("Uid"), all);  // real, effective, saved, file system
    EXPECT_EQ(status.at("Gid"), all);
    // Supplementary groups are separate from the group IDs above, and root's would remain if they
    // were not dropped as well.
    EXPECT_EQ(status.at("Groups"), "");
    // The bounding set is not checked: it limits what could be gained and grants nothing by
    // itself.
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(status.at(set), "0000000000000000") << set;
    }
}

// Used as user ID and as group ID. It has to be the account named "nobody", because the tests give
// corvaned the name and chown this number.
constexpr uid_t kNobody = 65534;

TEST(CorvanedUser, StartedAsRootServesAsTheUserGivenAndFollowsCommits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to switch to another user";
    testing::TempDir dir;
    const auto file = ZoneFile(dir);
    // The user served as writes the folder, for SQLite's files beside the database.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    testing::Daemon daemon(file, {"--user", "nobody"});
    ExpectNoPrivileges(daemon.pid(), std::to_string(kNobody));

    const SocketAddress server = *ParseIpAddress("127.0.0.1", daemon.port());
    // A missing reply becomes a text that matches no address, so the comparison fails with a
    // readable message and an empty optional is never read.
    auto answer = [&](std::uint16_t id) {
        const auto received = AskOverUdp(server, MakeQuery(id, "host.example.com", 1));
        return received ? AnsweredAddress(received->reply) : "no reply";
    };
    EXPECT_EQ(answer(1), "192.0.2.10");
    // A commit of another process (root's sqlite3 shell) is answered from the next query.
    ASSERT_EQ(testing::Sqlite3(file, "UPDATE \"1\" SET IP = '192.0.2.11' WHERE name = "
                                     "'host.example.com';")
                  .exitCode,
              0);
    // There is no wait between the commit and this query, so the daemon has to notice the change
    // before it answers.
    EXPECT_EQ(answer(2), "192.0.2.11");
    struct stat log {};
    // This has to happen while the daemon runs: SQLite normally removes the -wal file when the
    // last connection to the database closes.
    ASSERT_EQ(::stat((dir / "data.mdb-wal").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, kNobody) << "the log beside the database is the served user's";
    EXPECT_EQ(daemon.Stop(), 0);
}

// As systemd starts it: an ordinary user holding the right to bind low ports in its ambient
// set (AmbientCapabilities=CAP_NET_BIND_SERVICE). It binds port 53, in a network of the test's
// own, and then holds no capability at all.
TEST(CorvanedUser, GivesUpTheRightToBindLowPortsOnceBound) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start it as another user";
    // Tries the namespace out with a harmless command first, so a machine that forbids it skips
    // the test and does not fail it.
    if (RunCommand({"unshare", "--net", "true"}).exitCode != 0) {
        GTEST_SKIP() << "cannot make a network namespace here";
    }
    testing::TempDir dir;
    const auto file = ZoneFile(dir);
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    // unshare and sh end in exec, so the child's process ID is corvaned's.
    testing::ChildProcess daemon(
        {"unshare", "--net", "--", "sh", "-c",
         "ip link set lo up && exec setpriv --reuid=65534 --regid=65534 --clear-groups "
         "--inh-caps=+net_bind_service --ambient-caps=+net_bind_service \"$0\" --port 53 "
         "--database \"$1\"",
         CORVANED_PATH, file.string()});
    // In the command above, sh takes the program as $0 and the database as $1. It brings lo up
    // first because a new network namespace starts with it down. Port 53 is fixed, so the whole
    // line is known in advance.
    const auto started = daemon.ReadUntil("corvaned: serving on 127.0.0.1:53\n");
    ASSERT_TRUE(started.has_value()) << daemon.ReadRest(1);
    // setpriv put the capability into the inheritable and ambient sets, and both have to be empty
    // now, not just the effective one. This comes after the serving line, when the port is already
    // bound.
    ExpectNoPrivileges(daemon.pid(), std::to_string(kNobody));
    daemon.Kill(SIGTERM);
    EXPECT_EQ(daemon.Wait().code, 0);
}

TEST(CorvanedUser, InitAsRootGivesTheNewFileToTheOwnerOfItsFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file for another user";
    testing::TempDir dir;
    // The state folder is handed to the other user while its parent stays with root, which gives
    // the second half of the test a folder of root's own.
    const auto state = dir / "state";
    std::filesystem::create_directory(state);
    ASSERT_EQ(::chown(state.c_str(), kNobody, kNobody), 0);
    const auto created = RunCommand({CORVANED_PATH, "--init", "--database",
                                     (state / "data.mdb").string()});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_NE(created.out.find("gave it to nobody, who owns its folder"), std::string::npos)
        << created.out;
    struct stat made {};
    ASSERT_EQ(::stat((state / "data.mdb").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_gid, kNobody);
    // A folder of root's own keeps root's file.
    const auto own = RunCommand({CORVANED_PATH, "--init", "--database", (dir / "x.mdb").string()});
    EXPECT_EQ(own.exitCode, 0);
    // When the owner does not change, the output must not claim that it did.
    EXPECT_EQ(own.out.find("gave it"), std::string::npos) << own.out;
    ASSERT_EQ(::stat((dir / "x.mdb").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u);
}

// Runs corvaned with its standard error in `file` and the environment variable set, to its end.
int RunWithErrorsIn(const std::vector<std::string>& argv, const std::filesystem::path& file,
                    const char* name, const std::string& value) {
    // Truncating empties an existing file but keeps its inode. The journal test depends on this:
    // it names the file by the inode it had after an earlier run.
    const int err = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // One descriptor is enough for both standard input and standard output.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::setenv(name, value.c_str(), 1);
    // The child copies the environment when it starts, so the variable is set just before this and
    // removed right after, leaving later children without it.
    const pid_t pid = testing::Spawn(argv, null, null, err);
    ::unsetenv(name);
    ::close(err);
    ::close(null);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which no expected code equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CorvanedLog, WritesTheJournalsLevelPrefixOnlyToTheJournalsStream) {
    testing::TempDir dir;
    const auto errors = dir / "errors";
    // The database does not exist, so corvaned reports one error and ends by itself with code 1.
    const std::vector<std::string> argv = {CORVANED_PATH, "--port", "0", "--database",
                                           (dir / "none.mdb").string()};
    ASSERT_EQ(RunWithErrorsIn(argv, errors, "JOURNAL_STREAM", "0:0"), 1);
    // rfind with position 0 looks at the start of the text alone, so this asks whether the log
    // begins with these words.
    EXPECT_EQ(testing::ReadFile(errors).rfind("corvaned: error: Error, database not found", 0), 0u)
        << testing::ReadFile(errors);
    // systemd names the stream by device and inode; the file now exists, so its own can be named.
    struct stat stream {};
    ASSERT_EQ(::stat(errors.c_str(), &stream), 0);
    // The form is device, colon, inode in decimal, for example 2049:1234.
    const std::string journal = std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
    ASSERT_EQ(RunWithErrorsIn(argv, errors, "JOURNAL_STREAM", journal), 1);
    // 3 is the syslog number for an error. In this form the prefix takes the place of both the
    // program name and the level word.
    EXPECT_EQ(testing::ReadFile(errors).rfind("<3>Error, database not found", 0), 0u)
        << testing::ReadFile(errors);
}

// A socket standing in for systemd's, where a Type=notify service sends its state.
class NotifySocket {
public:
    // Binds the socket and announces its path in the environment. It has to be constructed before
    // the daemon, which inherits the variable when it starts.
    explicit NotifySocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and its last byte is left alone, so the path stays
        // null-terminated.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    // A copy would remove the variable and close the descriptor a second time.
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    // The next message, or "none" at the limit.
    std::string Next() {
        // On a datagram socket one recv returns exactly one message, so messages sent close
        // together are not merged.
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, kLimitSeconds * 1000) != 1) return "none";
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? "none" : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int fd_;
    std::filesystem::path path_;
};

TEST(CorvanedServiceManager, TellsReadinessReloadAndStopAndReadsSettingsOnSighup) {
    testing::TempDir dir;
    const auto file = ZoneFile(dir);
    const auto errors = dir / "errors";
    // Declared before the daemon, so it exists first and is destroyed after it, and the last
    // message still finds a socket.
    NotifySocket manager(dir / "notify");
    testing::Daemon daemon(file, {}, errors);
    const std::string endpoint = "127.0.0.1:" + std::to_string(daemon.port());
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Serving on " + endpoint);

    ::kill(daemon.pid(), SIGHUP);
    // The order is part of the check: a reload has to be announced before the daemon says it is
    // ready again.
    EXPECT_EQ(manager.Next(), "RELOADING=1\nSTATUS=Reloading the settings");
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Serving on " + endpoint);
    // The log and the notify socket are separate channels. Having the second READY does not prove
    // that the log line can be read already, so this waits for it.
    EXPECT_NE(WaitForText(errors, "SIGHUP: settings read again").find("log level info"),
              std::string::npos);
    const SocketAddress server = *ParseIpAddress("127.0.0.1", daemon.port());
    auto answer = [&](std::uint16_t id) {
        const auto received = AskOverUdp(server, MakeQuery(id, "host.example.com", 1));
        return received ? AnsweredAddress(received->reply) : "no reply";
    };
    // The daemon still answers from the same zone after the reload.
    EXPECT_EQ(answer(1), "192.0.2.10");
    // And goes on following commits.
    ASSERT_EQ(testing::Sqlite3(file, "UPDATE \"1\" SET IP = '192.0.2.99' WHERE name = "
                                     "'host.example.com';")
                  .exitCode,
              0);
    EXPECT_EQ(answer(2), "192.0.2.99");

    EXPECT_EQ(daemon.Stop(), 0);
    // The message can be read after the daemon has ended, because it stays queued in the receiving
    // socket.
    EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stopping");
    // One line per event, each with its level.
    std::istringstream lines(testing::ReadFile(errors));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) events.push_back(line);
    // The whole log is compared, so an additional line fails the test just as a missing one does.
    std::vector<std::string> expected = {"corvaned: info: bound UDP and TCP on " + endpoint};
    // The warning depends on who runs the test, since the daemon is started without --user.
    if (geteuid() == 0) {
        expected.push_back("corvaned: warning: serving as root; give --user NAME to serve as "
                           "NAME once the ports are bound");
    }
    expected.push_back("corvaned: info: serving the zone database " + file.string());
    expected.push_back("corvaned: info: SIGHUP: settings read again: log level info, query log "
                       "off (they come from the command line; any other change takes a restart)");
    expected.push_back("corvaned: info: stopping on SIGTERM");
    EXPECT_EQ(events, expected);
}

// The samples of a scrape, by series.
std::map<std::string, std::string> Samples(const std::string& scrape) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # carry help and type information, not samples.
        if (line.empty() || line[0] == '#') continue;
        // Splits at the last space, because a label value may contain spaces itself. A line
        // "name{labels} 8" becomes the key name{labels} with the value 8. This relies on no
        // timestamp following the value.
        const auto space = line.rfind(' ');
        samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

// The counters of a known set of queries, scraped with curl.
TEST(CorvanedMetrics, CountTheQueriesSentByTransportTypeAndRcode) {
    testing::TempDir dir;
    // Port 0 lets the system choose a free one, which metricsPort then reports.
    testing::Daemon daemon(ZoneFile(dir), {"--metrics", "127.0.0.1:0"});
    ASSERT_NE(daemon.metricsPort(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(daemon.metricsPort());
    const SocketAddress server = *ParseIpAddress("127.0.0.1", daemon.port());
    for (std::uint16_t id = 1; id <= 7; ++id) {
        ASSERT_TRUE(AskOverUdp(server, MakeQuery(id, "host.example.com", 1)));
    }
    // Type 15 is MX. ZoneFile adds no such record, but the name exists, so the reply is NOERROR
    // without an MX answer and counts under that code.
    for (std::uint16_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(AskOverUdp(server, MakeQuery(id, "example.com", 15)));
    }
    ASSERT_TRUE(AskOverUdp(server, MakeQuery(1, "www.example.org", 1)));  // REFUSED
    // A response gets no reply; the query after it on the same socket shows it was read.
    {
        testing::UdpClient client;
        // 0x8400 contains the response bit, so this goes into the unanswered count and not into
        // any query series.
        client.Send(daemon.port(), testing::WithFlags(MakeQuery(9, "host.example.com", 1), 0x8400));
        // This is the eighth A query over UDP: seven came from the loop above, so that series is
        // expected to read 8.
        ASSERT_TRUE(client.Exchange(daemon.port(), MakeQuery(10, "host.example.com", 1)));
    }
    for (std::uint16_t id = 1; id <= 4; ++id) {
        // AskOverTcp connects anew each time, so four queries also make the four accepted
        // connections expected below.
        ASSERT_TRUE(AskOverTcp(server, MakeQuery(id, "host.example.com", 1)));
    }

    const auto scrape = RunCommand({"curl", "-sS", "--fail", url + "/metrics"});
    ASSERT_EQ(scrape.exitCode, 0) << scrape.err;
    auto samples = Samples(scrape.out);
    const std::map<std::string, std::string> expected = {
        {R"(corvane_queries_total{transport="udp",type="A",rcode="NOERROR"})", "8"},
        {R"(corvane_queries_total{transport="udp",type="MX",rcode="NOERROR"})", "3"},
        {R"(corvane_queries_total{transport="udp",type="A",rcode="REFUSED"})", "1"},
        {R"(corvane_queries_total{transport="tcp",type="A",rcode="NOERROR"})", "4"},
        {R"(corvane_unanswered_messages_total{transport="udp"})", "1"},
        {R"(corvane_unanswered_messages_total{transport="tcp"})", "0"},
        {R"(corvane_truncated_replies_total{transport="udp"})", "0"},
        {R"(corvane_truncated_replies_total{transport="tcp"})", "0"},
        {"corvane_tcp_connections_accepted_total", "4"},
    };
    for (const auto& [series, value] : expected) {
        const auto found = samples.find(series);
        ASSERT_NE(found, samples.end()) << series << "\n" << scrape.out;
        EXPECT_EQ(found->second, value) << series;
    }
    // Counting the series makes sure that no combination beyond the four listed has appeared,
    // which looking up the expected ones could not show.
    std::size_t querySeries = 0;
    for (const auto& [series, value] : samples) {
        querySeries += series.rfind("corvane_queries_total{", 0) == 0;
    }
    EXPECT_EQ(querySeries, 4u) << scrape.out;

    // curl discards the body and prints the status and the content type, which has to name version
    // 0.0.4 of the Prometheus text format.
    const auto headers = RunCommand({"curl", "-sS", "-o", "/dev/null", "-w",
                                     "%{http_code} %{content_type}", url + "/metrics"});
    EXPECT_EQ(headers.out, "200 text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(RunCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", url + "/"}).out,
              "404");
    EXPECT_EQ(daemon.Stop(), 0);
}

// The readings of the zone database: the one at start, of its one zone, then one more for a
// commit, seen by the next query.
TEST(CorvanedMetrics, CountTheReadingsOfTheZoneDatabase) {
    testing::TempDir dir;
    const auto file = ZoneFile(dir);
    testing::Daemon daemon(file, {"--metrics", "127.0.0.1:0"});
    const std::string url = "http://127.0.0.1:" + std::to_string(daemon.metricsPort()) + "/metrics";
    // Every call fetches the metrics anew, so results from before and after the commit can be
    // compared. --fail leaves the output empty on an HTTP error.
    const auto scrape = [&] { return Samples(RunCommand({"curl", "-sS", "--fail", url}).out); };
    auto samples = scrape();
    // A series that is absent reads as an empty string here, which fails the comparison.
    EXPECT_EQ(samples["corvane_zone_readings_total"], "1");
    EXPECT_EQ(samples["corvane_zone_reading_zones_total"], "1");
    EXPECT_EQ(samples["corvane_zone_reading_failures_total"], "0");
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" VALUES (1, 'new.example.com', "
                                     "'192.0.2.11', NULL);")
                  .exitCode,
              0);
    const SocketAddress server = *ParseIpAddress("127.0.0.1", daemon.port());
    // The reply shows that the new record has been read, so the second scrape cannot come too
    // early.
    ASSERT_TRUE(AskOverUdp(server, MakeQuery(1, "new.example.com", 1)));
    samples = scrape();
    // The counts are lower bounds, so a further reading by the daemon does not fail the test.
    EXPECT_GE(std::stoull(samples["corvane_zone_readings_total"]), 2u);
    EXPECT_GE(std::stoull(samples["corvane_zone_reading_zones_total"]), 2u);
    EXPECT_EQ(samples["corvane_zone_reading_failures_total"], "0");
    EXPECT_GT(std::stod(samples["corvane_zone_reading_seconds_total"]), 0.0);
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(CorvanedQueryLog, LogsEachQueryOnOneLineWithItsNameEscaped) {
    testing::TempDir dir;
    const auto errors = dir / "errors";
    testing::Daemon daemon(ZoneFile(dir), {"--log-queries"}, errors);
    const SocketAddress server = *ParseIpAddress("127.0.0.1", daemon.port());
    // A name that would break the line, or forge another, were it written as received.
    const auto odd = AskOverUdp(server, MakeQuery(1, "a b\nc<3>\\.example.com", 15));
    ASSERT_TRUE(odd.has_value());
    ASSERT_TRUE(AskOverTcp(server, MakeQuery(2, "www.example.org", 28)));
    const std::string log = WaitForText(errors, "www.example.org");
    // A space, byte 32, is written as \032 and a line feed, byte 10, as \010, both in decimal; a
    // backslash is doubled. The <3> in the name therefore stays in the middle of its line and
    // cannot pass for a level at the start of one.
    EXPECT_NE(log.find(" a\\032b\\010c<3>\\\\.example.com IN MX: NOERROR\n"), std::string::npos)
        << log;
    // The client's port is chosen by the system, so the text compared stops at the # before it.
    EXPECT_NE(log.find("corvaned: info: tcp 127.0.0.1#"), std::string::npos) << log;
    EXPECT_NE(log.find(" www.example.org IN AAAA: REFUSED\n"), std::string::npos) << log;
    EXPECT_EQ(daemon.Stop(), 0);
}

// The README's first zone, its five lines of shell run as they are written (on a database of
// the test's own), is answered as the README says.
TEST(ReadmeFirstZone, IsAnsweredAsTheReadmeSays) {
    std::istringstream readme(testing::ReadFile(CORVANE_SOURCE_DIR "/README.md"));
    std::vector<std::string> lines;
    // The example starts at the line that sets db and ends at the first line not indented by four
    // spaces, a blank one included. The README has to keep that exact first line for this test to
    // find it.
    bool inExample = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "    db=/var/lib/corvane/data.mdb") inExample = true;
        if (!inExample) continue;
        if (line.rfind("    ", 0) != 0) break;
        lines.push_back(line.substr(4));
    }
    // Stops here if the example was not found or has changed length, since lines[0] is replaced
    // below.
    ASSERT_EQ(lines.size(), 5u) << "the example is five lines";

    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    ASSERT_EQ(RunCommand({CORVANED_PATH, "--init", "--database", file.string()}).exitCode, 0);
    // The daemon starts on a database without zones, before the script runs, so the zone has to
    // become visible without a restart.
    testing::Daemon daemon(file);
    // The path is the one part of the example that changes. It is quoted so that the shell takes
    // it as one word.
    lines[0] = "db='" + file.string() + "'";
    // With set -e the shell stops at the first failing command, so the exit code checked below
    // speaks for every line and not just the last.
    std::string script = "set -e\n";
    for (const auto& line : lines) script += line + "\n";
    // bash started without arguments reads its commands from standard input.
    const auto ran = RunCommand({"bash"}, script);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;

    // Asks with dig as a user would. +short prints the record data alone, so the output can be
    // compared as a whole.
    auto dig = [&](std::vector<std::string> query) {
        std::vector<std::string> argv = {"dig", "@127.0.0.1", "-p", std::to_string(daemon.port()),
                                         "+short", "+tries=3", "+time=5"};
        argv.insert(argv.end(), query.begin(), query.end());
        return RunCommand(argv).out;
    };
    EXPECT_EQ(dig({"www.example.com"}), "192.0.2.80\n");
    const std::string soa = dig({"example.com", "SOA"});
    // Only the two names at the start are compared; the serial and the timers follow them in an
    // SOA record.
    EXPECT_EQ(soa.rfind("ns1.example.com. hostmaster.example.com. ", 0), 0u) << soa;
    // The mail exchanger the README adds in words.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" VALUES (15, 'mail.example.com', "
                                     "'192.0.2.25', '10');")
                  .exitCode,
              0);
    // The priority 10 comes from the last column of the row just inserted and is printed before
    // the name.
    EXPECT_EQ(dig({"example.com", "MX"}), "10 mail.example.com.\n");
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
