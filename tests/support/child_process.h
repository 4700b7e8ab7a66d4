// A child program a test talks to while it runs: input written a piece at a time, output read
// line by line, stopped by a signal or by closing its input.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with pipes for its input and its output (standard output
    // and standard error together). It gets SIGKILL when the test process ends.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Kills the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // False once the child stopped reading.
    bool Write(const std::string& input);
    void CloseInput();
    // The output up to and without the next occurrence of `text`, which is consumed; none when
    // the output ended first or `limitSeconds` passed (a bound for failing tests only).
    std::optional<std::string> ReadUntil(const std::string& text, int limitSeconds = 60);
    std::optional<std::string> ReadLine(int limitSeconds = 60) { return ReadUntil("\n", limitSeconds); }
    // All output not read yet, up to the child's end.
    std::string ReadRest(int limitSeconds = 60);

    void Kill(int signal);
    struct Exit {
        int code = -1;    // the exit status, -1 when it did not exit normally
        int signal = 0;   // the signal that ended it, 0 when none did
    };
    // Waits for the end, reading what is left of the output; kills the child when it has not
    // ended after `limitSeconds`.
    Exit Wait(int limitSeconds = 60);

private:
    bool ReadMore(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<Exit> exit_;
};

}  // namespace corvane::testing
