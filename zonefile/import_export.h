// Import of a master file into the zone database and export of a zone as one: the calls that
// corvaned's --import and --export make, and that the window can make, with the same messages.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/zone_database.h"

namespace corvane::zonefile {

struct ImportRequest {
    std::filesystem::path file;
    // The zone's name; without it, the owner of the file's SOA. Relative names before any
    // $ORIGIN are relative to it.
    std::optional<std::string> zone;
    bool replace = false;  // an existing zone of the name is replaced, in the same transaction
    bool strict = false;   // nothing is imported when any record is listed
};

struct ImportResult {
    enum class Outcome {
        Imported,
        Malformed,   // the file cannot be read or does not scan: `error` says where
        ZoneExists,  // a zone of the name is there, and replacing it was not asked
        Refused,     // strict, and records are listed
        Failed,      // the database refused the change: `error` has its reason
    };
    Outcome outcome = Outcome::Failed;
    std::string zone;                 // the zone's name
    std::size_t records = 0;          // the records the file holds
    std::size_t rows = 0;             // the rows written
    std::vector<std::string> listed;  // "line N: RECORD: reason", for every record not served
                                      // as the file has it
    std::string error;                // one line, when nothing was imported
};

// Reads the file and writes its zone in one transaction, or changes nothing.
ImportResult ImportZoneFile(store::ZoneDatabase& database, const ImportRequest& request);

struct ExportResult {
    bool exported = false;
    std::string text;                 // the master file
    std::vector<std::string> listed;  // "row N (type T, NAME): reason", for every row the
                                      // file does not hold as Corvane answers it
    std::string error;                // one line, when there is no file
};

// The zone's standard form as a master file.
ExportResult ExportZone(store::ZoneDatabase& database, std::string_view zone);
// The same, written to `file` (replaced whole: written beside it, then renamed over it).
ExportResult ExportZoneFile(store::ZoneDatabase& database, std::string_view zone,
                            const std::filesystem::path& file);

}  // namespace corvane::zonefile
