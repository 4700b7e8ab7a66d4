/*
 * Turns SIGINT, SIGTERM and SIGHUP into reads from a descriptor: the constructor blocks them and
 * opens a signalfd for the same set, and Take then collects them one by one.
 */
#include "daemon/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::daemon {

namespace {

sigset_t HandledSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

DaemonSignals::DaemonSignals() {
    const sigset_t signals = HandledSignals();
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        // pthread_sigmask returns its error instead of setting errno, where ThrowSystemError looks
        // for it.
        errno = error;
        ThrowSystemError("pthread_sigmask");
    }
    // Non-blocking, so that the read that finds no more signals returns instead of stalling the
    // event loop.
    fd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) ThrowSystemError("signalfd");
}

DaemonSignals::~DaemonSignals() { ::close(fd_); }

std::optional<int> DaemonSignals::Take() {
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(fd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

}  // namespace corvane::daemon
