#include "tests/support/write_protected.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace corvane::testing {

namespace {

bool Writable(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

WriteProtected::WriteProtected(std::filesystem::path file) : file_(std::move(file)) {
    ::chmod(file_.c_str(), 0444);
    if (Writable(file_) && RunCommand({"chattr", "+i", file_.string()}).exitCode == 0) {
        immutable_ = true;
    }
    protects_ = !Writable(file_);
    if (!protects_) {
        why_ = "this user writes " + file_.string() +
               " whatever its mode, and it cannot be made immutable here";
    }
}

WriteProtected::~WriteProtected() {
    if (immutable_) RunCommand({"chattr", "-i", file_.string()});
    ::chmod(file_.c_str(), 0644);
}

}  // namespace corvane::testing
