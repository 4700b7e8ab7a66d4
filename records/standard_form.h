// A zone as the standard records a secondary would serve: what zone transfers send and
// master-file export writes. Corvane answers some queries otherwise (the README lists where):
// its fallbacks become a wildcard A and MX, and rows it cannot express are listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/name.h"
#include "records/record.h"
#include "records/row.h"

namespace corvane::records {

// A row whose meaning the standard records do not hold, or hold otherwise than Corvane answers.
struct RowProblem {
    std::size_t row;  // index into the rows given, which are in rowid order
    std::string reason;
};

struct StandardForm {
    Name apex;
    // The SOA first, then the apex's NS records, then every other record, names in canonical
    // order (RFC 4034 section 6.1), types in numeric order, a set's records in row order.
    std::vector<ResourceRecord> records;
    // Beside each record, the row it stands for: none for the SOA, the apex's first NS (the
    // first row's name) and the fallbacks but the apex's MX, which is the first MX row's.
    std::vector<std::optional<std::size_t>> sources;
    std::vector<RowProblem> unrepresented;  // in row order
};

// The zone's standard form, from its name, its serial and its rows in rowid order:
// - SOA at the apex (TTL 3600): MNAME the name of the first row of an old type ("ns1." under the
//   zone without one), RNAME "hostmaster." under the zone, the serial, 3600 900 1209600 300;
// - NS at the apex (TTL 3600): that name, then each apex NS row's target; delegations (NS rows
//   below the apex), below which only A and AAAA records (their glue) stay;
// - for every name of the zone with an old-type row, its A record from the earliest such row;
// - the fallbacks: the zone's fallback address (its "www." row's, else its first old-type
//   row's, 0.0.0.0 without one) as the apex's A when the apex has no old-type row, and as
//   "*." under the zone; the zone's first mail exchanger (else 50 and "mx1." under the zone) as
//   the MX of the apex and of "*.";
// - every record of the own types (AAAA, CNAME, TXT, SRV, CAA, PTR, NS) in the zone.
// None, with the reason in `problem`, when the zone's name cannot be a name of its records.
std::optional<StandardForm> MakeStandardForm(std::string_view zoneName, std::uint32_t serial,
                                             std::span<const Row> rows, std::string& problem);

}  // namespace corvane::records
