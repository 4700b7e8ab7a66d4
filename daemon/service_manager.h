// What the daemon tells systemd, for a unit of Type=notify (sd_notify(3)): that it is ready,
// reloading or stopping. Without a service manager listening (NOTIFY_SOCKET unset) each call
// does nothing.
#pragma once

#include <string>

namespace corvane::daemon {

// Every port is bound, the privileges are dropped and the zones are open: queries are answered
// from now on. `status` is the line systemctl status shows.
void NotifyReady(const std::string& status);
// Settings are being read again (SIGHUP); NotifyReady follows when that is done.
void NotifyReloading();
void NotifyStopping();

}  // namespace corvane::daemon
