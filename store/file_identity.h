// Whether an open database is still the file at its path. A connection goes on reading and
// writing the files it opened whatever becomes of the path: once the database file is deleted,
// moved away or replaced by another (or its write-ahead log "-wal" or the log's index "-shm" is),
// a change committed through it goes where no one will read it again, and the log it checkpoints
// on closing may no longer belong to the file it writes into. This remembers which files the path
// named, by device and inode, and tells when that is no longer so.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::store {

class FileIdentity {
public:
    // Remembers the file at `database` and, where they exist, its "-wal" and "-shm" files beside
    // it. `database` is the path as the engine names it (Connection::fileName()), so that the log
    // files are the ones the engine uses; an empty path (a temporary database) watches nothing.
    explicit FileIdentity(const std::filesystem::path& database);

    // None while the path names the file remembered and each log file is the one remembered (a
    // log file not there when it was first looked for is remembered once it appears). Otherwise
    // what happened to the first file that changed, as a clause naming its path: "/srv/data.mdb
    // was deleted or moved away after it was opened", "... was replaced by another file after it
    // was opened", or that it could not be looked at. Costs one stat() per file, no more; reads
    // nothing of the files. Not safe to call from two threads at once.
    [[nodiscard]] std::optional<std::string> Change();

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Watched {
        std::filesystem::path path;
        std::optional<Identity> identity;  // none: not there yet (log files only)
    };
    static std::optional<std::string> ChangeOf(Watched& file, bool required);

    std::array<Watched, 3> files_;  // the database file, its -wal and its -shm
    bool watching_ = false;
};

}  // namespace corvane::store
