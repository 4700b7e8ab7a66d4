/*
 * Walks a DNS message from its header through the questions and the three record sections, noting
 * where each record and its RDATA lie rather than copying the data. One offset runs through the
 * whole walk: every name is read by ReadName, which reports where the name ends, and a reader set
 * there takes the fixed fields. All offsets count from the start of the message, as compression
 * pointers do, so a MessageRecord is of use only with the message it was read from. SoaSerial
 * relies on this to read inside a record later.
 */
#include "tsig/message.h"

#include <string>

#include "responder/wire.h"

namespace corvane::tsig {

namespace {

constexpr std::uint8_t kPointerMark = 0xC0;
// A name has at most 127 labels, so more hops than that means a pointer chain with no end.
constexpr int kMaxHops = 128;

bool ReadRecords(std::span<const std::uint8_t> message, std::size_t& at, std::uint16_t count,
                 std::vector<MessageRecord>& out) {
    for (std::uint16_t i = 0; i < count; ++i) {
        MessageRecord record;
        record.start = at;
        std::size_t end = 0;
        auto owner = ReadName(message, at, end);
        if (!owner) return false;
        record.owner = std::move(*owner);
        wire::Reader in(message.subspan(end));
        record.type = in.u16();
        record.rrclass = in.u16();
        record.ttl = in.u32();
        record.rdataLength = in.u16();
        // The reader began at `end`, so its position must be added to it. An owner name ending at
        // offset 14 is followed by 10 bytes of fixed fields, which puts the RDATA at 24.
        record.rdataStart = end + in.position();
        in.skip(record.rdataLength);
        if (!in.ok()) return false;
        // The offset moves only past a record that was read whole; the next section goes on from
        // there.
        at = end + in.position();
        out.push_back(std::move(record));
    }
    return true;
}

}  // namespace

std::optional<records::Name> ReadName(std::span<const std::uint8_t> message, std::size_t offset,
                                      std::size_t& end) {
    std::string wire;
    std::size_t at = offset;
    std::optional<std::size_t> after;  // where the name ends as it stands at `offset`
    for (int hops = 0;;) {
        if (at >= message.size()) return std::nullopt;
        const std::uint8_t length = message[at];
        if ((length & kPointerMark) == kPointerMark) {
            if (at + 1 >= message.size() || ++hops > kMaxHops) return std::nullopt;
            // The low 14 bits are the target: the bytes C0 0C point to offset 12, just after the
            // header.
            const std::size_t target = (std::size_t{length} & 0x3F) << 8 | message[at + 1];
            // Only the first pointer sets this, since the name ends there in its place; later
            // pointers belong to the text it refers to.
            if (!after) after = at + 2;
            if (target >= at) return std::nullopt;  // only backwards
            at = target;
            continue;
        }
        if ((length & kPointerMark) != 0) return std::nullopt;  // the two reserved forms
        if (at + 1 + length > message.size()) return std::nullopt;
        // The length byte is copied with its label, the final zero included, so `wire` becomes the
        // uncompressed name. Its size limit, like the hop limit, also bounds the walk.
        wire.append(reinterpret_cast<const char*>(message.data() + at), length + std::size_t{1});
        if (wire.size() > responder::kMaxNameLength) return std::nullopt;
        at += 1 + std::size_t{length};
        if (length == 0) break;
    }
    end = after.value_or(at);
    return records::Name::FromWire(
        std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
}

std::optional<ParsedMessage> ParseMessage(std::span<const std::uint8_t> message) {
    wire::Reader in(message);
    ParsedMessage parsed;
    responder::Header& header = parsed.header;
    header.id = in.u16();
    header.flags = in.u16();
    header.qdcount = in.u16();
    header.ancount = in.u16();
    header.nscount = in.u16();
    header.arcount = in.u16();
    if (!in.ok()) return std::nullopt;
    std::size_t at = in.position();
    for (std::uint16_t i = 0; i < header.qdcount; ++i) {
        std::size_t end = 0;
        auto name = ReadName(message, at, end);
        if (!name) return std::nullopt;
        wire::Reader fields(message.subspan(end));
        const std::uint16_t type = fields.u16();
        const std::uint16_t rrclass = fields.u16();
        if (!fields.ok()) return std::nullopt;
        // Later questions are read only to find where the records begin.
        if (i == 0) {
            parsed.questionName = std::move(*name);
            parsed.questionType = type;
            parsed.questionClass = rrclass;
        }
        at = end + fields.position();
    }
    if (!ReadRecords(message, at, header.ancount, parsed.answer) ||
        !ReadRecords(message, at, header.nscount, parsed.authority) ||
        !ReadRecords(message, at, header.arcount, parsed.additional)) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::uint32_t> SoaSerial(std::span<const std::uint8_t> message,
                                       const MessageRecord& soa) {
    // Cutting the message at the end of the RDATA stops the names from running into the next
    // record, while pointers back into the earlier part still resolve.
    const std::size_t limit = soa.rdataStart + soa.rdataLength;
    const auto rdata = message.first(limit);
    std::size_t at = soa.rdataStart;
    for (int name = 0; name < 2; ++name) {
        std::size_t end = 0;
        if (!ReadName(rdata, at, end)) return std::nullopt;
        at = end;
    }
    wire::Reader in(rdata.subspan(at));
    const std::uint32_t serial = in.u32();
    // Four fields of 4 bytes must follow the serial, exactly 16 in all; RDATA with more or less is
    // refused.
    if (!in.ok() || in.remaining() != 16) return std::nullopt;  // refresh, retry, expire, minimum
    return serial;
}

}  // namespace corvane::tsig
