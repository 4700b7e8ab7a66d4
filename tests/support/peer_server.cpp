#include "tests/support/peer_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace corvane::testing {

namespace {

// A port that is free on 127.0.0.1 for both UDP and TCP now; the server binds it a moment
// later, so a start that loses it to someone else is tried again with another.
std::uint16_t FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        std::uint16_t port = 0;
        if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(udp, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port = ntohs(address.sin_port);
        }
        close(udp);
        close(tcp);
        if (port != 0) return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

std::string NsdConfig(const std::filesystem::path& dir, std::uint16_t port,
                      const std::vector<PeerServer::Zone>& zones) {
    std::ostringstream config;
    const std::string d = dir.string();
    config << "server:\n"
           << "    server-count: 1\n"
           << "    ip-address: 127.0.0.1@" << port << "\n"
           << "    port: " << port << "\n"
           << "    do-ip6: no\n"
           << "    reuseport: no\n"
           << "    username: \"\"\n"
           << "    chroot: \"\"\n"
           << "    database: \"\"\n"
           << "    zonefiles-write: 0\n"
           << "    zonelistfile: \"" << d << "/zone.list\"\n"
           << "    xfrdfile: \"" << d << "/xfrd.state\"\n"
           << "    xfrdir: \"" << d << "\"\n"
           << "    pidfile: \"" << d << "/nsd.pid\"\n"
           << "    logfile: \"" << d << "/server.log\"\n"
           << "    verbosity: 1\n"
           << "    rrl-ratelimit: 0\n"
           << "    rrl-whitelist-ratelimit: 0\n"
           << "remote-control:\n"
           << "    control-enable: no\n";
    for (const auto& zone : zones) {
        config << "zone:\n    name: \"" << zone.name << "\"\n    zonefile: \"" << zone.file.string()
               << "\"\n";
    }
    return config.str();
}

std::string KnotConfig(const std::filesystem::path& dir, std::uint16_t port,
                       const std::vector<PeerServer::Zone>& zones) {
    std::ostringstream config;
    const std::string d = dir.string();
    config << "server:\n"
           << "    rundir: \"" << d << "\"\n"
           << "    listen: 127.0.0.1@" << port << "\n"
           << "    udp-workers: 1\n"
           << "    tcp-workers: 1\n"
           << "    background-workers: 1\n"
           << "control:\n"
           << "    listen: \"" << d << "/knot.sock\"\n"
           << "database:\n"
           << "    storage: \"" << d << "/db\"\n"
           << "log:\n"
           << "  - target: \"" << d << "/server.log\"\n"
           << "    any: info\n"
           << "template:\n"
           << "  - id: default\n"
           // Serve the files as they are: no journal, never written back.
           << "    journal-content: none\n"
           << "    zonefile-sync: -1\n"
           << "    zonefile-load: whole\n"
           << "zone:\n";
    for (const auto& zone : zones) {
        config << "  - domain: \"" << zone.name << "\"\n    file: \"" << zone.file.string()
               << "\"\n";
    }
    return config.str();
}

// The program's path: found on PATH, else where Debian installs servers, which a user's PATH
// may leave out.
std::string Program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = (path ? std::string(path) + ":" : "") + "/usr/sbin:/sbin";
    std::istringstream parts(directories);
    for (std::string directory; std::getline(parts, directory, ':');) {
        const auto candidate = std::filesystem::path(directory) / name;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return name;
}

bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string OneBlankApart(const std::string& line) {
    std::istringstream fields(line);
    std::string out;
    for (std::string field; fields >> field;) {
        if (!out.empty()) out += ' ';
        out += field;
    }
    return out;
}

PeerServer::PeerServer(Kind kind, const std::vector<Zone>& zones) : kind_(kind) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Start(kind, zones)) return;
    }
    throw std::runtime_error(std::string(kind == Kind::Nsd ? "nsd" : "knotd") +
                             " did not serve the zones; its log:\n" +
                             ReadFile(dir_ / "server.log"));
}

PeerServer::~PeerServer() { Stop(); }

bool PeerServer::Start(Kind kind, const std::vector<Zone>& zones) {
    port_ = FreePort();
    const auto config = dir_ / "server.conf";
    std::filesystem::create_directories(dir_ / "db");
    WriteFile(config, kind == Kind::Nsd ? NsdConfig(dir_.path(), port_, zones)
                                        : KnotConfig(dir_.path(), port_, zones));
    const std::vector<std::string> argv =
        kind == Kind::Nsd ? std::vector<std::string>{Program("nsd"), "-d", "-c", config.string()}
                          : std::vector<std::string>{Program("knotd"), "-c", config.string()};
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log =
        open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = Spawn(argv, null, log, log);
    close(null);
    close(log);
    // Until every zone's SOA comes back: the server has bound its port and loaded its zones.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t ready = 0;
    while (ready < zones.size() && std::chrono::steady_clock::now() < deadline) {
        if (Exited(pid_)) {
            pid_ = -1;
            return false;
        }
        if (!Ask(zones[ready].name, "SOA").empty()) {
            ++ready;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (ready == zones.size()) return true;
    Stop();
    return false;
}

void PeerServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::vector<std::string> PeerServer::Ask(const std::string& name, const std::string& type,
                                         Section section) const {
    const char* shown = section == Section::Answer      ? "+answer"
                        : section == Section::Authority ? "+authority"
                                                        : "+additional";
    std::vector<std::string> argv;
    if (kind_ == Kind::Nsd) {
        argv = {"dig", "@127.0.0.1", "-p", std::to_string(port_), "+tries=3", "+time=5"};
    } else {
        argv = {"kdig", "@127.0.0.1", "-p", std::to_string(port_), "+retry=2", "+timeout=5"};
    }
    argv.insert(argv.end(), {"+norec", "+noall", shown, "-t", type, "-q", name});
    const auto result = RunCommand(argv);
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ';') continue;
        lines.push_back(OneBlankApart(line));
    }
    return lines;
}

}  // namespace corvane::testing
