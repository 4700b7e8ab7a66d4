// An sqlite3 shell kept running on a database, fed SQL a piece at a time: another process that
// holds a transaction open for as long as a test needs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace corvane::testing {

class ShellSession {
public:
    // Starts `sqlite3` on `database` with a busy timeout of `busyTimeoutMs`. It dies with the
    // test process, and ends when its input is closed.
    explicit ShellSession(const std::filesystem::path& database, int busyTimeoutMs = 10000);
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Sends SQL or shell commands; the shell runs each statement once its line is complete.
    void Send(const std::string& input);
    // Sends `input` followed by a command that prints `marker`, and waits until the shell has
    // printed it: everything sent before has run. False when the shell ended or did not get there
    // within `limitSeconds` (which only bounds a failing test). The output up to the marker is
    // in `output`.
    bool Run(const std::string& input, const std::string& marker, std::string* output = nullptr,
             int limitSeconds = 60);
    // Closes the shell's input and returns its exit status (-1 when it did not end normally).
    int Close();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;  // output read past the last marker
};

}  // namespace corvane::testing
