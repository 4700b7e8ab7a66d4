// Who the daemon runs as. Started as root it binds its ports and then becomes an ordinary
// user, keeping no privilege; started as an ordinary user with the right to bind low ports
// (systemd's AmbientCapabilities, or setcap on the file), it gives that right up once bound.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::daemon {

// A one-line reason the process could not become who it should.
class PrivilegeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // the user's own group
};

// The user of that name from the system's user database; throws PrivilegeError when there is
// none, or when this process, not root, could not become it.
Account FindAccount(const std::string& name);

bool RunningAsRoot();

// Becomes `account`: its group alone (no supplementary groups), then its user, real, effective
// and saved alike, so that root cannot be regained; a change from root to another user also
// clears every capability. Throws PrivilegeError when any step fails or root can be regained.
void BecomeAccount(const Account& account);

// Gives up every capability left (permitted, effective, inheritable and ambient), such as
// the right to bind low ports once they are bound. Does nothing for root, whose privileges are
// those of its user ID. Throws PrivilegeError when it cannot.
void DropCapabilities();

}  // namespace corvane::daemon
