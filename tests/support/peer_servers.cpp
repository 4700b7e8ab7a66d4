/*
 * Runs corvaned and three kinds of secondary server as child processes on loopback, and watches
 * them from outside through their log files and kdig. Primary learns its port from the log before
 * its constructor returns. PeerSecondary picks its port first, writes a configuration naming both
 * ports, and starts the server without waiting for it to come up, so a test has to poll with
 * WaitForSerial or WaitForAnswer before relying on its zones. Both classes start and stop their
 * child through the same two helpers, where a pid of -1 means there is nothing left to stop.
 */
#include "tests/support/peer_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace corvane::testing {

namespace {

using Clock = std::chrono::steady_clock;
// Between two looks at a condition a test waits for.
constexpr std::chrono::milliseconds kLookAgain{50};

// Returns an open IPv4 socket bound to loopback, or -1 with nothing left open. Port 0 lets the
// kernel choose one. The caller closes the socket, and the port stays taken until then.
int BoundSocket(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Asks with SIGTERM first, so the server can shut down in order, and turns to SIGKILL after 30
// seconds. The child is waited for on either path, so no zombie stays behind.
void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // With WNOHANG, 0 means the child is still running; its pid, or -1 on an error, ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes a second call return at once, as when a test calls Stop and the destructor calls it
    // again; the old number could by then belong to another process.
    pid = -1;
}

// Standard output and standard error share one descriptor, so the log holds both in the order
// written. O_CLOEXEC closes the originals at exec, while the copies Spawn makes as 0, 1 and 2 stay
// open in the child.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = Spawn(argv, null, out, out);
    ::close(null);
    ::close(out);
    return pid;
}

// The peers' settings: TTLs as transferred, no notices of their own, logging to stderr.
std::string KeyLine(const std::optional<PeerKey>& key, const std::string& none) {
    return key ? key->name : none;
}

}  // namespace

// UDP and TCP have separate port spaces, so a port the kernel gives for one may be taken for the
// other. The UDP socket is bound first, then the same number is tried for TCP; if that fails,
// another round starts, up to 100.
std::uint16_t FreePort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int udp = BoundSocket(SOCK_DGRAM, 0);
        if (udp < 0) continue;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&bound), &length);
        const std::uint16_t port = ntohs(bound.sin_port);
        // The UDP socket is still open here, so nobody else can take that half of the pair while
        // the TCP half is tried.
        const int tcp = BoundSocket(SOCK_STREAM, port);
        ::close(udp);
        if (tcp >= 0) {
            ::close(tcp);
            return port;
        }
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

// Port 0 leaves the choice to corvaned, so the number has to be read back from what it prints.
// Returns only once that line has been seen; throws if the child exits first or 60 seconds pass.
Primary::Primary(const std::filesystem::path& database) {
    pid_ = SpawnLogged(
        {CORVANED_PATH, "--address", "127.0.0.1", "--port", "0", "--database", database.string()},
        dir_ / "stderr");
    // corvaned prints its port on standard output; the log has every other line.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && port_ == 0) {
        std::this_thread::sleep_for(kLookAgain);
        const std::string text = Log();
        const auto at = text.find("corvaned: serving on 127.0.0.1:");
        if (at != std::string::npos) {
            // The text searched for is 31 characters long, so the digits start at at + 31; stoi
            // stops at the first character that is not a digit.
            port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + 31)));
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // This waitpid has already collected the child, so its pid must not be signalled or
            // waited for again.
            pid_ = -1;
            throw std::runtime_error("corvaned did not start: " + text);
        }
    }
    if (port_ == 0) throw std::runtime_error("corvaned did not say its port: " + Log());
}

Primary::~Primary() { Stop(); }

void Primary::Stop() { StopChild(pid_); }

std::string Primary::Log() const { return ReadFile(dir_ / "stderr"); }

