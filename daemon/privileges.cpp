#include "daemon/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::daemon {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw PrivilegeError(what + ": " + std::strerror(error));
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

Account FindAccount(const std::string& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
           ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) Fail("Cannot look up the user " + name, error);
    if (!found) throw PrivilegeError("--user " + name + ": no such user on this system");
    const Account account{name, entry.pw_uid, entry.pw_gid};
    if (!RunningAsRoot() && ::geteuid() != account.uid) {
        throw PrivilegeError("--user " + name + " needs corvaned to be started as root (it " +
                             "runs as user ID " + std::to_string(::geteuid()) + ")");
    }
    return account;
}

void BecomeAccount(const Account& account) {
    if (!RunningAsRoot()) return;  // FindAccount made sure it already is that user
    const std::string who = "Cannot switch to the user " + account.name;
    // Supplementary groups first, while root may still change them: root's own would
    // otherwise stay with the process.
    if (::setgroups(0, nullptr) != 0) Fail(who + " (setgroups)", errno);
    if (::setresgid(account.gid, account.gid, account.gid) != 0) Fail(who + " (setgid)", errno);
    if (::setresuid(account.uid, account.uid, account.uid) != 0) Fail(who + " (setuid)", errno);
    // A switch that left a way back to root is no switch at all.
    if (account.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
        throw PrivilegeError(who + ": root could be regained");
    }
}

void DropCapabilities() {
    if (RunningAsRoot()) return;
    // The ambient set first: it is what systemd's AmbientCapabilities fills, and it can only
    // hold what the permitted set holds.
    if (CAP_AMBIENT_SUPPORTED() && ::cap_reset_ambient() != 0) {
        Fail("Cannot give up the ambient capabilities", errno);
    }
    cap_t none = ::cap_init();
    if (!none) Fail("Cannot give up the capabilities", errno);
    const int result = ::cap_set_proc(none);
    const int error = errno;
    ::cap_free(none);
    if (result != 0) Fail("Cannot give up the capabilities", error);
}

}  // namespace corvane::daemon
