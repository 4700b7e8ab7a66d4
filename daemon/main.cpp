// corvaned: the DNS service without a window, on the zone database next to the executable.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "daemon/options.h"
#include "service/bind.h"
#include "service/event_loop.h"
#include "store/zone_database.h"
#include "index/zone_index.h"
#include "zonefile/import_export.h"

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

// The database an import or an export works on, which must exist, as for serving.
std::unique_ptr<store::ZoneDatabase> OpenDatabase(const std::filesystem::path& database) {
    try {
        return std::make_unique<store::ZoneDatabase>(database);
    } catch (const store::StoreError& error) {
        throw std::runtime_error("Cannot open the zone database " + database.string() + ": " +
                                 error.what());
    }
}

// Each record the file does not have served as it stands goes to standard error, one a line.
int Import(const daemon::Options& options, const std::filesystem::path& database) {
    using Outcome = zonefile::ImportResult::Outcome;
    const auto zones = OpenDatabase(database);
    const auto result = zonefile::ImportZoneFile(
        *zones, {*options.importFile, options.zone, options.replace, options.strict});
    const std::string file = options.importFile->string();
    for (const auto& listed : result.listed) {
        std::cerr << "corvaned: " << file << ": " << listed << '\n';
    }
    switch (result.outcome) {
        case Outcome::Imported:
            std::cout << "corvaned: imported the zone " << result.zone << " from " << file << ": "
                      << result.records << " records in " << result.rows << " rows";
            if (!result.listed.empty()) {
                std::cout << "; not served as the file has them: " << result.listed.size()
                          << " (listed above)";
            }
            std::cout << std::endl;
            return 0;
        case Outcome::ZoneExists:
            return Fail(result.error + " (--replace replaces it)");
        case Outcome::Refused:
            return Fail(result.error + " (--strict; without it the rest is imported)");
        case Outcome::Malformed:
        case Outcome::Failed:
            break;
    }
    return Fail(result.error);
}

// The master file goes to standard output; the rows it does not hold as they are answered go
// to standard error.
int Export(const daemon::Options& options, const std::filesystem::path& database) {
    const auto zones = OpenDatabase(database);
    const auto result = zonefile::ExportZone(*zones, *options.exportZone);
    for (const auto& listed : result.listed) {
        std::cerr << "corvaned: " << *options.exportZone << ": " << listed << '\n';
    }
    if (!result.exported) return Fail(result.error);
    std::cout << result.text << std::flush;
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
        if (options->importFile) return Import(*options, database);
        if (options->exportZone) return Export(*options, database);
        return options->init ? Init(database) : Serve(*options, database);
    } catch (const std::exception& failure) {
        return Fail(failure.what());
    }
}
