#include "tests/support/shell_session.h"

namespace corvane::testing {

ShellSession::ShellSession(const std::filesystem::path& database, int busyTimeoutMs)
    : shell_({"sqlite3", database.string()}) {
    shell_.Write(".timeout " + std::to_string(busyTimeoutMs) + "\n");
}

bool ShellSession::Run(const std::string& input, const std::string& marker, std::string* output,
                       int limitSeconds) {
    if (!shell_.Write(input + "\n.print " + marker + "\n")) return false;
    auto before = shell_.ReadUntil(marker + "\n", limitSeconds);
    if (!before) return false;
    if (output) *output = *before;
    return true;
}

int ShellSession::Close() {
    shell_.CloseInput();
    return shell_.Wait().code;
}

}  // namespace corvane::testing
