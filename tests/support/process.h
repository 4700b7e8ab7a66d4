#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct CommandResult {
    int exitCode = -1;  // -1 when the command could not run or was killed
    std::string out;
    std::string err;
};

// Forks and execs argv with the given descriptors as stdin, stdout and stderr. The child gets
// SIGKILL when the test process ends, however it ends. Throws std::runtime_error when it cannot
// fork.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err);

// Runs a program to its end with `input` on its standard input. The program is killed if this
// process dies, and after `limitSeconds` in any case, so a hung child cannot hang the tests.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                  int limitSeconds = 120);

// Runs SQL through the sqlite3 shell, as another process editing the database would.
CommandResult Sqlite3(const std::filesystem::path& database, const std::string& sql);

// Each zone's stored serial by zone ID, as the sqlite3 shell reads them from ZoneSerial; none
// when the shell cannot read them (a file too damaged to read).
std::optional<std::map<std::int64_t, std::int64_t>> StoredSerials(
    const std::filesystem::path& database);

// A corvaned started on a free loopback port (127.0.0.1, and any other --address among `extra`)
// and stopped (SIGTERM, then SIGKILL) when this goes away. It also dies with the test process.
class Daemon {
public:
    // Its standard error goes to the test's, or to the file `errorLog` when one is named.
    explicit Daemon(const std::filesystem::path& database, std::vector<std::string> extra = {},
                    const std::filesystem::path& errorLog = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The line it announced its start with; the port of its metrics listener (0: none).
    [[nodiscard]] const std::string& announcement() const { return announcement_; }
    [[nodiscard]] std::uint16_t metricsPort() const { return metricsPort_; }
    // Sends `signal` (SIGTERM unless told) and returns the exit status (-1 if it did not end
    // normally, or had to be killed after a minute).
    int Stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t metricsPort_ = 0;
    std::string announcement_;
};

}  // namespace corvane::testing
