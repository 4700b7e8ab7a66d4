#include "store/commit_watch.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace corvane::store {

namespace {

// The index header's version field, unchanged since the log format began, and its "is
// initialised" flag, as the engine lays them out (native byte order); then the page size (1 for
// 65536), the last valid frame of the log and the log's two salts (as the log holds them).
constexpr std::uint32_t kIndexVersion = 3007000;
constexpr std::size_t kInitialisedOffset = 12;
constexpr std::size_t kPageSizeOffset = 14;
constexpr std::size_t kLastFrameOffset = 16;
constexpr std::size_t kSaltOffset = 32;
constexpr std::size_t kSaltSize = 8;

// The log: a 32-byte header, then frames of a 24-byte header and one page each. A frame header
// holds the page number, for a commit's last frame the database size in pages (else 0), and the
// log's salts; its numbers are big-endian.
constexpr std::size_t kLogHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::size_t kFramePageOffset = 0;
constexpr std::size_t kFrameCommitOffset = 4;
constexpr std::size_t kFrameSaltOffset = 8;
// The first byte of a page of a table's tree says what kind of page it is.
constexpr std::uint8_t kTableLeafPage = 0x0D;
// The engine maps its index in regions of this size; the header opens the first one.
constexpr int kIndexRegionSize = 32768;
// Beyond this many frames between two states, counting them costs more than it can save.
constexpr std::uint32_t kMostFramesCounted = 4096;

template <typename T>
T NativeAt(const CommitWatch::Header& header, std::size_t offset) {
    T value{};
    std::memcpy(&value, header.data() + offset, sizeof value);
    return value;
}

std::uint32_t BigEndianAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) << 24 |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

bool InWriteAheadLogMode(Connection& connection) {
    Statement mode(connection, "PRAGMA journal_mode");
    return mode.step() && mode.textView(0) == "wal";
}

// The engine's own mapping of the index's first region, once the connection has mapped it for
// reading and writing. Such a mapping stays for as long as the connection is open in
// write-ahead-log mode. A read-only one is refused: the engine may give it up for a private copy
// of the index, and then every check asks the engine. Reading the mapping needs no descriptor of
// this process's own on the index: closing one would drop every lock the engine holds on that
// file (POSIX locks belong to the process, not the descriptor), and with them its claim that the
// index is in use, so that another connection could truncate it.
const void* MappedIndexHeader(Connection& connection) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr) {
        return nullptr;
    }
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK) {
        return nullptr;
    }
    return const_cast<const void*>(region);
}

}  // namespace

std::unique_ptr<CommitWatch> CommitWatch::Open(Connection& connection) {
    try {
        const std::string file = connection.fileName();
        if (file.empty() || !InWriteAheadLogMode(connection)) return nullptr;
        const void* index = MappedIndexHeader(connection);
        if (index == nullptr) return nullptr;
        const int log = ::open((file + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
        return std::unique_ptr<CommitWatch>(new CommitWatch(index, log));
    } catch (const StoreError&) {
        return nullptr;
    }
}

CommitWatch::~CommitWatch() {
    if (log_ >= 0) ::close(log_);
}

// Word by word with atomic loads, since a writer may be rewriting the header meanwhile. A commit
// writes this copy of the header last, so a header read before that write ends shows the state
// before the commit, or a mix that matches no state the engine confirmed: no commit that has
// ended is missed either way.
std::optional<CommitWatch::Header> CommitWatch::Read() const {
    Header header;
    const auto* words = static_cast<const std::uint32_t*>(index_);
    for (std::size_t i = 0; i < header.size() / sizeof(std::uint32_t); ++i) {
        const std::uint32_t word = __atomic_load_n(words + i, __ATOMIC_ACQUIRE);
        std::memcpy(header.data() + i * sizeof word, &word, sizeof word);
    }
    std::uint32_t version = 0;
    std::memcpy(&version, header.data(), sizeof version);
    if (version != kIndexVersion || header[kInitialisedOffset] != 1) return std::nullopt;
    return header;
}

std::optional<CommitWatch::Commits> CommitWatch::CommitsBetween(const Header& earlier,
                                                                const Header& later,
                                                                std::uint32_t page) const {
    if (log_ < 0 || !std::equal(earlier.begin() + kSaltOffset,
                                earlier.begin() + kSaltOffset + kSaltSize,
                                later.begin() + kSaltOffset)) {
        return std::nullopt;  // the log started afresh: its frames tell nothing of the old state
    }
    const auto from = NativeAt<std::uint32_t>(earlier, kLastFrameOffset);
    const auto to = NativeAt<std::uint32_t>(later, kLastFrameOffset);
    if (to < from || to - from > kMostFramesCounted) return std::nullopt;
    const auto pageSizeField = NativeAt<std::uint16_t>(later, kPageSizeOffset);
    const std::size_t pageSize = pageSizeField == 1 ? 65536 : pageSizeField;
    Commits commits;
    bool wrotePage = false;  // in the transaction the frames have reached
    for (std::uint32_t frame = from + 1; frame <= to; ++frame) {
        std::array<std::uint8_t, kFrameHeaderSize> head;
        const auto at = static_cast<off_t>(kLogHeaderSize +
                                           (frame - 1) * (kFrameHeaderSize + pageSize));
        if (::pread(log_, head.data(), head.size(), at) != static_cast<ssize_t>(head.size()) ||
            !std::equal(head.begin() + kFrameSaltOffset,
                        head.begin() + kFrameSaltOffset + kSaltSize,
                        later.begin() + kSaltOffset)) {
            return std::nullopt;
        }
        if (BigEndianAt(head, kFramePageOffset) == page) {
            std::uint8_t kind = 0;
            if (::pread(log_, &kind, 1, at + static_cast<off_t>(kFrameHeaderSize)) != 1) {
                return std::nullopt;
            }
            wrotePage = wrotePage || kind == kTableLeafPage;
        }
        if (BigEndianAt(head, kFrameCommitOffset) != 0) {  // a transaction's last frame
            ++commits.count;
            commits.eachWrotePage = commits.eachWrotePage && wrotePage;
            wrotePage = false;
        }
    }
    return commits;
}

}  // namespace corvane::store
