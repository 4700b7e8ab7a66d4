// The records of a reply for a query in a served zone (RFC 1034 section 4.3.2): the answer,
// authority and additional sections after the question, and whether the reply is authoritative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "responder/query.h"
#include "responder/wire.h"
#include "responder/zone_data.h"

namespace corvane::responder {

struct Counts {
    std::uint16_t question = 0;
    std::uint16_t answer = 0;
    std::uint16_t authority = 0;
    std::uint16_t additional = 0;
};

// A served zone's query: the question, its name in dotted form, the zone it belongs to and how
// many of the question's trailing labels name that zone.
struct ZoneQuery {
    const Question& question;
    std::string_view dotted;
    const Zone& zone;
    std::size_t zoneLabels;

    // Where the zone's name starts among the question's labels.
    [[nodiscard]] std::size_t apexLabel() const { return question.name.labelCount() - zoneLabels; }
    [[nodiscard]] bool atApex() const { return apexLabel() == 0; }
};

struct ZoneAnswer {
    bool written = false;        // false: the zone data could not be read (SERVFAIL)
    bool authoritative = true;   // false for a referral to a delegated zone
};

// Writes the records for `query` after the question, counting them in `counts`. Records that do
// not fit leave `out` in its error state, for the caller to truncate. Rows of the names' own
// record types answer by RFC 1034; names without any answer as the zone's rows always have: an
// address query by the name's own row, else the "www." row, else the first row, a mail-exchanger
// query by the zone's first exchanger.
ZoneAnswer WriteZoneAnswer(wire::Writer& out, const ZoneQuery& query, Counts& counts);

}  // namespace corvane::responder
