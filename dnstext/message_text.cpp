#include "dnstext/message_text.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "dnstext/mnemonics.h"
#include "records/name.h"
#include "records/record.h"
#include "responder/edns.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::dnstext {

namespace {

namespace rrtype = records::rrtype;

// dig's columns: TTL, class, type and RDATA each start at a tab stop (every 8 columns). A field
// that reaches or passes its column is followed by one blank instead: a space, or a tab where
// that reaches the next stop just as well.
constexpr std::size_t kTtlColumn = 24;
constexpr std::size_t kClassColumn = 32;
constexpr std::size_t kTypeColumn = 40;
constexpr std::size_t kRdataColumn = 48;
constexpr std::size_t kTabWidth = 8;

// The column the line has reached, tabs counted to their stops.
std::size_t ColumnOf(std::string_view line) {
    std::size_t column = 0;
    for (const char c : line) column = c == '\t' ? (column / kTabWidth + 1) * kTabWidth : column + 1;
    return column;
}

void PadTo(std::string& line, std::size_t column) {
    std::size_t at = ColumnOf(line);
    if (at >= column) {
        line += at % kTabWidth == kTabWidth - 1 ? '\t' : ' ';
        return;
    }
    while (at < column) {
        line += '\t';
        at = (at / kTabWidth + 1) * kTabWidth;
    }
}

// RFC 1035 section 4.1.4: compression pointers point back into the message. The hops are
// bounded, so a loop ends.
constexpr int kMaxPointerHops = 128;

// Reads the name at `at`, following compression pointers; sets `after` to the position after its
// first part. None when it does not read as a name.
std::optional<records::Name> ReadName(std::span<const std::uint8_t> message, std::size_t at,
                                      std::size_t& after) {
    std::vector<std::uint8_t> wire;
    std::optional<std::size_t> end;
    int hops = 0;
    for (;;) {
        if (at >= message.size()) return std::nullopt;
        const std::uint8_t length = message[at];
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= message.size() || ++hops > kMaxPointerHops) return std::nullopt;
            if (!end) end = at + 2;
            at = static_cast<std::size_t>(length & 0x3F) << 8 | message[at + 1];
            continue;
        }
        if (length > responder::kMaxLabelLength) return std::nullopt;  // 0x40, 0x80: unknown
        if (at + 1 + length > message.size()) return std::nullopt;
        wire.insert(wire.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                    message.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        if (wire.size() > responder::kMaxNameLength) return std::nullopt;
        at += 1 + length;
        if (length == 0) break;
    }
    after = end.value_or(at);
    return records::Name::FromWire(wire);
}

// The RDATA with its names written out whole, for the types whose names may be compressed
// (RFC 3597 section 4); the bytes as they are for the others. None when a name does not read.
std::optional<std::vector<std::uint8_t>> ExpandRdata(std::span<const std::uint8_t> message,
                                                     std::size_t start, std::size_t length,
                                                     std::uint16_t type) {
    const auto rdata = message.subspan(start, length);
    std::size_t leadingBytes = 0;
    int names = 1;
    switch (type) {
        case rrtype::kNs:
        case rrtype::kCname:
        case rrtype::kPtr:
            break;
        case rrtype::kMx:
            leadingBytes = 2;
            break;
        case rrtype::kSoa:
            names = 2;
            break;
        default:
            return std::vector<std::uint8_t>(rdata.begin(), rdata.end());
    }
    if (leadingBytes > length) return std::nullopt;
    std::vector<std::uint8_t> out(rdata.begin(),
                                  rdata.begin() + static_cast<std::ptrdiff_t>(leadingBytes));
    std::size_t at = start + leadingBytes;
    for (int i = 0; i < names; ++i) {
        std::size_t after = 0;
        const auto name = ReadName(message.first(start + length), at, after);
        if (!name) return std::nullopt;
        out.insert(out.end(), name->wire().begin(), name->wire().end());
        at = after;
    }
    out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
               message.begin() + static_cast<std::ptrdiff_t>(start + length));
    return out;
}

struct Record {
    records::Name owner;
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata;  // names written out whole
};

