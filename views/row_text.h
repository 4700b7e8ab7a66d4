// What the view shows of a zone table's row: its type, its columns as they mean for that type
// (records/row.h) and what the service serves from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/zone_database.h"

namespace corvane::views {

struct RowText {
    std::string type;        // "A", "MX", "AAAA", ...; an old type by its number ("A (type 7)")
    std::string name;        // the owner, or for MX the exchanger's host name
    std::string value;       // the address, target, text or value
    std::string preference;  // MX only
    std::string fields;      // SRV's "priority weight port", CAA's "flags tag"
    std::string ttl;         // seconds
    // The record served, as a master file writes its data; or why none is.
    std::string servedAs;
    bool served = true;
};

// `zoneName` is the zone's name as listed: an MX row's record stands at its apex.
RowText DescribeRow(const std::string& zoneName, const store::TableRow& row);

}  // namespace corvane::views
