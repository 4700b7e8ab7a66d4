// The daemon's log: one line per event on standard error, each with its level. Under systemd
// (standard error connected to the journal) each line starts with the level in the form the
// journal reads, <N> (sd-daemon(3)), and the journal adds the time and the program's name; in
// a terminal or a file, each line starts "corvaned: LEVEL: ".
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::daemon {

// In order of importance; a log set to one level writes the lines of that level and above.
// The values are syslog's priorities, which the journal takes.
enum class LogLevel : std::uint8_t {
    Error = 3,
    Warning = 4,
    Info = 6,
    Debug = 7,
};

// "error", "warning", "info", "debug"; none for another name.
std::optional<LogLevel> ParseLogLevel(std::string_view name);
std::string_view LogLevelName(LogLevel level);

class Log {
public:
    // Writes lines of `threshold` and above to standard error, in the journal's form when
    // standard error is the journal stream named by JOURNAL_STREAM.
    explicit Log(LogLevel threshold = LogLevel::Info);

    [[nodiscard]] bool Enabled(LogLevel level) const {
        return level <= threshold_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool toJournal() const { return toJournal_; }
    // May run while other threads (the zone index's) write lines.
    void setThreshold(LogLevel threshold) {
        threshold_.store(threshold, std::memory_order_relaxed);
    }

    // Writes one line with a single system call, so that lines of several threads never mix. A
    // newline inside `message` is written as a space: one event, one line.
    void Write(LogLevel level, std::string_view message) const;
    void Error(std::string_view message) const { Write(LogLevel::Error, message); }
    void Warning(std::string_view message) const { Write(LogLevel::Warning, message); }
    void Info(std::string_view message) const { Write(LogLevel::Info, message); }
    void Debug(std::string_view message) const { Write(LogLevel::Debug, message); }

    // The line Write would send for `message` (without its newline).
    [[nodiscard]] std::string Format(LogLevel level, std::string_view message) const;

private:
    std::atomic<LogLevel> threshold_;
    bool toJournal_;
};

// Whether descriptor `fd` is the stream JOURNAL_STREAM names ("DEVICE:INODE"); systemd sets it
// for a service whose output goes to the journal, and a program started from such a service
// inherits it along with other output, so the descriptor itself is compared.
bool IsJournalStream(int fd, const char* journalStream);

}  // namespace corvane::daemon
