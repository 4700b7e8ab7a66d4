/*
 * Brings the daemon up in an order that matters, then runs it on one event loop. The constructor
 * looks up the user, binds the sockets, gives up privileges and then connects the counters and the
 * query log. Run logs the notes kept from the start, registers the sockets and the signal
 * descriptor, starts the metrics endpoint, announces readiness and loops until a signal stops it.
 * The services are handed plain pointers to objects the Server owns, so those must stay in place
 * while queries are served.
 */
#include "daemon/server.h"

#include <csignal>
#include <iostream>

#include "daemon/service_manager.h"
#include "metrics/prometheus_text.h"
#include "service/event_loop.h"

namespace corvane::daemon {

Server::Server(const Options& options, Log& log) : options_(options), log_(log) {
    // The user is looked up before anything is bound, so that a name that does not exist
    // binds nothing at all.
    std::optional<Account> account;
    if (!options.user.empty()) account = FindAccount(options.user);

    listeners_ = service::BindAddresses(options.servedAddresses(), options.port);
    for (const auto& listener : listeners_) {
        // Kept rather than logged, since a later step of the start may still throw.
        startNotes_.push_back({LogLevel::Info, "bound UDP and TCP on " +
                                                   service::EndpointText(listener->udp->local())});
    }
    if (options.metrics) {
        metrics_ = std::make_unique<metrics::HttpEndpoint>(
            options.metrics->address, options.metrics->port,
            [this] { return metrics::PrometheusText(counters_.Sum()); });
    }

    // Everything is bound: nothing needs a privilege any more.
    if (account) BecomeAccount(*account);
    // Needed without --user too: a process started as an ordinary user may hold the right to bind
    // low ports.
    DropCapabilities();
    // Asked after the switch, so --user with an account of user ID 0 gets the warning as well.
    if (RunningAsRoot()) {
        startNotes_.push_back({LogLevel::Warning, "serving as root; give --user NAME to serve as "
                                                  "NAME once the ports are bound"});
    } else if (account) {
        startNotes_.push_back({LogLevel::Info, "switched to the user " + account->name +
                                                   " (user ID " + std::to_string(account->uid) +
                                                   ", group ID " + std::to_string(account->gid) +
                                                   ")"});
    }

    if (metrics_) {
        // One block of counters for the one thread that serves every address.
        metrics::QueryCounters& block = counters_.NewBlock();
        for (const auto& listener : listeners_) {
            listener->udp->CountInto(&block);
            listener->tcp->CountInto(&block);
        }
    }
    ReadSettings();
}

// Members go in reverse order of declaration: metrics_ before counters_, which its callback reads.
Server::~Server() = default;

void Server::ReadSettings() {
    // The settings are the command-line options; those a running server can take up are the
    // log's.
    log_.setThreshold(options_.logLevel);
    // An existing log is kept on a reload, and with it the credit and the refused count of its
    // limit.
    if (options_.logQueries && !queryLog_) queryLog_ = std::make_unique<QueryLog>(log_);
    if (!options_.logQueries) queryLog_.reset();
    // Passes null when the log is off. This has to follow each change of queryLog_, or the
    // services would keep a pointer to a destroyed log.
    for (const auto& listener : listeners_) {
        listener->udp->ReportTo(queryLog_.get());
        listener->tcp->ReportTo(queryLog_.get());
    }
}

void Server::ReloadSettings() {
    NotifyReloading();
    ReadSettings();
    log_.Info(std::string("SIGHUP: settings read again: log level ") +
              std::string(LogLevelName(options_.logLevel)) + ", query log " +
              (options_.logQueries ? "on" : "off") +
              " (they come from the command line; any other change takes a restart)");
    // Ends the reloading state that NotifyReloading announced to systemd.
    NotifyReady("Serving on " + Endpoints());
}

std::string Server::Endpoints() const {
    std::string text;
    for (const auto& listener : listeners_) {
        if (!text.empty()) text += ' ';
        text += service::EndpointText(listener->udp->local());
    }
    return text;
}

void Server::LogStart() {
    for (const auto& [level, message] : startNotes_) log_.Write(level, message);
    // Lets Run call this again after an earlier call without logging the notes twice.
    startNotes_.clear();
}

int Server::Run() {
    LogStart();

    service::EventLoop loop;
    for (const auto& listener : listeners_) {
        // The lambdas capture the services themselves through these references, not the loop's
        // variables, so they stay valid after each round.
        service::UdpService& udp = *listener->udp;
        service::TcpService& tcp = *listener->tcp;
        loop.Add(udp.fd(), [&udp] { udp.HandleReadable(); });
        loop.Add(tcp.fd(), [&tcp] { tcp.HandleReadable(); });
    }
    int stoppedBy = 0;
    loop.Add(signals_.fd(), [&] {
        // Takes every waiting signal in one go. If both SIGINT and SIGTERM wait, the one read last
        // is named in the log.
        while (const auto signal = signals_.Take()) {
            if (*signal == SIGHUP) {
                ReloadSettings();
            } else {
                stoppedBy = *signal;
                loop.Stop();
            }
        }
    });

    std::string announcement = "serving on " + Endpoints();
    if (metrics_) {
        // Started only now, with the signals blocked since construction, so that its thread
        // inherits the mask and cannot be ended by one of them.
        metrics_->Start();
        const service::SocketAddress metrics =
            *service::ParseIpAddress(options_.metrics->address, metrics_->port());
        announcement += "; metrics at http://" + service::EndpointText(metrics) + "/metrics";
    }
    // The one line on standard output, for whoever started the daemon to wait for.
    std::cout << "corvaned: " << announcement << std::endl;
    // Queries that arrive before the loop runs wait in the sockets, which have been bound since
    // the constructor.
    NotifyReady("Serving on " + Endpoints());
    loop.Run();

    NotifyStopping();
    log_.Info(std::string("stopping on ") + (stoppedBy == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}

}  // namespace corvane::daemon
