// Turns one received query into its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "responder/edns.h"
#include "responder/zone_data.h"

namespace corvane::responder {

// Answer TTLs, in seconds.
inline constexpr std::uint32_t kAddressTtl = 20865;
inline constexpr std::uint32_t kMailExchangerTtl = 86401;
// The apex records (SOA, NS) and the SOA's timers.
inline constexpr std::uint32_t kZoneTtl = 3600;
inline constexpr std::uint32_t kSoaRefresh = 3600;
inline constexpr std::uint32_t kSoaRetry = 900;
inline constexpr std::uint32_t kSoaExpire = 1209600;
inline constexpr std::uint32_t kSoaMinimum = 300;

// How the query came, which bounds the reply's size.
enum class Transport {
    Udp,  // 512 bytes, or with EDNS the client's size (at least 512) up to kEdnsPayloadSize
    Tcp,  // 65535 bytes, what the two-byte length prefix can state
};

// The largest reply each transport ever takes, so a buffer of this size is never the limit.
inline constexpr std::size_t kMaxUdpReply = kEdnsPayloadSize;
inline constexpr std::size_t kMaxTcpReply = 65535;

// Builds the reply to `query` (one DNS message, without TCP's length prefix) into `out` and returns
// the reply's length: 0 when the query gets no reply at all (too short to be a query, or itself a
// response), or when `out` cannot hold even its header and question. The reply never exceeds
// out.size() nor the transport's limit; one that would is cut to its header and question with TC
// set, so the client asks again over TCP. Never throws.
//
// In order, the first that applies decides: no reply; NOTIMP for an opcode other than QUERY and
// FORMERR for a malformed question or OPT record (the header alone); BADVERS for an EDNS version
// above 0; REFUSED for a class other than IN or ANY, a name of fewer than two labels or a zone
// not served; SERVFAIL when the zone data cannot be read or holds a bad value; otherwise an
// authoritative answer, or NODATA (no answer, the zone's SOA in the authority section). A query
// with an OPT record gets one in every reply after the FORMERR check.
std::size_t BuildReply(std::span<const std::uint8_t> query, const ZoneSet& zones,
                       std::span<std::uint8_t> out, Transport transport = Transport::Udp);

}  // namespace corvane::responder
