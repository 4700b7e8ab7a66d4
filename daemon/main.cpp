// corvaned: the DNS service without a window, on the zone database next to the executable (or,
// installed, in the system's state folder).
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "daemon/database_file.h"
#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/server.h"
#include "index/zone_index.h"
#include "store/zone_database.h"
#include "transfer/transfer_server.h"
#include "zonefile/import_export.h"

namespace {

using namespace corvane;

int Init(const std::filesystem::path& database, const daemon::Log& log) {
    try {
        store::ZoneDatabase::Create(database);
    } catch (const store::StoreError& error) {
        log.Error(error.what());
        return 1;
    }
    std::cout << "corvaned: created an empty zone database " << database.string() << std::endl;
    if (const auto owner = daemon::GiveToFolderOwner(database)) {
        std::cout << "corvaned: gave it to " << *owner << ", who owns its folder" << std::endl;
    }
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
int Import(const daemon::Options& options, const std::filesystem::path& database,
           const daemon::Log& log) {
    using Outcome = zonefile::ImportResult::Outcome;
    const auto zones = OpenDatabase(database);
    const auto result = zonefile::ImportZoneFile(
        *zones, {*options.importFile, options.zone, options.replace, options.strict});
    const std::string file = options.importFile->string();
    for (const auto& listed : result.listed) log.Warning(file + ": " + listed);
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
            log.Error(result.error + " (--replace replaces it)");
            return 1;
        case Outcome::Refused:
            log.Error(result.error + " (--strict; without it the rest is imported)");
            return 1;
        case Outcome::Malformed:
        case Outcome::Failed:
            break;
    }
    log.Error(result.error);
    return 1;
}

// The master file goes to standard output; the rows it does not hold as they are answered go
// to standard error.
int Export(const daemon::Options& options, const std::filesystem::path& database,
           const daemon::Log& log) {
    const auto zones = OpenDatabase(database);
    const auto result = zonefile::ExportZone(*zones, *options.exportZone);
    for (const auto& listed : result.listed) log.Warning(*options.exportZone + ": " + listed);
    if (!result.exported) {
        log.Error(result.error);
        return 1;
    }
    std::cout << result.text << std::flush;
    return 0;
}

int Serve(const daemon::Options& options, const std::filesystem::path& database,
          daemon::Log& log) {
    daemon::Server server(options, log);
    // Opened once the privileges are dropped, so that the files SQLite makes beside it belong
    // to the user that serves it. The notice for an empty zone list is logged too; the service
    // then runs without zones.
    std::string message;
    auto zoneDatabase =
        store::OpenZoneDatabase(database, [&](const std::string& text) { message = text; });
    if (!zoneDatabase) {
        log.Error(daemon::WithDatabaseHint(message, database));
        return 1;
    }
    server.LogStart();
    if (!message.empty()) log.Warning(message);
    log.Info("serving the zone database " + database.string());
    // Queries are answered from memory; the index reads the file again whenever it changes.
    // Its faults and recoveries are logged from its own thread too, one line each.
    // The transfers keep a connection of their own, which a fault of the file closes too.
    struct {
        std::mutex mutex;
        transfer::TransferServer* server = nullptr;
    } transfersToRelease;
    index::ZoneIndex zones(database,
                           {.log = [&log](const std::string& line) { log.Warning(line); },
                            .closeOtherConnections =
                                [&transfersToRelease](const std::string&) {
                                    std::lock_guard lock(transfersToRelease.mutex);
                                    if (transfersToRelease.server) {
                                        return transfersToRelease.server->ReleaseFile();
                                    }
                                    std::promise<void> none;
                                    none.set_value();
                                    return none.get_future();
                                },
                            .readingCounters = server.NewZoneReadingCounters()});
    // Only the index keeps the file open: after a file fault it must be able to close every
    // connection this process has to it.
    zoneDatabase.reset();
    // Transfers and NOTIFY run on a thread of their own; the services hand them what is theirs.
    // NOTIFY leaves from the first address served.
    transfer::TransferServer transfers(
        database, zones,
        {.address = server.listeners().front()->udp->address(),
         .log = [&log](const std::string& line) {
             if (line.rfind("warning: ", 0) == 0) {
                 log.Warning(line.substr(9));
             } else {
                 log.Info(line);
             }
         }});
    {
        std::lock_guard lock(transfersToRelease.mutex);
        transfersToRelease.server = &transfers;
    }
    for (const auto& listener : server.listeners()) {
        listener->udp->Serve(zones);
        listener->tcp->Serve(zones);
        listener->udp->HandTransfersTo(&transfers);
        listener->tcp->HandTransfersTo(&transfers);
    }
    const int status = server.Run();
    for (const auto& listener : server.listeners()) {
        listener->udp->HandTransfersTo(nullptr);
        listener->tcp->HandTransfersTo(nullptr);
    }
    std::lock_guard lock(transfersToRelease.mutex);
    transfersToRelease.server = nullptr;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    daemon::Log log;
    std::string error;
    const auto options = daemon::ParseOptions({argv + 1, argv + argc}, error);
    if (!options) {
        // One line, so that a service manager's log shows the whole reason.
        log.Error(error + " (corvaned --help shows the usage)");
        return 2;
    }
    const auto database = options->database.empty() ? daemon::DefaultDatabase() : options->database;
    if (options->help) {
        std::cout << daemon::Usage(database);
        return 0;
    }
    log.setThreshold(options->logLevel);
    try {
        if (options->init) return Init(database, log);
        if (options->importFile) return Import(*options, database, log);
        if (options->exportZone) return Export(*options, database, log);
        return Serve(*options, database, log);
    } catch (const std::exception& failure) {
        log.Error(failure.what());
        return 1;
    }
}
