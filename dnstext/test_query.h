// A query tried on the responder without sending a packet: the query a client such as dig sends
// for a name and a type, and the reply the service would send it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "records/name.h"
#include "responder/reply.h"
#include "responder/zone_data.h"

namespace corvane::dnstext {

// The query dig sends by default, without its cookie: RD and AD set, one question of class IN,
// and an OPT record stating a payload size of 1232, no flags and no options (RFC 6891).
std::vector<std::uint8_t> DigQuery(std::uint16_t id, const records::Name& name,
                                   std::uint16_t type);

// The reply the service sends to `query` over `transport` from `zones`: the bytes
// responder::BuildReply writes, without TCP's length prefix; empty when it sends none.
std::vector<std::uint8_t> AskResponder(const responder::ZoneSet& zones,
                                       std::span<const std::uint8_t> query,
                                       responder::Transport transport);

}  // namespace corvane::dnstext
