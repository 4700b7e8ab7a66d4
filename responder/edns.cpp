#include "responder/edns.h"

namespace corvane::responder {

namespace {

constexpr std::uint16_t kDnssecOk = 0x8000;

// Skips an owner name, which may end in a compression pointer (not followed: only its form
// matters here). False on a reserved label type, a name over 255 bytes or one cut short.
bool SkipName(wire::Reader& in) {
    std::size_t length = 0;
    for (;;) {
        const std::uint8_t byte = in.u8();
        if (!in.ok()) return false;
        if ((byte & 0xC0) == 0xC0) {
            in.skip(1);
            return in.ok();
        }
        if (byte > kMaxLabelLength) return false;  // 0x40 and 0x80: no such label types
        length += 1u + byte;
        if (length > kMaxNameLength) return false;
        if (byte == 0) return true;
        in.skip(byte);
    }
}

// The options of an OPT record must fill its data exactly; their contents are ignored.
bool OptionsFill(std::span<const std::uint8_t> data) {
    wire::Reader options(data);
    while (options.ok() && options.remaining() > 0) {
        options.u16();  // OPTION-CODE
        options.skip(options.u16());
    }
    return options.ok();
}

}  // namespace

EdnsQuery ReadEdns(const ParsedQuery& query) {
    EdnsQuery edns;
    wire::Reader in(query.rest);
    const Header& h = query.header;
    const unsigned records = unsigned{h.ancount} + h.nscount + h.arcount;
    const unsigned additionalStart = unsigned{h.ancount} + h.nscount;
    for (unsigned i = 0; i < records; ++i) {
        const std::size_t ownerStart = in.position();
        const bool named = SkipName(in);
        const bool rootOwner = in.position() == ownerStart + 1 && query.rest[ownerStart] == 0;
        const std::uint16_t type = in.u16();
        const std::uint16_t rrclass = in.u16();
        const std::uint32_t ttl = in.u32();
        const auto data = in.bytes(in.u16());
        if (!named || !in.ok()) return {.status = EdnsQuery::Status::Malformed};
        if (type != rrtype::kOpt) continue;
        if (i < additionalStart || edns.status == EdnsQuery::Status::Present || !rootOwner ||
            !OptionsFill(data)) {
            return {.status = EdnsQuery::Status::Malformed};
        }
        edns.status = EdnsQuery::Status::Present;
        edns.payloadSize = rrclass;
        edns.version = static_cast<std::uint8_t>(ttl >> 16);
        edns.dnssecOk = (ttl & kDnssecOk) != 0;
        edns.options = data;
    }
    return edns;
}

void WriteOpt(wire::Writer& out, std::uint8_t extendedRcode, bool dnssecOk) {
    WriteOpt(out, extendedRcode, dnssecOk, {});
}

void WriteOpt(wire::Writer& out, std::uint8_t extendedRcode, bool dnssecOk,
              std::span<const std::uint8_t> options) {
    out.u8(0);  // the root
    out.u16(rrtype::kOpt);
    out.u16(kEdnsPayloadSize);
    out.u8(extendedRcode);
    out.u8(0);  // version
    out.u16(dnssecOk ? kDnssecOk : 0);
    out.u16(static_cast<std::uint16_t>(options.size()));
    out.bytes(options);
}

}  // namespace corvane::responder
