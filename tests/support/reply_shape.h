// What every reply must look like, whatever the query held: the checks shared by the hostile-packet
// tests and the fuzzers. Needs only the responder, so the fuzzers build it without GoogleTest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "responder/reply.h"

namespace corvane::testing {

// Empty when `reply` (BuildReply's output for `query` over `transport`, `reply.size()` bytes) has
// the shape every reply must have, else what is wrong with it:
// - none for a datagram under 12 bytes or with QR set, a reply for everything else;
// - the query's ID, QR 1, RD copied, RA, Z, AD and CD clear, TC only on the truncated form;
// - FORMERR and NOTIMP as the 12-byte header alone with the query's opcode, followed by an OPT
//   record when the query's can be read (after the questions its header counts), other replies
//   opcode 0; NOTIMP exactly for an opcode other than QUERY, FORMERR exactly for a QUERY whose question
//   is not one plain name with type and class, or whose other records do not parse as their
//   counts declare (cut short, a bad owner name, an OPT record outside the additional section,
//   not owned by the root, a second one, or options that do not fill its data);
// - every other reply echoes the question byte for byte and ends with an OPT record exactly when
//   the query has one: owner root, payload size 1232, version 0, the DO bit copied, no other flags,
//   no options; an OPT of a version above 0 gets BADVERS (extended RCODE 1 in the OPT, no records);
// - REFUSED and SERVFAIL not authoritative, with nothing but the question (and OPT); a zone
//   transfer (AXFR, IXFR) never gets more;
// - an answer is authoritative: one A, MX or SOA record naming the question (an A for ANY) with
//   its TTL, an exchanger name that decodes; the apex's NS records with address records as glue
//   only for name servers inside the zone; or the records of one type owned by the question,
//   after a chain of CNAMEs from it; or NODATA: no answer (or the chain alone), the zone's SOA,
//   owned by a suffix of the question, in the authority section with TTL 300;
// - a referral is not authoritative: no answer, the NS records of one name that holds the
//   question in the authority section, A and AAAA records as glue;
// - the truncated form is the header and question (and OPT) with TC, and no other records;
// - over UDP at most 512 bytes, or with an OPT the client's size within 512 and 1232.
std::string CheckReplyShape(std::span<const std::uint8_t> query,
                            std::span<const std::uint8_t> reply,
                            responder::Transport transport = responder::Transport::Udp);

}  // namespace corvane::testing
