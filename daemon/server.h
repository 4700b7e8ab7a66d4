// The daemon's start and its run, around the zones main() opens: it blocks the signals it acts
// on, finds the user to become, binds every address and the metrics listener, drops its
// privileges, and then serves until SIGINT or SIGTERM, telling systemd how it goes.
//
// Everything that can fail fails in the constructor, before anything is served or announced:
// there is never a half-started server. What the start did is logged by LogStart (or Run), so
// that a start that fails later (at the zones) logs only its reason.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/privileges.h"
#include "daemon/query_log.h"
#include "daemon/signals.h"
#include "metrics/http_endpoint.h"
#include "metrics/query_counters.h"
#include "service/listeners.h"

namespace corvane::daemon {

class Server {
public:
    // Binds and drops privileges as the options say; throws service::BindError,
    // metrics::EndpointError or PrivilegeError with a one-line reason, leaving nothing bound.
    Server(const Options& options, Log& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The addresses served, each with its UDP and TCP service, which still need their zones
    // (Serve) before Run.
    std::vector<std::unique_ptr<service::Listener>>& listeners() { return listeners_; }

    // Where the index records its readings of the database and their time: a block of counters
    // of its own; none without --metrics.
    [[nodiscard]] metrics::ZoneReadingCounters* NewZoneReadingCounters() {
        return metrics_ ? &counters_.NewBlock().zoneReadings : nullptr;
    }

    // Logs what the start did: the addresses bound, the user become. Once only.
    void LogStart();

    // Serves until SIGINT or SIGTERM: answers queries, serves the counters, acts on SIGHUP.
    // Returns the exit status.
    int Run();

private:
    void ReadSettings();
    void ReloadSettings();
    [[nodiscard]] std::string Endpoints() const;

    struct Note {
        LogLevel level;
        std::string message;
    };

    const Options& options_;
    Log& log_;
    std::vector<Note> startNotes_;
    DaemonSignals signals_;  // first: blocked before the metrics thread is started
    std::vector<std::unique_ptr<service::Listener>> listeners_;
    metrics::CounterRegistry counters_;
    std::unique_ptr<metrics::HttpEndpoint> metrics_;
    std::unique_ptr<QueryLog> queryLog_;
};

}  // namespace corvane::daemon
