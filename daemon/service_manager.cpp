#include "daemon/service_manager.h"

#include <systemd/sd-daemon.h>

namespace corvane::daemon {

namespace {

void Notify(const std::string& state) {
    // A manager that cannot be told is no reason to stop serving: the result is not needed.
    (void)sd_notify(0, state.c_str());
}

}  // namespace

void NotifyReady(const std::string& status) {
    Notify("READY=1\nSTATUS=" + status);
}

void NotifyReloading() { Notify("RELOADING=1\nSTATUS=Reloading the settings"); }

void NotifyStopping() { Notify("STOPPING=1\nSTATUS=Stopping"); }

}  // namespace corvane::daemon