// Reads one record at the reader's position; false on a record cut short or malformed.
bool ReadRecord(std::span<const std::uint8_t> message, wire::Reader& in, Record& record) {
    std::size_t after = 0;
    auto owner = ReadName(message, in.position(), after);
    if (!owner) return false;
    in.skip(after - in.position());
    record.owner = std::move(*owner);
    record.type = in.u16();
    record.rrclass = in.u16();
    record.ttl = in.u32();
    const std::uint16_t length = in.u16();
    const std::size_t start = in.position();
    in.skip(length);
    if (!in.ok()) return false;
    auto rdata = ExpandRdata(message, start, length, record.type);
    if (!rdata) return false;
    record.rdata = std::move(*rdata);
    return true;
}

std::string RecordLine(const Record& record) {
    std::string line = record.owner.presentation();
    PadTo(line, kTtlColumn);
    line += std::to_string(record.ttl);
    PadTo(line, kClassColumn);
    line += ClassMnemonic(record.rrclass);
    PadTo(line, kTypeColumn);
    line += TypeMnemonic(record.type);
    PadTo(line, kRdataColumn);
    line += records::PresentRdata(record.type, record.rdata);
    return line + '\n';
}

std::string Hex(std::span<const std::uint8_t> bytes, bool spaced, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (spaced && !text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// An option's bytes as dig shows one it has no form of its own for: hex pairs, then the bytes
// as text with a dot for each that does not print.
std::string HexAndText(std::span<const std::uint8_t> bytes) {
    std::string text = Hex(bytes, true, false) + " (\"";
    for (const std::uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text + "\")";
}

// RFC 6891 section 6.1.2: the OPT record's CLASS is the payload size, its TTL the extended
// RCODE, the version and the flags (DO first); its RDATA the options.
struct Opt {
    std::uint16_t payloadSize = 0;
    std::uint8_t extendedRcode = 0;
    std::uint8_t version = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> options;
};

constexpr std::uint16_t kDnssecOk = 0x8000;
constexpr std::uint16_t kOptionNsid = 3;     // RFC 5001
constexpr std::uint16_t kOptionCookie = 10;  // RFC 7873

std::string OptLines(const Opt& opt) {
    std::string text = ";; OPT PSEUDOSECTION:\n; EDNS: version: " + std::to_string(opt.version) +
                       ", flags:";
    if ((opt.flags & kDnssecOk) != 0) text += " do";
    text += ';';
    if (const auto mbz = static_cast<std::uint16_t>(opt.flags & 0x7FFF); mbz != 0) {
        std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(mbz >> 8),
                                          static_cast<std::uint8_t>(mbz)};
        text += " MBZ: 0x" + Hex(bytes, false, false) + ',';
    }
    text += " udp: " + std::to_string(opt.payloadSize) + '\n';
    wire::Reader in(opt.options);
    while (in.remaining() >= 4) {
        const std::uint16_t code = in.u16();
        const std::uint16_t length = in.u16();
        const auto data = in.bytes(length);
        if (!in.ok()) break;
        if (code == kOptionNsid) {
            text += "; NSID: " + HexAndText(data) + '\n';
        } else if (code == kOptionCookie) {
            text += "; COOKIE: " + Hex(data, false, false) + '\n';
        } else {
            text += "; OPT=" + std::to_string(code) + ": " + HexAndText(data) + '\n';
        }
    }
    return text;
}

std::string FlagsText(std::uint16_t flags) {
    static constexpr std::pair<std::uint16_t, const char*> kFlags[] = {
        {0x8000, "qr"}, {0x0400, "aa"}, {0x0200, "tc"}, {0x0100, "rd"},
        {0x0080, "ra"}, {0x0020, "ad"}, {0x0010, "cd"}};
    std::string text;
    for (const auto& [bit, name] : kFlags) {
        if ((flags & bit) == 0) continue;
        text += ' ';
        text += name;
    }
    text += ';';
    if ((flags & 0x0040) != 0) text += " MBZ: 0x4;";  // the Z bit, shown as dig shows it
    return text;
}

constexpr std::uint16_t kRecursionDesired = 0x0100;
constexpr std::uint16_t kRecursionAvailable = 0x0080;

struct Section {
    const char* title;
    std::vector<Record> records;
};

}  // namespace

std::string PresentMessage(std::span<const std::uint8_t> message) {
    wire::Reader in(message);
    const std::uint16_t id = in.u16();
    const std::uint16_t flags = in.u16();
    const std::uint16_t counts[4] = {in.u16(), in.u16(), in.u16(), in.u16()};
    if (!in.ok()) return ";; Warning: Message parser reports malformed message packet.\n";

    bool whole = true;
    struct Question {
        records::Name name;
        std::uint16_t type;
        std::uint16_t rrclass;
    };
    std::vector<Question> questions;
    for (unsigned i = 0; i < counts[0] && whole; ++i) {
        std::size_t after = 0;
        auto name = ReadName(message, in.position(), after);
        if (!name) {
            whole = false;
            break;
        }
        in.skip(after - in.position());
        const std::uint16_t type = in.u16();
        const std::uint16_t rrclass = in.u16();
        if (!in.ok()) {
            whole = false;
            break;
        }
        questions.push_back({std::move(*name), type, rrclass});
    }
    Section sections[3] = {{"ANSWER", {}}, {"AUTHORITY", {}}, {"ADDITIONAL", {}}};
    std::optional<Opt> opt;
    for (int s = 0; s < 3 && whole; ++s) {
        std::vector<Record> read;
        for (unsigned i = 0; i < counts[s + 1]; ++i) {
            Record record;
            if (!ReadRecord(message, in, record)) {
                whole = false;
                break;
            }
            if (s == 2 && record.type == responder::rrtype::kOpt && !opt) {
                opt = Opt{.payloadSize = record.rrclass,
                          .extendedRcode = static_cast<std::uint8_t>(record.ttl >> 24),
                          .version = static_cast<std::uint8_t>(record.ttl >> 16),
                          .flags = static_cast<std::uint16_t>(record.ttl),
                          .options = record.rdata};
                continue;
            }
            read.push_back(std::move(record));
        }
        // A section cut short is left out whole.
        if (whole) sections[s].records = std::move(read);
    }

    std::string text;
    if (!whole) text += ";; Warning: Message parser reports malformed message packet.\n";
    unsigned rcode = flags & 0x0Fu;
    if (opt) rcode |= unsigned{opt->extendedRcode} << 4;
    text += ";; ->>HEADER<<- opcode: " +
            OpcodeName((flags & responder::flags::kOpcodeMask) >> responder::flags::kOpcodeShift) +
            ", status: " + RcodeName(rcode) + ", id: " + std::to_string(id) + '\n';
    text += ";; flags:" + FlagsText(flags) + " QUERY: " + std::to_string(counts[0]) +
            ", ANSWER: " + std::to_string(counts[1]) + ", AUTHORITY: " +
            std::to_string(counts[2]) + ", ADDITIONAL: " + std::to_string(counts[3]) + '\n';
    if ((flags & kRecursionDesired) != 0 && (flags & kRecursionAvailable) == 0) {
        text += ";; WARNING: recursion requested but not available\n";
    }
    if (whole && in.remaining() > 0) {
        text += ";; WARNING: Message has " + std::to_string(in.remaining()) +
                " extra bytes at end\n";
    }
    text += '\n';
    if (opt) text += OptLines(*opt);
    if (!questions.empty()) {
        text += ";; QUESTION SECTION:\n";
        for (const Question& question : questions) {
            std::string line = ';' + question.name.presentation();
            PadTo(line, kClassColumn);
            line += ClassMnemonic(question.rrclass);
            PadTo(line, kTypeColumn);
            line += TypeMnemonic(question.type);
            text += line + '\n';
        }
        text += '\n';
    }
    for (const Section& section : sections) {
        if (section.records.empty()) continue;
        text += std::string(";; ") + section.title + " SECTION:\n";
        for (const Record& record : section.records) text += RecordLine(record);
        text += '\n';
    }
    return text;
}

std::string MessageSizeLine(std::size_t size) {
    return ";; MSG SIZE  rcvd: " + std::to_string(size) + '\n';
}

}  // namespace corvane::dnstext
