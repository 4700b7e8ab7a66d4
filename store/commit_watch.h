// A cheap first look at whether a database in write-ahead-log mode may have had a commit: the
// header of the log's shared-memory index (the "-shm" file), which the engine rewrites in every
// commit (its change counter goes up) and whenever the log starts afresh. Reading it is a few
// loads from the engine's own mapping of the index, no system call; asking the engine itself
// (PRAGMA data_version) takes a read transaction with its file locks. The same header bytes as at
// a moment the engine was asked mean nothing has been committed since; other bytes, or none, only
// mean the engine must be asked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "store/sqlite.h"

namespace corvane::store {

class CommitWatch {
public:
    using Header = std::array<std::uint8_t, 48>;

    // None when the file is not in write-ahead-log mode, or the connection has not mapped its
    // index yet or can only read it: then every check asks the engine. `connection` must outlive
    // the watch.
    static std::unique_ptr<CommitWatch> Open(Connection& connection);
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // The header as it is now; none when it cannot be read or is not of the known version.
    [[nodiscard]] std::optional<Header> Read() const;

    // The transactions committed between the states of two headers read from this index,
    // `earlier` first, as the frames the log gained in between show them: how many, and whether
    // each of them wrote page `page` as a table's only page (a leaf of a table's tree, which for
    // a table's root means the table was that page alone then). None when that cannot be told
    // (the log started afresh in between, its frames cannot be read, or there are too many to
    // look at).
    struct Commits {
        std::size_t count = 0;
        bool eachWrotePage = true;
    };
    [[nodiscard]] std::optional<Commits> CommitsBetween(const Header& earlier, const Header& later,
                                                        std::uint32_t page) const;

private:
    CommitWatch(const void* index, int log) : index_(index), log_(log) {}
    const void* index_;  // the engine's mapping of the "-shm" file, where the header starts
    int log_;            // the "-wal" file, or -1
};

}  // namespace corvane::store
