// Where a program finds the zone database when it is not told.
#pragma once

#include <filesystem>

namespace corvane::store {

// data.mdb next to the program at `executable`, unless the program is the installed one (its
// folder is `installedFolder`, the install's bin or sbin folder): then data.mdb in the
// install's state folder `stateFolder`, since an installed program's folder is no place for
// data (nor writable by the user that serves it).
std::filesystem::path DefaultDatabaseFor(const std::filesystem::path& executable,
                                         const std::filesystem::path& installedFolder,
                                         const std::filesystem::path& stateFolder);

}  // namespace corvane::store
