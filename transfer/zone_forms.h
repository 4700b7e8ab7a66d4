// A zone as transfers send it: its standard form (records/standard_form.h) read from the
// database in one read transaction, the differences between two forms condensed (RFC 1995
// section 5), and the zone's rows as they were at an earlier serial, rebuilt from the change
// journal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/row.h"
#include "records/standard_form.h"
#include "store/sqlite.h"

namespace corvane::transfer {

// One row of a zone table with its rowid, which orders the rows.
struct NumberedRow {
    std::int64_t rowId = 0;
    records::Row row;
};

// A zone as one state of the file holds it.
struct ZoneState {
    std::int64_t id = 0;
    std::string name;  // as listed
    std::uint32_t serial = 0;
    std::vector<NumberedRow> rows;  // in rowid order
};

// The listed zone of that name (compared as the store compares names), the first one listed when
// several are; none when no zone of the name is listed or its table is missing.
std::optional<std::int64_t> FindZone(store::Connection& connection, const records::Name& name);
// Every listed zone with a table, by ID: its ID and name as listed, the first of each name.
struct ListedZone {
    std::int64_t id = 0;
    std::string name;
};
std::vector<ListedZone> ListZones(store::Connection& connection);

// The zone's name, serial and rows; none when it is not listed or its table cannot be read.
// Run it in a read transaction so that they come from one state.
std::optional<ZoneState> ReadZoneState(store::Connection& connection, std::int64_t zoneId);

// The zone's rows as they were at `serial`: the rows now with every journaled change made since
// the change that gave the zone that serial undone. None when the journal does not reach back to
// it (no entry of that serial, or one written before the journal kept row IDs) or disagrees with
// the rows (a writer without the triggers). Run it in the same read transaction as the reading
// of `now`.
std::optional<std::vector<NumberedRow>> RowsAtSerial(store::Connection& connection,
                                                     const ZoneState& now, std::uint32_t serial);

// The standard form of rows, none when the zone's name cannot be a name.
std::shared_ptr<const records::StandardForm> MakeForm(const std::string& zoneName,
                                                      std::uint32_t serial,
                                                      std::span<const NumberedRow> rows);

// What changed from one form to another: the records removed and added, the SOA records aside.
struct Difference {
    records::ResourceRecord oldSoa;
    records::ResourceRecord newSoa;
    std::vector<records::ResourceRecord> removed;
    std::vector<records::ResourceRecord> added;
};
Difference Compare(const records::StandardForm& from, const records::StandardForm& to);
// One difference for two in a row (`first` then `second`): a record added by one and removed by
// the other is in neither (RFC 1995 section 5, condensation).
Difference Condense(const Difference& first, const Difference& second);

// The serial an SOA record carries.
std::uint32_t SerialOf(const records::ResourceRecord& soa);

}  // namespace corvane::transfer
