// The signals the daemon acts on, read from a descriptor in its event loop: SIGINT and SIGTERM
// end it, SIGHUP makes it read its settings again.
#pragma once

#include <optional>

namespace corvane::daemon {

class DaemonSignals {
public:
    // Blocks the three signals, so that they no longer act by themselves, in this thread and
    // in every thread started after it; so it must be made before any other thread.
    DaemonSignals();
    ~DaemonSignals();
    DaemonSignals(const DaemonSignals&) = delete;
    DaemonSignals& operator=(const DaemonSignals&) = delete;

    // Readable when a signal waits.
    [[nodiscard]] int fd() const { return fd_; }
    // The next signal waiting, none when none does.
    std::optional<int> Take();

private:
    int fd_ = -1;
};

}  // namespace corvane::daemon
