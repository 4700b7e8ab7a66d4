#include "responder/query.h"

#include <algorithm>

namespace corvane::responder {

std::string_view QuestionName::label(std::size_t i) const {
    auto bytes = wire_.subspan(offsets_[i] + 1u, wire_[offsets_[i]]);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool QuestionName::Read(wire::Reader& reader) {
    wire_ = {};
    labelCount_ = 0;
    const std::size_t start = reader.position();
    for (;;) {
        const std::size_t offset = reader.position() - start;
        const std::uint8_t length = reader.u8();
        // 64 and above are compression pointers or reserved label types: a question has none.
        if (!reader.ok() || length > kMaxLabelLength) break;
        if (length == 0) {
            wire_ = reader.since(start);
            return true;
        }
        // This label plus the terminating zero must still fit in 255 bytes.
        if (offset + 1 + length + 1 > kMaxNameLength) break;
        offsets_[labelCount_++] = static_cast<std::uint8_t>(offset);
        reader.skip(length);
    }
    reader.fail();
    return false;
}

ParseOutcome ParseQuery(std::span<const std::uint8_t> datagram, ParsedQuery& query) {
    wire::Reader reader(datagram);
    Header& h = query.header;
    h.id = reader.u16();
    h.flags = reader.u16();
    h.qdcount = reader.u16();
    h.ancount = reader.u16();
    h.nscount = reader.u16();
    h.arcount = reader.u16();
    if (!reader.ok() || h.isResponse()) return ParseOutcome::Drop;
    if (h.opcode() != 0) return ParseOutcome::NotImplemented;
    if (h.qdcount != 1) return ParseOutcome::FormatError;

    const bool named = query.question.name.Read(reader);
    query.question.qtype = reader.u16();
    query.question.qclass = reader.u16();
    if (!named || !reader.ok()) return ParseOutcome::FormatError;
    query.rest = datagram.subspan(reader.position());
    return ParseOutcome::Query;
}

std::string_view DottedName(const QuestionName& name, std::array<char, kMaxNameLength>& buffer) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < name.labelCount(); ++i) {
        if (i > 0) buffer[size++] = '.';
        const std::string_view label = name.label(i);
        std::copy(label.begin(), label.end(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
        size += label.size();
    }
    return {buffer.data(), size};
}

std::optional<std::string_view> ZoneKey(const QuestionName& name, std::string_view dotted) {
    const std::size_t count = name.labelCount();
    if (count < 2) return std::nullopt;
    // In the dotted form each label starts where its length byte stands in the wire form.
    return dotted.substr(name.labelOffset(count - 2));
}

}  // namespace corvane::responder
