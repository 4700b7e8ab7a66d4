// The rows a master file's zone becomes, and the file's records that Corvane cannot serve as
// the file has them. Pure: the store writes the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/name.h"
#include "records/row.h"
#include "zonefile/master_file.h"

namespace corvane::zonefile {

// A record of the file that the zone's rows do not serve as the file has it.
struct ListedRecord {
    std::uint64_t line = 0;
    std::string record;  // as a master file writes it, on one line
    std::string reason;
};

struct ImportPlan {
    std::string zoneName;  // as the zone list holds it: dotted, no final dot
    // The first row names the zone's name server (the SOA's MNAME) with its address; then the
    // address rows, the mail exchanger, and the records of the own types, in file order.
    std::vector<records::Row> rows;
    std::optional<std::uint32_t> serial;  // the SOA's, when the file has one
    std::vector<ListedRecord> listed;     // in line order
};

// Maps the records of the zone `apex` to rows:
// - the SOA gives the first row's name (its MNAME; without an SOA the first apex NS, else
//   "ns1." under the zone) and the serial; its other fields are Corvane's own;
// - each name's first A record is an address row; the MNAME's A is the first row's address,
//   and without one the wildcard's ("*." under the zone; 0.0.0.0 without that);
// - the most preferred MX of the apex (else of the wildcard) is the mail-exchanger row, with
//   its host's A as its address, unless it is the one a zone without such a row has;
// - NS, CNAME, PTR, TXT, AAAA, SRV and CAA records are rows of their own type.
// Then the zone's standard form is made from the rows, and every record of the file it does
// not hold as the file has it (another answer, another TTL, not at all) is listed with the
// reason: a type not served, a second address or MX, an MX below the apex, names outside the
// zone, a wildcard, a value the columns cannot hold, ... None, with `error`, when the zone's
// name cannot be a zone's.
std::optional<ImportPlan> PlanImport(const records::Name& apex, std::span<const FileRecord> records,
                                     std::string& error);

}  // namespace corvane::zonefile
