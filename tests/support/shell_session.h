// An sqlite3 shell kept running on a database, fed SQL a piece at a time: another process that
// holds a transaction open for as long as a test needs.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace corvane::testing {

class ShellSession {
public:
    // Starts `sqlite3` on `database` with a busy timeout of `busyTimeoutMs`. It dies with the
    // test process, and ends when its input is closed.
    explicit ShellSession(const std::filesystem::path& database, int busyTimeoutMs = 10000);

    // Sends `input` followed by a command that prints `marker`, and waits until the shell has
    // printed it: everything sent before has run. False when the shell ended or did not get there
    // within `limitSeconds` (which only bounds a failing test). The output before the marker is
    // left in `output`.
    bool Run(const std::string& input, const std::string& marker, std::string* output = nullptr,
             int limitSeconds = 60);
    // Closes the shell's input and returns its exit status (-1 when it did not end normally).
    int Close();

private:
    ChildProcess shell_;
};

}  // namespace corvane::testing
