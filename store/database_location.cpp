#include "store/database_location.h"

namespace corvane::store {

std::filesystem::path DefaultDatabaseFor(const std::filesystem::path& executable,
                                         const std::filesystem::path& installedFolder,
                                         const std::filesystem::path& stateFolder) {
    const auto folder = executable.parent_path();
    std::error_code error;
    if (!installedFolder.empty() && std::filesystem::equivalent(folder, installedFolder, error)) {
        return stateFolder / "data.mdb";
    }
    return folder / "data.mdb";
}

}  // namespace corvane::store