// Reads the whole log anew at each look, so text written before the call counts too. The first
// look comes before the deadline check, so a limit of 0 still gets one.
bool Primary::WaitForLog(const std::string& text, int limitSeconds) const {
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    while (Log().find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

std::string PeerName(PeerKind kind) {
    switch (kind) {
        case PeerKind::Knot:
            return "knotd";
        case PeerKind::Bind:
            return "named";
        case PeerKind::Nsd:
            return "nsd";
    }
    return "?";
}

// The port must be known before the configuration is written, hence FreePort in the initializer
// list. Returning does not mean the server is up or has transferred anything. An Nsd peer gets no
// catalog: the argument is not used for it.
PeerSecondary::PeerSecondary(PeerKind kind, std::uint16_t primaryPort,
                             std::vector<std::string> zones, std::optional<PeerKey> key,
                             std::optional<std::string> catalog)
    : kind_(kind), primaryPort_(primaryPort), port_(FreePort()) {
    std::vector<std::string> argv;
    switch (kind) {
        case PeerKind::Knot:
            WriteKnotConfig(zones, key, catalog);
            argv = {"/usr/sbin/knotd", "-c", (dir_ / "knot.conf").string()};
            break;
        case PeerKind::Bind:
            WriteBindConfig(zones, key, catalog);
            // -g keeps named in the foreground and sends its log to standard error. Without it the
            // spawned process would detach, and pid_ would no longer be the server to stop.
            argv = {"/usr/sbin/named", "-g", "-4", "-n", "1", "-c", (dir_ / "named.conf").string()};
            break;
        case PeerKind::Nsd:
            WriteNsdConfig(zones, key);
            // -d keeps nsd from going to the background, for the same reason as named's -g.
            argv = {"/usr/sbin/nsd", "-d", "-c", (dir_ / "nsd.conf").string()};
            break;
    }
    pid_ = SpawnLogged(argv, dir_ / "log");
}

PeerSecondary::~PeerSecondary() { Stop(); }

void PeerSecondary::Stop() { StopChild(pid_); }

std::string PeerSecondary::Log() const { return ReadFile(dir_ / "log"); }

// Sections are written so that each name is defined before it is used: the key before the remote
// and the acl, and those before the template and the zones.
void PeerSecondary::WriteKnotConfig(const std::vector<std::string>& zones,
                                    const std::optional<PeerKey>& key,
                                    const std::optional<std::string>& catalog) {
    const std::string dir = dir_.path().string();
    std::filesystem::create_directories(dir_ / "db");
    std::filesystem::create_directories(dir_ / "zones");
    std::ostringstream conf;
    conf << "server:\n    rundir: \"" << dir << "\"\n    listen: 127.0.0.1@" << port_
         << "\n    background-workers: 1\n    udp-workers: 1\n    tcp-workers: 1\n"
         << "database:\n    storage: \"" << dir << "/db\"\n"
         << "log:\n  - target: stderr\n    any: info\n";
    if (key) {
        conf << "key:\n  - id: " << key->name << "\n    algorithm: " << key->algorithm
             << "\n    secret: " << key->secret << "\n";
    }
    conf << "remote:\n  - id: primary\n    address: 127.0.0.1@" << primaryPort_ << "\n";
    if (key) conf << "    key: " << key->name << "\n";
    conf << "acl:\n  - id: from_primary\n    address: 127.0.0.1\n    action: notify\n";
    if (key) conf << "    key: " << key->name << "\n";
    // Shared by the listed zones, the catalog zone and the template for its members, so all are
    // transferred alike. The two zonefile settings keep zone files out of it: none is loaded and
    // none is written, so the content has to come from the primary.
    const std::string zoneSettings =
        "    master: primary\n    acl: from_primary\n"
        "    storage: \"" +
        dir +
        "/zones\"\n"
        "    zonefile-sync: -1\n    zonefile-load: none\n";
    conf << "template:\n  - id: default\n    storage: \"" << dir << "/zones\"\n"
         << "  - id: member\n"
         << zoneSettings << "zone:\n";
    for (const std::string& zone : zones) conf << "  - domain: " << zone << "\n" << zoneSettings;
    if (catalog) {
        // The catalog zone is itself transferred like any other zone. The two extra lines continue
        // the same list item, so their indentation must match that of zoneSettings.
        conf << "  - domain: " << *catalog << "\n"
             << zoneSettings << "    catalog-role: interpret\n    catalog-template: member\n";
    }
    WriteFile(dir_ / "knot.conf", conf.str());
}

void PeerSecondary::WriteBindConfig(const std::vector<std::string>& zones,
                                    const std::optional<PeerKey>& key,
                                    const std::optional<std::string>& catalog) {
    const std::string dir = dir_.path().string();
    const std::string primaries = "port " + std::to_string(primaryPort_) + " { 127.0.0.1" +
                                  (key ? " key \"" + key->name + "\"" : std::string()) + "; }";
    std::ostringstream conf;
    conf << "options {\n    directory \"" << dir << "\";\n    pid-file \"" << dir
         << "/named.pid\";\n    session-keyfile \"" << dir << "/session.key\";\n"
         << "    managed-keys-directory \"" << dir << "\";\n    listen-on port " << port_
         << " { 127.0.0.1; };\n    listen-on-v6 { none; };\n    recursion no;\n"
         << "    dnssec-validation no;\n    notify no;\n    allow-new-zones yes;\n";
    if (catalog) {
        conf << "    catalog-zones { zone \"" << *catalog << "\" default-primaries " << primaries
             << " zone-directory \"" << dir << "\"; };\n";
    }
    // Closes the options block, which catalog-zones has to be inside. The empty controls statement
    // turns off the control channel, so several named processes do not compete for its fixed port.
    conf << "};\ncontrols { };\n";
    if (key) {
        conf << "key \"" << key->name << "\" { algorithm " << key->algorithm << "; secret \""
             << key->secret << "\"; };\n";
    }
    // named needs the catalog zone configured as a secondary zone as well as named in
    // catalog-zones; its members are not listed here.
    auto all = zones;
    if (catalog) all.push_back(*catalog);
    for (const std::string& zone : all) {
        conf << "zone \"" << zone << "\" { type secondary; primaries " << primaries << "; file \""
             << dir << "/" << zone << ".db\"; allow-notify { 127.0.0.1; }; };\n";
    }
    WriteFile(dir_ / "named.conf", conf.str());
}

// The empty username and chroot let nsd run as the test's own user, without changing user or root.
// Its state files all go to the temporary folder, and remote control is off, so no fixed control
// port is needed.
void PeerSecondary::WriteNsdConfig(const std::vector<std::string>& zones,
                                   const std::optional<PeerKey>& key) {
    const std::string dir = dir_.path().string();
    std::ostringstream conf;
    conf << "server:\n    ip-address: 127.0.0.1@" << port_ << "\n    server-count: 1\n"
         << "    username: \"\"\n    chroot: \"\"\n    zonesdir: \"" << dir << "\"\n"
         << "    database: \"\"\n    zonelistfile: \"" << dir << "/zone.list\"\n"
         << "    xfrdfile: \"" << dir << "/xfrd.state\"\n    xfrdir: \"" << dir << "\"\n"
         << "    pidfile: \"" << dir << "/nsd.pid\"\n    verbosity: 2\n    do-ip6: no\n"
         << "remote-control:\n    control-enable: no\n";
    if (key) {
        conf << "key:\n    name: \"" << key->name << "\"\n    algorithm: " << key->algorithm
             << "\n    secret: \"" << key->secret << "\"\n";
    }
    // NSD's syntax wants a word in the key's place even for unsigned transfers, and NOKEY is that
    // word.
    const std::string keyName = KeyLine(key, "NOKEY");
    for (const std::string& zone : zones) {
        conf << "zone:\n    name: \"" << zone << "\"\n    zonefile: \"" << zone << ".zone\"\n"
             << "    request-xfr: 127.0.0.1@" << primaryPort_ << " " << keyName << "\n"
             << "    allow-notify: 127.0.0.1 " << keyName << "\n";
    }
    WriteFile(dir_ / "nsd.conf", conf.str());
}

// Makes a single attempt of about two seconds and leaves repeating to the callers that poll. A
// NOERROR reply without an answer section gives an empty list, which differs from nullopt.
std::optional<std::vector<std::string>> Answer(std::uint16_t port, const std::string& name,
                                               const std::string& type,
                                               const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"kdig", "@127.0.0.1", "-p",       std::to_string(port),
                                     name,   type,         "+retry=0", "+time=2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const CommandResult result = RunCommand(argv);
    if (result.exitCode != 0 || result.out.find("status: NOERROR") == std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> records;
    std::istringstream lines(result.out);
    bool inAnswer = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(";; ANSWER SECTION:", 0) == 0) {
            inAnswer = true;
            continue;
        }
        if (!inAnswer) continue;
        if (line.empty() || line[0] == ';') break;
        std::istringstream words(line);
        std::string record;
        for (std::string word; words >> word;) record += (record.empty() ? "" : " ") + word;
        std::transform(record.begin(), record.end(), record.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        records.push_back(record);
    }
    // Servers may return the records of a set in any order; sorting makes two answers comparable
    // with ==.
    std::sort(records.begin(), records.end());
    return records;
}

std::optional<std::uint32_t> SerialAt(std::uint16_t port, const std::string& zone) {
    const auto answer = Answer(port, zone, "SOA");
    if (!answer || answer->size() != 1) return std::nullopt;
    std::istringstream words(answer->front());
    std::string word;
    // The serial is the seventh word: in "example. 300 in soa ns.example. admin.example. 7 ..."
    // the loop stops with word holding "7".
    for (int i = 0; i < 7 && words >> word; ++i) {
    }
    try {
        return static_cast<std::uint32_t>(std::stoul(word));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Waits for exactly this serial, so a server already past it never matches. No answer compares
// unequal to any serial and keeps the loop going. One look can take kdig's two seconds, so the
// wait may run a little over the limit.
bool WaitForSerial(std::uint16_t port, const std::string& zone, std::uint32_t serial,
                   int limitSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    while (SerialAt(port, zone) != serial) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

// `expected` must have the form Answer gives: lower case, single blanks, sorted. An empty list
// waits for NOERROR without records, while nullopt also matches a server that does not reply at
// all.
bool WaitForAnswer(std::uint16_t port, const std::string& name, const std::string& type,
                   const std::optional<std::vector<std::string>>& expected, int limitSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    while (Answer(port, name, type) != expected) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

}  // namespace corvane::testing
