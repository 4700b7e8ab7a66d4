/*
 * Sorts a DNS message by its header and first question alone, in one forward pass, so transfer and
 * SOA queries can be picked out before a reply is built.
 */
#include "service/transfer_hook.h"

#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::service {

Asked WhatIsAsked(std::span<const std::uint8_t> message) {
    wire::Reader in(message);
    in.skip(2);
    const std::uint16_t flags = in.u16();
    const std::uint16_t questions = in.u16();
    // The other three counts may hold anything: an IXFR query, for one, carries an SOA record in
    // its authority section.
    in.skip(6);
    if (!in.ok() || (flags & (responder::flags::kResponse | responder::flags::kOpcodeMask)) != 0 ||
        questions == 0) {
        return Asked::Other;
    }
    // Labels up to the root; a pointer or a reserved length means this is no plain question.
    for (std::uint8_t length = in.u8(); in.ok() && length != 0; length = in.u8()) {
        if (length > responder::kMaxLabelLength) return Asked::Other;
        in.skip(length);
    }
    const std::uint16_t type = in.u16();
    // The class is not read, so a message that ends right after the type is still sorted by it.
    if (!in.ok()) return Asked::Other;
    switch (type) {
        case responder::rrtype::kAxfr:
            return Asked::Axfr;
        case responder::rrtype::kIxfr:
            return Asked::Ixfr;
        case responder::rrtype::kSoa:
            return Asked::Soa;
        default:
            return Asked::Other;
    }
}

}  // namespace corvane::service
