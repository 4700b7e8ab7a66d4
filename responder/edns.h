// The OPT pseudo-record of EDNS(0) (RFC 6891): reading it from a query, writing it into a reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::responder {

namespace rrtype {
inline constexpr std::uint16_t kOpt = 41;
}  // namespace rrtype

// The UDP payload size this server states in its OPT record and the most it sends over UDP to a
// client that states a larger one: the size that avoids IP fragmentation on today's paths.
inline constexpr std::uint16_t kEdnsPayloadSize = 1232;
// The wire size of the OPT record a reply carries: root owner, fixed fields, no options.
inline constexpr std::size_t kOptRecordSize = 11;
// Extended RCODE 16 (BADVERS) sits in the OPT record as 1, above the header's four bits.
inline constexpr std::uint8_t kBadVersion = 16 >> 4;

struct EdnsQuery {
    enum class Status {
        Absent,     // no OPT record: a plain DNS client
        Present,    // one well-formed OPT record in the additional section
        Malformed,  // several OPT records, one not owned by the root, one outside the additional
                    // section, a record cut short or options that do not fill its data exactly
    };
    Status status = Status::Absent;
    std::uint16_t payloadSize = 0;  // the client's UDP payload size, as sent
    std::uint8_t version = 0;
    bool dnssecOk = false;  // the DO bit
    // The OPT record's data: its options one after another (code, length, data), which fill it
    // exactly. A view into the query.
    std::span<const std::uint8_t> options;
};

// Reads the records after the question: answer and authority records are skipped (a query
// rarely has any), the additional section is searched for the OPT record. Bytes after the last
// record are ignored.
EdnsQuery ReadEdns(const ParsedQuery& query);

// The reply's OPT record: root owner, payload size kEdnsPayloadSize, the given extended RCODE,
// version 0, the DO bit when asked, no other flags and no options.
void WriteOpt(wire::Writer& out, std::uint8_t extendedRcode, bool dnssecOk);
// The same with `options` as the record's data: whole options, each its code, length and data.
void WriteOpt(wire::Writer& out, std::uint8_t extendedRcode, bool dnssecOk,
              std::span<const std::uint8_t> options);

}  // namespace corvane::responder
