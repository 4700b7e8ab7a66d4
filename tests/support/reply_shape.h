// What every reply must look like, whatever the query held: the checks shared by the hostile-packet
// tests and the fuzzers. Needs only the responder, so the fuzzers build it without GoogleTest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane::testing {

// Empty when `reply` (BuildReply's output for `query`, `reply.size()` bytes) has the shape every
// reply must have, else what is wrong with it:
// - none for a datagram under 12 bytes or with QR set, a reply for everything else;
// - the query's ID, QR 1, RD copied, RA, Z, AD and CD clear, TC only on an answer that did not fit;
// - FORMERR and NOTIMP as the 12-byte header alone with the query's opcode, other replies opcode 0;
// - REFUSED and SERVFAIL not authoritative, with the question echoed and nothing else;
// - the question echoed byte for byte, at most one answer, which is a well-formed A or MX record
//   for the question's type, naming the question, with an exchanger name that decodes;
// - no other sections.
std::string CheckReplyShape(std::span<const std::uint8_t> query,
                            std::span<const std::uint8_t> reply);

}  // namespace corvane::testing
