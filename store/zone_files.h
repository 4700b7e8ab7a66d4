// A whole zone as master files need it: read for export, written for import
// (ZoneDatabase::ReadZone and ZoneDatabase::WriteZone, in store/zone_files.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/row.h"

namespace corvane::store {

struct StoredZone {
    std::int64_t id = 0;
    std::string name;                // as the zone list holds it
    std::uint32_t serial = 0;        // as its SOA carries it
    std::vector<records::Row> rows;  // in rowid order
    std::vector<std::int64_t> rowids;
};

// A zone to write: its name, its rows (the first names its name server) and the serial its SOA
// is to carry, when it has one of its own.
struct ZoneToWrite {
    std::string name;
    std::vector<records::Row> rows;
    std::optional<std::int64_t> serial;
};

}  // namespace corvane::store
