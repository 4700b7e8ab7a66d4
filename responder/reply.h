// Turns one received datagram into its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "responder/zone_lookup.h"

namespace corvane::responder {

// Answer TTLs, in seconds.
inline constexpr std::uint32_t kAddressTtl = 20865;
inline constexpr std::uint32_t kMailExchangerTtl = 86401;

// Builds the reply to `datagram` into `out`, whose size is the largest reply the transport takes,
// and returns the reply's length: 0 when the datagram gets no reply at all (too short to be a
// query, or itself a response). Never throws.
//
// In order, the first that applies decides: no reply; NOTIMP for an opcode other than QUERY and
// FORMERR for a malformed question (the header alone); REFUSED for a class other than IN or ANY,
// a name of fewer than two labels or a zone not served; SERVFAIL when the zone data cannot be read
// or holds a bad value; otherwise an authoritative answer, or NOERROR without answer records for a
// type that has none.
std::size_t BuildReply(std::span<const std::uint8_t> datagram, ZoneLookup& zones,
                       std::span<std::uint8_t> out);

}  // namespace corvane::responder
