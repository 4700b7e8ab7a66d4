#include "tests/support/reply_shape.h"

#include <algorithm>

#include "responder/query.h"
#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::testing {

namespace {

namespace flags = responder::flags;
namespace rcode = responder::rcode;

constexpr std::uint16_t kRecursionAvailable = 0x0080;
constexpr std::uint16_t kReservedBits = 0x0070;  // Z, AD and CD

struct ReplyHeader {
    std::uint16_t id, flags, qdcount, ancount, nscount, arcount;
};

// Length of the uncompressed name at `reader`'s position, terminating zero included; 0 when the
// bytes there are not one.
std::size_t SkipPlainName(wire::Reader& reader) {
    const std::size_t start = reader.position();
    for (;;) {
        const std::uint8_t length = reader.u8();
        if (!reader.ok() || length > responder::kMaxLabelLength) return 0;
        if (length == 0) break;
        reader.skip(length);
    }
    const std::size_t size = reader.position() - start;
    return reader.ok() && size <= responder::kMaxNameLength ? size : 0;
}

// Decodes the possibly compressed name at `offset` of `message`. Returns the offset just past its
// bytes in place, or 0 when the name is not valid: a pointer that does not point backwards or
// points into the header, a label type other than plain or pointer, or a decoded name over
// 255 bytes.
std::size_t SkipCompressedName(std::span<const std::uint8_t> message, std::size_t offset) {
    std::size_t end = 0;
    std::size_t decoded = 1;
    std::size_t position = offset;
    for (int hops = 0; hops < 128; ++hops) {
        wire::Reader reader(message.subspan(std::min(position, message.size())));
        for (;;) {
            const std::uint8_t length = reader.u8();
            if (!reader.ok()) return 0;
            if (length == 0) return end != 0 ? end : position + reader.position();
            if ((length & 0xC0) == 0xC0) {
                const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | reader.u8();
                const std::size_t here = position + reader.position() - 2;
                if (!reader.ok() || target < responder::kHeaderSize || target >= here) return 0;
                if (end == 0) end = here + 2;
                position = target;
                break;
            }
            if (length > responder::kMaxLabelLength) return 0;
            decoded += 1u + length;
            if (decoded > responder::kMaxNameLength) return 0;
            reader.skip(length);
        }
    }
    return 0;
}

std::string CheckAnswer(std::span<const std::uint8_t> reply, wire::Reader& reader,
                        std::uint16_t qtype) {
    const std::uint16_t owner = reader.u16();
    const std::uint16_t type = reader.u16();
    const std::uint16_t klass = reader.u16();
    const std::uint32_t ttl = reader.u32();
    const std::uint16_t rdlength = reader.u16();
    if (!reader.ok()) return "answer record cut short";
    if (owner != 0xC00C) return "answer does not name the question";
    if (type != qtype) return "answer type is not the question's";
    if (klass != responder::rrclass::kIn) return "answer class is not IN";
    if (rdlength != reader.remaining()) return "RDLENGTH does not reach the end of the reply";
    if (type == responder::rrtype::kA) {
        if (ttl != responder::kAddressTtl) return "wrong address TTL";
        if (rdlength != 4) return "address data is not 4 bytes";
        return {};
    }
    if (type == responder::rrtype::kMx) {
        if (ttl != responder::kMailExchangerTtl) return "wrong mail-exchanger TTL";
        if (rdlength < 3) return "mail-exchanger data too short";
        const std::size_t nameStart = reader.position() + 2;
        if (SkipCompressedName(reply, nameStart) != reply.size()) {
            return "exchanger name does not decode to the end of the reply";
        }
        return {};
    }
    return "an answer for a type that has none";
}

std::string CheckBody(std::span<const std::uint8_t> query, std::span<const std::uint8_t> reply,
                      const ReplyHeader& h) {
    const std::uint16_t code = h.flags & 0x000F;
    const unsigned opcode = (h.flags & flags::kOpcodeMask) >> flags::kOpcodeShift;
    const unsigned queryOpcode = (query[2] >> 3) & 0x0F;

    if (code == rcode::kFormatError || code == rcode::kNotImplemented) {
        if (reply.size() != responder::kHeaderSize) return "FORMERR/NOTIMP is not the header alone";
        if (h.qdcount != 0 || h.ancount != 0 || h.nscount != 0 || h.arcount != 0) {
            return "FORMERR/NOTIMP with counts";
        }
        if (opcode != queryOpcode) return "FORMERR/NOTIMP without the query's opcode";
        if ((h.flags & (flags::kAuthoritative | flags::kTruncated)) != 0) return "FORMERR/NOTIMP with AA or TC";
        if ((code == rcode::kNotImplemented) != (queryOpcode != 0)) return "NOTIMP and opcode disagree";
        return {};
    }
    if (queryOpcode != 0 || opcode != 0) return "a question reply to an opcode other than QUERY";
    if (h.qdcount != 1) return "QDCOUNT is not 1";
    if (h.nscount != 0 || h.arcount != 0) return "records in the authority or additional section";

    wire::Reader reader(reply);
    reader.skip(responder::kHeaderSize);
    const std::size_t nameSize = SkipPlainName(reader);
    reader.skip(4);
    if (nameSize == 0 || !reader.ok()) return "question is not a plain name with type and class";
    const std::size_t questionEnd = reader.position();
    if (query.size() < questionEnd ||
        !std::equal(reply.begin() + responder::kHeaderSize, reply.begin() + static_cast<std::ptrdiff_t>(questionEnd),
                    query.begin() + responder::kHeaderSize)) {
        return "question is not echoed as received";
    }
    const std::uint16_t qtype =
        static_cast<std::uint16_t>(reply[questionEnd - 4] << 8 | reply[questionEnd - 3]);

    const bool authoritative = (h.flags & flags::kAuthoritative) != 0;
    const bool truncated = (h.flags & flags::kTruncated) != 0;
    if (code == rcode::kRefused || code == rcode::kServerFailure) {
        if (authoritative || truncated) return "REFUSED/SERVFAIL with AA or TC";
        if (h.ancount != 0 || reply.size() != questionEnd) return "REFUSED/SERVFAIL with records";
        return {};
    }
    if (code != rcode::kNoError) return "an unexpected RCODE";
    if (!authoritative) return "an answer without AA";
    if (h.ancount > 1) return "more than one answer";
    if (h.ancount == 0) return reply.size() == questionEnd ? "" : "bytes after the question";
    if (truncated) return "TC with an answer";
    return CheckAnswer(reply, reader, qtype);
}

}  // namespace

std::string CheckReplyShape(std::span<const std::uint8_t> query,
                            std::span<const std::uint8_t> reply) {
    const bool dropped = query.size() < responder::kHeaderSize || (query[2] & 0x80) != 0;
    if (dropped) return reply.empty() ? "" : "a reply to a datagram that gets none";
    if (reply.empty()) return "no reply to a datagram that gets one";

    wire::Reader reader(reply);
    const ReplyHeader h{reader.u16(), reader.u16(), reader.u16(),
                        reader.u16(), reader.u16(), reader.u16()};
    if (!reader.ok()) return "reply shorter than a header";
    if (reply[0] != query[0] || reply[1] != query[1]) return "reply ID is not the query's";
    if ((h.flags & flags::kResponse) == 0) return "QR clear";
    if ((h.flags & flags::kRecursionDesired) != (query[2] & 0x01) << 8) return "RD not copied";
    if ((h.flags & kRecursionAvailable) != 0) return "RA set";
    if ((h.flags & kReservedBits) != 0) return "Z, AD or CD set";
    return CheckBody(query, reply, h);
}

}  // namespace corvane::testing
