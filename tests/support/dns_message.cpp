#include "tests/support/dns_message.h"

#include "responder/wire.h"

namespace corvane::testing {

namespace {

constexpr std::uint16_t kOpt = 41;

// Reads a possibly compressed name; pointers must lead backwards, so reading ends.
std::optional<std::string> ReadName(const Bytes& message, wire::Reader& in) {
    std::string name;
    std::size_t position = in.position();
    bool jumped = false;
    for (int steps = 0; steps < 256; ++steps) {
        if (position >= message.size()) return std::nullopt;
        const std::uint8_t length = message[position];
        if ((length & 0xC0) == 0xC0) {
            if (position + 1 >= message.size()) return std::nullopt;
            const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | message[position + 1];
            if (!jumped) in.skip(position + 2 - in.position());
            if (target >= position) return std::nullopt;
            jumped = true;
            position = target;
            continue;
        }
        if (length > 63) return std::nullopt;
        if (length == 0) {
            if (!jumped) in.skip(position + 1 - in.position());
            return in.ok() ? std::optional(name) : std::nullopt;
        }
        if (position + 1 + length > message.size()) return std::nullopt;
        if (!name.empty()) name += '.';
        name.append(message.begin() + static_cast<std::ptrdiff_t>(position + 1),
                    message.begin() + static_cast<std::ptrdiff_t>(position + 1 + length));
        position += 1u + length;
    }
    return std::nullopt;
}

// The names inside the data of the types whose data holds names.
bool ReadDataNames(const Bytes& message, std::size_t dataStart, DecodedRecord& record) {
    wire::Reader in(message);
    in.skip(dataStart);
    int names = 0;
    if (record.type == 2 || record.type == 5 || record.type == 12) names = 1;
    if (record.type == 15) {
        in.skip(2);
        names = 1;
    }
    if (record.type == 6) names = 2;
    for (int i = 0; i < names; ++i) {
        auto name = ReadName(message, in);
        if (!name) return false;
        record.names.push_back(*name);
    }
    if (record.type == 6) in.skip(20);
    return names == 0 || (in.ok() && in.position() == dataStart + record.data.size());
}

}  // namespace

std::optional<DecodedMessage> Decode(const Bytes& message) {
    DecodedMessage m;
    wire::Reader in(message);
    m.id = in.u16();
    m.flags = in.u16();
    for (auto& count : m.counts) count = in.u16();
    if (!in.ok()) return std::nullopt;
    for (unsigned i = 0; i < m.counts[0]; ++i) {
        auto name = ReadName(message, in);
        if (!name) return std::nullopt;
        m.questionName = *name;
        m.qtype = in.u16();
        m.qclass = in.u16();
    }
    std::vector<DecodedRecord>* sections[3] = {&m.answer, &m.authority, &m.additional};
    for (int s = 0; s < 3; ++s) {
        for (unsigned i = 0; i < m.counts[s + 1]; ++i) {
            DecodedRecord record;
            const std::size_t ownerStart = in.position();
            auto owner = ReadName(message, in);
            if (!owner) return std::nullopt;
            record.owner = *owner;
            record.type = in.u16();
            record.rrclass = in.u16();
            record.ttl = in.u32();
            const std::uint16_t length = in.u16();
            const std::size_t dataStart = in.position();
            const auto data = in.bytes(length);
            if (!in.ok()) return std::nullopt;
            record.data.assign(data.begin(), data.end());
            if (record.type == kOpt) {
                if (s != 2 || m.opt || in.position() - 10 - length != ownerStart + 1 ||
                    message[ownerStart] != 0) {
                    return std::nullopt;
                }
                m.opt = DecodedOpt{record.rrclass, static_cast<std::uint8_t>(record.ttl >> 24),
                                   static_cast<std::uint8_t>(record.ttl >> 16),
                                   static_cast<std::uint16_t>(record.ttl), record.data};
                continue;
            }
            if (!ReadDataNames(message, dataStart, record)) return std::nullopt;
            sections[s]->push_back(std::move(record));
        }
    }
    if (!in.ok() || in.remaining() != 0) return std::nullopt;
    return m;
}

Bytes WithOpt(Bytes query, std::uint16_t payloadSize, std::uint32_t ttl, const Bytes& options) {
    const auto arcount = static_cast<std::uint16_t>((query.at(10) << 8 | query.at(11)) + 1);
    query[10] = static_cast<std::uint8_t>(arcount >> 8);
    query[11] = static_cast<std::uint8_t>(arcount);
    const Bytes fixed = {0,
                         0,
                         kOpt,
                         static_cast<std::uint8_t>(payloadSize >> 8),
                         static_cast<std::uint8_t>(payloadSize),
                         static_cast<std::uint8_t>(ttl >> 24),
                         static_cast<std::uint8_t>(ttl >> 16),
                         static_cast<std::uint8_t>(ttl >> 8),
                         static_cast<std::uint8_t>(ttl),
                         static_cast<std::uint8_t>(options.size() >> 8),
                         static_cast<std::uint8_t>(options.size())};
    query.insert(query.end(), fixed.begin(), fixed.end());
    query.insert(query.end(), options.begin(), options.end());
    return query;
}

}  // namespace corvane::testing
