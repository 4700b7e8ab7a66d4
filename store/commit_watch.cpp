#include "store/commit_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace corvane::store {

namespace {

// The index header's version field, unchanged since the log format began, and its "is
// initialised" flag, as the engine lays them out (native byte order).
constexpr std::uint32_t kIndexVersion = 3007000;
constexpr std::size_t kInitialisedOffset = 12;

bool InWriteAheadLogMode(Connection& connection) {
    Statement mode(connection, "PRAGMA journal_mode");
    return mode.step() && mode.textView(0) == "wal";
}

}  // namespace

std::unique_ptr<CommitWatch> CommitWatch::Open(Connection& connection) {
    try {
        const std::string file = connection.fileName();
        if (file.empty() || !InWriteAheadLogMode(connection)) return nullptr;
        const int fd = ::open((file + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::unique_ptr<CommitWatch>(new CommitWatch(fd));
    } catch (const StoreError&) {
        return nullptr;
    }
}

CommitWatch::~CommitWatch() { ::close(fd_); }

std::optional<CommitWatch::Header> CommitWatch::Read() const {
    Header header;
    if (::pread(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        return std::nullopt;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, header.data(), sizeof version);
    if (version != kIndexVersion || header[kInitialisedOffset] != 1) return std::nullopt;
    return header;
}

}  // namespace corvane::store
