/*
 * Turns an event into one line with its level in front and writes it to standard error. The
 * constructor decides once, from JOURNAL_STREAM and the descriptor, which of two prefixes Format
 * uses. Write drops what the threshold excludes before it formats anything. A level's number is
 * both what Enabled compares and the digit the journal reads, so a warning starts <4> there.
 */
#include "daemon/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace corvane::daemon {

namespace {

// Both lookups read this table: a level without a row here cannot be parsed by name and is printed
// as "?".
constexpr struct {
    std::string_view name;
    LogLevel level;
} kLevels[] = {
    {"error", LogLevel::Error},
    {"warning", LogLevel::Warning},
    {"info", LogLevel::Info},
    {"debug", LogLevel::Debug},
};

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
    for (const auto& entry : kLevels) {
        if (entry.name == name) return entry.level;
    }
    return std::nullopt;
}

std::string_view LogLevelName(LogLevel level) {
    for (const auto& entry : kLevels) {
        if (entry.level == level) return entry.name;
    }
    return "?";
}

bool IsJournalStream(int fd, const char* journalStream) {
    if (!journalStream) return false;
    const std::string_view text(journalStream);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* end = text.data() + text.size();
    const auto [deviceEnd, deviceError] = std::from_chars(text.data(), text.data() + colon, device);
    const auto [inodeEnd, inodeError] = std::from_chars(text.data() + colon + 1, end, inode);
    // Each number must fill its side of the colon: "8:12345" gives 8 and 12345, while "8:", ":5"
    // and "8:12x" are refused.
    if (deviceError != std::errc() || deviceEnd != text.data() + colon ||
        inodeError != std::errc() || inodeEnd != end) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return status.st_dev == device && status.st_ino == inode;
}

Log::Log(LogLevel threshold)
    : threshold_(threshold),
      toJournal_(IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))) {}

std::string Log::Format(LogLevel level, std::string_view message) const {
    std::string line;
    // The longest prefix, "corvaned: warning: ", has 19 characters, so 24 also leaves room for the
    // newline Write appends.
    line.reserve(message.size() + 24);
    if (toJournal_) {
        line += '<';
        line += static_cast<char>('0' + static_cast<int>(level));
        line += '>';
    } else {
        line += "corvaned: ";
        line += LogLevelName(level);
        line += ": ";
    }
    for (const char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

void Log::Write(LogLevel level, std::string_view message) const {
    if (!Enabled(level)) return;
    const std::string line = Format(level, message) + '\n';
    // One write per line: lines of the serving thread and of the metrics listener never mix.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // A signal that arrives before anything is sent only means another try; after a short
        // write the loop goes on from `written`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to log to: the event is lost, the service goes on
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace corvane::daemon
