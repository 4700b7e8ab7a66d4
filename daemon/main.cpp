// corvaned: the DNS service without a window, on the zone database next to the executable.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "daemon/options.h"
#include "service/bind.h"
#include "service/event_loop.h"
#include "store/zone_database.h"
#include "index/zone_index.h"
#include "transfer/transfer_server.h"

namespace {

using namespace corvane;

std::filesystem::path DefaultDatabase() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::current_path() : executable.parent_path()) / "data.mdb";
}

int Fail(const std::string& message) {
    std::cerr << "corvaned: " << message << '\n';
    return 1;
}

int Init(const std::filesystem::path& database) {
    try {
        store::ZoneDatabase::Create(database);
    } catch (const store::StoreError& error) {
        return Fail(error.what());
    }
    std::cout << "corvaned: created an empty zone database " << database.string() << std::endl;
    return 0;
}

int Serve(const daemon::Options& options, const std::filesystem::path& database) {
    service::TerminationSignals signals;
    std::optional<service::UdpService> udp;
    std::optional<service::TcpService> tcp;
    try {
        service::BindService(options.address, options.port, udp, tcp);
    } catch (const service::BindError& error) {
        return Fail(error.what());
    }
    // The notice for an empty zone list is printed too; the service then runs without zones.
    auto zoneDatabase = store::OpenZoneDatabase(database, [](const std::string& message) {
        std::cerr << "corvaned: " << message << '\n';
    });
    if (!zoneDatabase) return 1;
    // Queries are answered from memory; the index reads the file again whenever it changes.
    index::ZoneIndex zones(database, {.log = [](const std::string& line) {
                               std::cerr << "corvaned: " << line << std::endl;
                           }});
    udp->Serve(zones);
    tcp->Serve(zones);
    // Transfers and NOTIFY run on a thread of their own; the services hand them what is theirs.
    transfer::TransferServer transfers(database, zones, {.address = options.address,
                                                         .log = [](const std::string& line) {
                                                             std::cerr << "corvaned: " << line
                                                                       << std::endl;
                                                         }});
    udp->HandTransfersTo(&transfers);
    tcp->HandTransfersTo(&transfers);

    service::EventLoop loop;
    loop.Add(udp->fd(), [&] { udp->HandleReadable(); });
    loop.Add(tcp->fd(), [&] { tcp->HandleReadable(); });
    loop.Add(signals.fd(), [&] { loop.Stop(); });
    std::cout << "corvaned: serving on " << udp->address() << ':' << udp->port() << std::endl;
    loop.Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = daemon::ParseOptions({argv + 1, argv + argc}, error);
    if (!options) {
        // One line, so that a service manager's log shows the whole reason.
        std::cerr << "corvaned: " << error << " (corvaned --help shows the usage)\n";
        return 2;
    }
    if (options->help) {
        std::cout << daemon::kUsage;
        return 0;
    }
    const auto database = options->database.empty() ? DefaultDatabase() : options->database;
    try {
        return options->init ? Init(database) : Serve(*options, database);
    } catch (const std::exception& failure) {
        return Fail(failure.what());
    }
}
