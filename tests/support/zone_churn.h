// Another process that changes the schema without pause: an sqlite3 shell adding a zone (its
// list row and its table) and dropping the one before, in a loop, until it is stopped.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/child_process.h"

namespace corvane::testing {

class ZoneChurn {
public:
    // Starts the shell on `database` and returns once it has committed its first round. The
    // zones it makes are numbered from `firstId` and named churnN.test.
    explicit ZoneChurn(const std::filesystem::path& database, int firstId = 1000);
    // Stops it, if Stop() was not called.
    ~ZoneChurn();
    ZoneChurn(const ZoneChurn&) = delete;
    ZoneChurn& operator=(const ZoneChurn&) = delete;

    // Stops the loop after the round in progress and returns the shell's exit status (0 when
    // every statement succeeded).
    int Stop();
    // How many rounds have been handed to the shell so far.
    [[nodiscard]] int rounds() const { return rounds_.load(); }

private:
    ChildProcess shell_;
    const int firstId_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread writer_;
    std::optional<int> exitCode_;
};

}  // namespace corvane::testing
