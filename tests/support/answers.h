// Expected replies built from the query, and a client that asks until it gets the reply with the
// query's own ID: for tests that check served answers against the database's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "responder/reply.h"
#include "tests/support/zone_lookup.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"

namespace corvane::testing {

// The responder's reply to `query` from `zones`, as sent over `transport` into a buffer of `room`
// bytes; empty when the query gets none.
Bytes Reply(const Bytes& query, ZoneLookup& zones,
            responder::Transport transport = responder::Transport::Udp,
            std::size_t room = responder::kMaxTcpReply);

// The same from a source of zones, in a batch of its own.
Bytes Reply(const Bytes& query, responder::ZoneSource& zones,
            responder::Transport transport = responder::Transport::Udp,
            std::size_t room = responder::kMaxTcpReply);

// The authoritative answer to a type-A `query` (RD set) with `address` (dotted).
Bytes AddressReply(const Bytes& query, const std::string& address);
// A reply of the refusal form (question echoed, no records) with this RCODE.
Bytes RefusalReply(const Bytes& query, std::uint8_t rcode);
// The RCODE of a reply of at least a header.
inline int Rcode(const Bytes& reply) { return reply.size() >= 12 ? reply[3] & 0x0F : -1; }
// The dotted address in the last four bytes of an address answer.
std::string AnsweredAddress(const Bytes& reply);

// Sends `query` and returns the reply that carries its ID; replies to earlier queries are
// skipped. Sends again, up to `attempts` times, when nothing comes within `limitSeconds`: a
// loaded machine may drop a datagram. None when every attempt went unanswered.
std::optional<Bytes> Ask(UdpClient& client, std::uint16_t port, const Bytes& query,
                         int attempts = 5, int limitSeconds = 10);

}  // namespace corvane::testing
