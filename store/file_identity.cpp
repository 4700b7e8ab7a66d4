#include "store/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace corvane::store {

namespace {

enum class Look { Found, Missing, Failed };

struct Seen {
    Look look = Look::Failed;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    int error = 0;
};

// stat() follows a symbolic link, as the engine does when it opens the path.
Seen LookAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return {missing ? Look::Missing : Look::Failed, 0, 0, false, error};
    }
    return {Look::Found, static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino), S_ISREG(status.st_mode), 0};
}

}  // namespace

FileIdentity::FileIdentity(const std::filesystem::path& database) {
    if (database.empty()) return;
    watching_ = true;
    files_[0].path = database;
    files_[1].path = database.string() + "-wal";
    files_[2].path = database.string() + "-shm";
    for (Watched& file : files_) {
        const Seen seen = LookAt(file.path);
        if (seen.look == Look::Found) file.identity = Identity{seen.device, seen.inode};
    }
}

std::optional<std::string> FileIdentity::ChangeOf(Watched& file, bool required) {
    const Seen seen = LookAt(file.path);
    const std::string name = file.path.string();
    switch (seen.look) {
        case Look::Failed:
            return name + " could not be looked at: " + std::strerror(seen.error);
        case Look::Missing:
            // A log file that was never there has not changed; one that was there has gone.
            if (!file.identity && !required) return std::nullopt;
            return name + " was deleted or moved away after it was opened";
        case Look::Found:
            break;
    }
    const Identity now{seen.device, seen.inode};
    if (!file.identity && !required) {
        file.identity = now;
        return std::nullopt;
    }
    if (!seen.regular || !file.identity || *file.identity != now) {
        return name + " was replaced by another file after it was opened";
    }
    return std::nullopt;
}

std::optional<std::string> FileIdentity::Change() {
    if (!watching_) return std::nullopt;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (auto change = ChangeOf(files_[i], i == 0)) return change;
    }
    return std::nullopt;
}

}  // namespace corvane::store
