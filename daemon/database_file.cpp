/*
 * Picks the database path from the running executable's own location, completes the start-up
 * message for a missing file, and passes a newly made file to its folder's owner. The functions
 * share no state. A failed chown throws; a failed stat or a user ID without a name does not.
 */
#include "daemon/database_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "store/database_location.h"
#include "store/zone_database.h"

namespace corvane::daemon {

std::filesystem::path DefaultDatabase() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable link, a corvaned in the current folder is assumed.
    if (error) executable = std::filesystem::current_path() / "corvaned";
    return store::DefaultDatabaseFor(executable, CORVANE_INSTALL_SBINDIR, CORVANE_STATE_DIR);
}

std::string WithDatabaseHint(const std::string& message, const std::filesystem::path& database) {
    if (message != store::DatabaseMissingMessage()) return message;
    return message + " (looked for " + database.string() + "; corvaned --init --database " +
           database.string() + " creates an empty one)";
}

std::optional<std::string> GiveToFolderOwner(const std::filesystem::path& file) {
    if (::geteuid() != 0) return std::nullopt;
    auto folder = file.parent_path();
    // A bare "data.mdb" has an empty parent path, which stat would refuse, so the current folder
    // stands in.
    if (folder.empty()) folder = ".";
    struct stat owner {};
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid == 0) return std::nullopt;
    if (::chown(file.c_str(), owner.st_uid, owner.st_gid) != 0) {
        throw std::runtime_error("Cannot give " + file.string() + " to the owner of its folder: " +
                                 std::strerror(errno));
    }
    const passwd* user = ::getpwuid(owner.st_uid);
    return user ? std::string(user->pw_name) : "user ID " + std::to_string(owner.st_uid);
}

}  // namespace corvane::daemon
