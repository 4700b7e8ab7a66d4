/*
 * Starts child processes and talks to them over pipes. Spawn is the base: RunCommand adds pipes, a
 * time limit and collection of the exit status, and Sqlite3 and StoredSerials run the sqlite3
 * shell through it. Daemon uses Spawn directly, since its child keeps running: it reads the
 * announcement line for the ports and leaves the rest to Stop. Each pid has to be waited for once,
 * by RunCommand or by Daemon::Stop.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

namespace {

// Has no destructor: whoever makes one closes both ends. O_CLOEXEC keeps the child from inheriting
// them beyond its 0, 1 and 2; holding the write end of its own input, it would never see end of
// file.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
};

// A child that called exit(3) gives 3; one ended by a signal gives -1.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

// The caller keeps its descriptors and must close them, and must wait for the pid. A program that
// cannot be executed is not an exception here: the child exits with 127.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, and then the death signal would never
        // come. A changed parent pid shows that. _exit leaves out the exit handlers and buffered
        // output copied from the parent.
        if (getppid() != parent) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Input and both outputs are served from one poll loop. Writing all the input first could
// deadlock: the child would block on a full output pipe while this process blocked on its input.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                  int limitSeconds) {
    Pipe in, out, err;
    const pid_t pid = Spawn(argv, in.read, out.write, err.write);
    // While this process held the write ends, the reads below would never see end of file.
    close(in.read);
    close(out.write);
    close(err.write);
    fcntl(in.write, F_SETFL, O_NONBLOCK);

    CommandResult result;
    std::size_t written = 0;
    if (input.empty()) {
        close(in.write);
        in.write = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    // Counts the output pipes not yet at end of file. Unwritten input does not keep the loop
    // going.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // A closed pipe stays in its place as -1, which poll skips with revents 0, so the indexes
        // keep their meaning. The one-second timeout lets the deadline be checked while the child
        // is silent.
        pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        if (poll(fds, in.write >= 0 ? 3 : 2, 1000) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0 || fds[i].fd < 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                (i == 0 ? out.read : err.read) = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (in.write >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in.write, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                // Closing is what tells the child its input has ended.
                close(in.write);
                in.write = -1;
            }
        }
    }
    // An output still open here means the deadline passed. The result is then -1, with the output
    // read so far kept.
    if (open > 0) kill(pid, SIGKILL);
    for (int fd : {out.read, err.read, in.write}) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = open > 0 ? -1 : ExitCode(status);
    return result;
}

// The SQL goes in on standard input; -bail stops at the first error, so later statements do not
// run and the exit code is not 0.
CommandResult Sqlite3(const std::filesystem::path& database, const std::string& sql) {
    return RunCommand({"sqlite3", "-bail", database.string()}, sql);
}

// The shell prints rows as "3|2024010101", which becomes serials[3] = 2024010101. An empty table
// gives an empty map, not nullopt.
std::optional<std::map<std::int64_t, std::int64_t>> StoredSerials(
    const std::filesystem::path& database) {
    const CommandResult result = Sqlite3(database, "SELECT ID, Serial FROM ZoneSerial;");
    if (result.exitCode != 0) return std::nullopt;
    std::map<std::int64_t, std::int64_t> serials;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        serials[std::stoll(line.substr(0, bar))] = std::stoll(line.substr(bar + 1));
    }
    return serials;
}

Daemon::Daemon(const std::filesystem::path& database, std::vector<std::string> extra,
               const std::filesystem::path& errorLog) {
    std::vector<std::string> argv = {CORVANED_PATH, "--address", "127.0.0.1", "--port", "0",
                                     "--database", database.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Pipe out;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = errorLog.empty()
                        ? 2
                        : open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = Spawn(argv, null, out.write, err);
    close(null);
    if (err != 2) close(err);
    // With this copy closed, a daemon that dies gives end of file below instead of a wait for the
    // whole minute.
    close(out.write);

    // Wait for the line that names the bound port; a daemon that dies first ends the wait.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out.read, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out.read, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out.read);
    // "corvaned: serving on A:P [B:P ...][; metrics at http://M:Q/metrics]"
    line = line.substr(0, line.find('\n'));
    const std::string serving = "corvaned: serving on ";
    std::string first;  // the first address served, A:P or [A]:P
    if (line.rfind(serving, 0) == 0) {
        first = line.substr(serving.size());
        first = first.substr(0, first.find_first_of(" ;"));
    }
    // The last colon is the one before the port, also in "[::1]:5301". If the announcement never
    // came, first is empty and no colon is found.
    const auto colon = first.rfind(':');
    if (colon == std::string::npos) {
        // The destructor does not run when a constructor throws, so the child has to be stopped
        // here.
        Stop();
        throw std::runtime_error("corvaned did not start: '" + line + "'");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
    announcement_ = line;
    const std::string metrics = "metrics at http://";
    if (const auto at = line.find(metrics); at != std::string::npos) {
        const auto end = line.find("/metrics", at + metrics.size());
        const std::string endpoint = line.substr(at + metrics.size(), end - at - metrics.size());
        metricsPort_ =
            static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }
}

Daemon::~Daemon() { Stop(); }

// Only the call that ends the daemon returns its status; later ones, the destructor's included,
// find pid_ at -1 and do nothing.
int Daemon::Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 600; ++i) {  // up to a minute, then kill
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return ExitCode(status);
        }
        usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

}  // namespace corvane::testing
