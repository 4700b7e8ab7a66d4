// Where the daemon's zone database is, and the start-up's words about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::daemon {

// data.mdb next to the executable; for the installed program (in the install's sbin folder),
// data.mdb in the state folder (/var/lib/corvane for an install under /usr). See
// store::DefaultDatabaseFor.
std::filesystem::path DefaultDatabase();

// A start-up message about `database`; the one for a missing file gets the path looked at and
// the command that makes an empty one, on the same line.
std::string WithDatabaseHint(const std::string& message, const std::filesystem::path& database);

// Run as root, hands a file just made to the user and group that own its folder, when that is
// not root: a database made in a service's state folder (/var/lib/corvane, owned by the user
// the service runs as) must be that user's to write. Returns that user's name (or ID) when it
// did; none when there was nothing to do. Throws std::runtime_error when it failed.
std::optional<std::string> GiveToFolderOwner(const std::filesystem::path& file);

}  // namespace corvane::daemon
