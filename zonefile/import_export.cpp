/*
 * Moves whole zones between master files and the zone database. An import scans the file, finds
 * the zone's name, plans the rows and writes them in one call; it returns at the first stage that
 * fails, so the database is touched only when the earlier ones succeeded. An export reads the
 * zone, brings it to a standard form and turns that into text, which can also go to a file. Store
 * errors from these database calls come back in the result, beside a list of the records or rows
 * singled out with a reason.
 */
#include "zonefile/import_export.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "records/standard_form.h"
#include "zonefile/import_plan.h"
#include "zonefile/master_file.h"
#include "zonefile/master_file_writer.h"

namespace corvane::zonefile {

namespace {

using Outcome = ImportResult::Outcome;

// The zone's name from the request, or from the first SOA of the file read against the root.
std::optional<records::Name> ZoneName(const ImportRequest& request, const ScannedFile& scanned,
                                      std::string& error) {
    // A name given by the caller wins over any SOA in the file.
    if (request.zone) {
        auto name = records::Name::FromDotted(*request.zone, error);
        if (!name) error = "the zone's name: " + error;
        return name;
    }
    for (const FileRecord& record : scanned.records) {
        // An SOA owned by the root is passed over, and the search goes on to the next one.
        if (record.record.type == records::rrtype::kSoa && !record.record.owner.isRoot()) {
            return record.record.owner;
        }
    }
    error =
        "the file names no zone (no SOA record with its owner, or an SOA at \"@\" without "
        "$ORIGIN): give the zone's name";
    return std::nullopt;
}

std::string Listed(const ListedRecord& listed) {
    return "line " + std::to_string(listed.line) + ": " + listed.record + ": " + listed.reason;
}

}  // namespace

ImportResult ImportZoneFile(store::ZoneDatabase& database, const ImportRequest& request) {
    ImportResult result;
    const std::string file = request.file.string();
    const auto malformed = [&](const std::string& error) {
        result.outcome = Outcome::Malformed;
        result.error = file + ": " + error;
        return result;
    };
    std::string error;
    // Relative names are relative to the zone given, else to the root: an SOA owned by "@"
    // then names no zone.
    std::optional<records::Name> origin = records::Name();
    if (request.zone) {
        // A bad name ends the import before the file is scanned.
        origin = records::Name::FromDotted(*request.zone, error);
        if (!origin) return malformed("the zone's name: " + error);
    }
    const ScannedFile scanned = ScanMasterFile(request.file, *origin);
    if (scanned.error) return malformed(*scanned.error);
    const auto apex = ZoneName(request, scanned, error);
    if (!apex) return malformed(error);
    auto plan = PlanImport(*apex, scanned.records, error);
    if (!plan) return malformed(error);

    result.zone = plan->zoneName;
    result.records = scanned.records.size();
    for (const auto& listed : plan->listed) result.listed.push_back(Listed(listed));
    // One listed record is enough to refuse a strict import, before anything is written; otherwise
    // the import goes on and the list is only reported.
    if (request.strict && !plan->listed.empty()) {
        result.outcome = Outcome::Refused;
        result.error = "nothing was imported: " + std::to_string(plan->listed.size()) +
                       " records of " + file + " are not served as the file has them";
        return result;
    }
    // Counted here because the next line moves plan->rows away.
    result.rows = plan->rows.size();
    store::ZoneToWrite zone{plan->zoneName, std::move(plan->rows), std::nullopt};
    if (plan->serial) zone.serial = *plan->serial;
    try {
        // False means that the zone is already there and was not replaced; the planned row count
        // goes back to 0, since no row was written.
        if (!database.WriteZone(zone, request.replace)) {
            result.rows = 0;
            result.outcome = Outcome::ZoneExists;
            result.error = "the zone " + plan->zoneName + " exists already; nothing was imported";
            return result;
        }
    } catch (const store::StoreError& failure) {
        result.outcome = Outcome::Failed;
        result.rows = 0;
        result.error = "the zone " + plan->zoneName + " was not imported: " + failure.what();
        return result;
    }
    result.outcome = Outcome::Imported;
    return result;
}

ExportResult ExportZone(store::ZoneDatabase& database, std::string_view zone) {
    ExportResult result;
    std::optional<store::StoredZone> stored;
    try {
        stored = database.ReadZone(zone);
    } catch (const store::StoreError& failure) {
        result.error = "the zone " + std::string(zone) + " cannot be read: " + failure.what();
        return result;
    }
    if (!stored) {
        result.error = "there is no zone " + std::string(zone);
        return result;
    }
    std::string problem;
    const auto form =
        records::MakeStandardForm(stored->name, stored->serial, stored->rows, problem);
    if (!form) {
        result.error = "the zone " + stored->name + " cannot be exported: " + problem;
        return result;
    }
    // These rows do not stop the export. listed.row is a position, used for rows and rowids alike:
    // with rowids 1, 2 and 5, position 2 is reported as "row 5".
    for (const auto& listed : form->unrepresented) {
        const records::Row& row = stored->rows[listed.row];
        result.listed.push_back("row " + std::to_string(stored->rowids[listed.row]) + " (type " +
                                std::to_string(row.type) + ", " + row.name.value_or("NULL") +
                                "): " + listed.reason);
    }
    result.text = MasterFileText(*form);
    result.exported = true;
    return result;
}

ExportResult ExportZoneFile(store::ZoneDatabase& database, std::string_view zone,
                            const std::filesystem::path& file) {
    ExportResult result = ExportZone(database, zone);
    // A failed export returns before the disk is touched, so an existing file keeps its content.
    if (!result.exported) return result;
    // Written beside the file and renamed over it, so that a reader never sees half of it.
    std::filesystem::path partial = file;
    // Appends to the name itself, so zone.txt becomes zone.txt.partial in the same directory and
    // the rename stays within one file system.
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << result.text;
        // Pushes buffered text out before the check; otherwise a full disk might show only when
        // the stream is destroyed, where its failure would go unnoticed.
        out.flush();
        if (!out) {
            result.exported = false;
            result.error = partial.string() + " cannot be written: " + std::strerror(errno);
            // result.error already holds the errno text, so the removal cannot change the reason
            // reported.
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return result;
        }
    }
    std::error_code renamed;
    // The stream is closed by now, at the end of its block. This overload reports failure through
    // renamed instead of throwing.
    std::filesystem::rename(partial, file, renamed);
    if (renamed) {
        result.exported = false;
        result.error = file.string() + " cannot be written: " + renamed.message();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    }
    return result;
}

}  // namespace corvane::zonefile
