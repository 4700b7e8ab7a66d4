// A file this process may not write while the guard lives: its mode made 0444, and for root,
// whom the mode does not stop, the file made immutable (chattr +i), where the file system
// allows it. Both are undone when the guard goes.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

class WriteProtected {
public:
    explicit WriteProtected(std::filesystem::path file);
    ~WriteProtected();
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;

    // Whether the file can no longer be opened for writing; otherwise why() says why not.
    [[nodiscard]] bool protects() const { return protects_; }
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    std::filesystem::path file_;
    bool immutable_ = false;
    bool protects_ = false;
    std::string why_;
};

}  // namespace corvane::testing
