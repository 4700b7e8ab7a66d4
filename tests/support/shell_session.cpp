#include "tests/support/shell_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace corvane::testing {

ShellSession::ShellSession(const std::filesystem::path& database, int busyTimeoutMs) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        const std::string file = database.string();
        execlp("sqlite3", "sqlite3", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
    signal(SIGPIPE, SIG_IGN);  // a shell that ended shows in Run and Close, not as a signal
    Send(".timeout " + std::to_string(busyTimeoutMs) + "\n");
}

ShellSession::~ShellSession() {
    Close();
}

void ShellSession::Send(const std::string& input) {
    std::size_t written = 0;
    while (in_ >= 0 && written < input.size()) {
        const ssize_t n = write(in_, input.data() + written, input.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

bool ShellSession::Run(const std::string& input, const std::string& marker, std::string* output,
                       int limitSeconds) {
    Send(input + "\n.print " + marker + "\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        const auto found = pending_.find(marker + "\n");
        if (found != std::string::npos) {
            if (output) *output = pending_.substr(0, found);
            pending_.erase(0, found + marker.size() + 1);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int ShellSession::Close() {
    if (pid_ <= 0) return -1;
    close(in_);
    in_ = -1;
    // Drain the output so the shell never blocks on a full pipe while ending; a shell that does
    // not end within a minute is killed.
    char buffer[4096];
    bool ended = false;
    for (int second = 0; second < 60 && !ended; ++second) {
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, 1000) > 0) ended = read(out_, buffer, sizeof buffer) <= 0;
    }
    if (!ended) kill(pid_, SIGKILL);
    close(out_);
    out_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::testing
