#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/process.h"

namespace corvane::testing {

namespace {

bool Before(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

std::chrono::steady_clock::time_point After(int seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // Writes to a child that ended fail with EPIPE instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    pid_ = Spawn(argv, input[0], output[1], output[1]);
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
}

ChildProcess::~ChildProcess() {
    if (!exit_) {
        Kill(SIGKILL);
        Wait();
    }
    CloseInput();
    if (out_ >= 0) close(out_);
}

bool ChildProcess::Write(const std::string& input) {
    std::size_t written = 0;
    while (in_ >= 0 && written < input.size()) {
        const ssize_t n = write(in_, input.data() + written, input.size() - written);
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return in_ >= 0;
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Reads what is there within `timeoutMs`; false at the end of the output.
bool ChildProcess::ReadMore(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    buffered_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::ReadUntil(const std::string& text, int limitSeconds) {
    const auto deadline = After(limitSeconds);
    for (;;) {
        const auto found = buffered_.find(text);
        if (found != std::string::npos) {
            std::string before = buffered_.substr(0, found);
            buffered_.erase(0, found + text.size());
            return before;
        }
        if (!Before(deadline) || !ReadMore(1000)) return std::nullopt;
    }
}

std::string ChildProcess::ReadRest(int limitSeconds) {
    const auto deadline = After(limitSeconds);
    while (Before(deadline) && ReadMore(1000)) {
    }
    std::string rest;
    rest.swap(buffered_);
    return rest;
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0 && !exit_) kill(pid_, signal);
}

ChildProcess::Exit ChildProcess::Wait(int limitSeconds) {
    if (exit_) return *exit_;
    const auto deadline = After(limitSeconds);
    Exit result;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
            break;
        }
        if (!Before(deadline)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.signal = SIGKILL;
            break;
        }
        // Keeps the output flowing, so a child blocked on a full pipe can end.
        if (!ReadMore(100)) usleep(10000);
    }
    exit_ = result;
    return result;
}

}  // namespace corvane::testing
