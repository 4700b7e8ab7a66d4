// A zone's rows kept in memory by the transfer thread and brought up to date from the change
// journal, so that the difference one change makes is found from the few rows it can reach,
// not from two standard forms of the whole zone.
//
// A record of the standard form depends on the rows of its own name, and on a few rows of the
// whole zone: the first row of an old type (the SOA's and NS's name server, the fallback
// address), the www row (the fallback address), the first mail exchanger, and the NS rows (a
// delegation hides the names below it). The form of the rows of the changed names and of those
// few, before and after, differs exactly as the forms of the whole zone do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/row.h"
#include "store/transfer_tables.h"
#include "transfer/zone_forms.h"

namespace corvane::transfer {

class ZoneRows {
  public:
    ZoneRows() = default;
    ZoneRows(const std::string& zoneName, const std::vector<NumberedRow>& rows);

    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    [[nodiscard]] std::vector<NumberedRow> All() const;

    // The difference the journal's changes (in order) make, from the form at `oldSerial` to the
    // one at `newSerial`, the changes then applied. None, with the rows left as they were, when
    // a change does not fit the rows (a writer without the triggers) or adds or removes an NS
    // row, whose delegation reaches beyond its name: then the whole zone is compared.
    std::optional<Difference> Apply(const std::vector<store::JournalChange>& changes,
                                    std::uint32_t oldSerial, std::uint32_t newSerial);

  private:
    // The name's key as the standard form compares names; empty when it is no name.
    [[nodiscard]] std::string KeyOf(const records::Row& row) const;
    bool Add(std::int64_t rowId, const records::Row& row);
    bool Remove(std::int64_t rowId, const records::Row& row);
    bool Do(const store::JournalChange& change, bool undo);
    // The names whose records the zone-wide rows decide.
    void AddZoneWideNames(std::set<std::string>& names) const;
    [[nodiscard]] std::vector<NumberedRow> Reduced(const std::set<std::string>& names) const;

    std::string zoneName_;
    std::map<std::int64_t, records::Row> rows_;
    std::unordered_map<std::string, std::set<std::int64_t>> byName_;
    std::set<std::int64_t> oldTypes_;
    std::set<std::int64_t> exchangers_;
    std::set<std::int64_t> nameServers_;
};

}  // namespace corvane::transfer
