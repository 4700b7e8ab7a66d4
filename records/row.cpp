/*
 * Converts between database rows and resource records, and checks single input fields. ParseRow
 * picks a parser by the row's type; the parser reads the columns in turn, stops at the first
 * problem and writes the RDATA through BuildRdata. RowFromRecord goes the other way: ColumnsOf
 * decodes the RDATA into column texts, which are then measured against the column size. The two
 * directions must agree on column layout, default TTLs and the TXT text form, or a record would
 * change on its way through a row. The Check functions mostly run the same parsers, but return the
 * problem, or none when the text is good.
 */
#include "records/row.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "responder/address.h"
#include "responder/preference.h"
#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::records {

namespace {

constexpr std::size_t kMaxCharacterString = 255;  // RFC 1035 section 3.3: one length byte
// A TXT text runs on from the IP column into Additional, so it has the room of both.
constexpr std::size_t kMaxTxtText = 2 * kMaxColumnCharacters;

// A whole decimal number of at most `largest`, digits only.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t largest) {
    // Without this an empty text would pass the loop and read as 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the value is at most a 32-bit number before it is multiplied
        // and the 64-bit sum cannot overflow. With a limit of 65535, "65536" reaches 6553 and
        // fails on its last digit. Leading zeros are accepted.
        if (value > largest) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The words of a text, split at blanks.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // At the last word find_first_of gives npos, which the minimum turns into the end of the
        // text.
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// Quotes a piece of input for a message, cut to 40 bytes; the closing quote then follows the dots.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() > kShown) return "\"" + std::string(text.substr(0, kShown)) + "...\"";
    return "\"" + std::string(text) + "\"";
}

// The three numbers in the order they have both in the Additional text and in the RDATA.
struct SrvFields {
    std::uint16_t priority, weight, port;
};

// Splits the text into words and reads each as a 16-bit number: "10 5 443" gives priority 10,
// weight 5 and port 443. Missing and extra words are both refused, and the message names the first
// bad field.
std::optional<SrvFields> ParseSrvFields(std::string_view text, std::string& problem) {
    const auto words = Words(text);
    if (words.size() != 3) {
        problem =
            "The SRV fields " + Quoted(text) + " are not three numbers: priority, weight and port";
        return std::nullopt;
    }
    static constexpr const char* kField[] = {"priority", "weight", "port"};
    std::array<std::uint16_t, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = ParseNumber(words[i], 65535);
        if (!value) {
            problem = std::string("The SRV ") + kField[i] + " " + Quoted(words[i]) +
                      " is not a whole number from 0 to 65535";
            return std::nullopt;
        }
        values[i] = static_cast<std::uint16_t>(*value);
    }
    return SrvFields{values[0], values[1], values[2]};
}

bool IsAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns the problem, or none for a good tag, the reverse of the parsers' results. The length
// limit matters for the wire form, where one byte holds the tag's length.
std::optional<std::string> CheckCaaTag(std::string_view tag) {
    if (tag.empty()) return "The CAA tag is empty";
    for (const char c : tag) {
        if (!IsAlphanumeric(c)) {
            return "The CAA tag " + Quoted(tag) +
                   " holds a character other than a letter or a digit";
        }
    }
    if (tag.size() > kMaxCharacterString) return "The CAA tag is longer than 255 characters";
    return std::nullopt;
}

// The tag is a view into the parsed text, so the fields must not outlive that text.
struct CaaFields {
    std::uint8_t flags;
    std::string_view tag;
};

// Reads "flags tag", such as "0 issue" into flags 0 and the tag "issue". The value is not part of
// this text; it sits in the IP column.
std::optional<CaaFields> ParseCaaFields(std::string_view text, std::string& problem) {
    const auto words = Words(text);
    if (words.size() != 2) {
        problem = "The CAA fields " + Quoted(text) + " are not a number and a tag (0 issue)";
        return std::nullopt;
    }
    const auto flags = ParseNumber(words[0], 255);
    if (!flags) {
        problem = "The CAA flags " + Quoted(words[0]) + " are not a whole number from 0 to 255";
        return std::nullopt;
    }
    if (auto bad = CheckCaaTag(words[1])) {
        problem = *bad;
        return std::nullopt;
    }
    return CaaFields{static_cast<std::uint8_t>(*flags), words[1]};
}

std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text) {
    // inet_pton needs a zero-terminated string, which a view does not promise, so the trimmed text
    // is copied.
    const std::string trimmed(TrimSpaces(text));
    std::array<std::uint8_t, 16> address{};
    if (inet_pton(AF_INET6, trimmed.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

// Needs exactly 16 bytes; ColumnsOf checks the size before it calls. The buffer has room for the
// longest IPv6 text.
std::string FormatIpv6(std::span<const std::uint8_t> address) {
    std::array<char, INET6_ADDRSTRLEN> buffer{};
    inet_ntop(AF_INET6, address.data(), buffer.data(), buffer.size());
    return buffer.data();
}

// Separates NULL, which is a problem, from an empty text, which is passed on for the field's
// parser to judge. The view points into the row, so the row must outlive it.
std::optional<std::string_view> Column(const std::optional<std::string>& value, const char* column,
                                       std::string& problem) {
    if (!value) {
        problem = std::string("The ") + column + " column is NULL";
        return std::nullopt;
    }
    return std::string_view(*value);
}

std::optional<Name> ReadName(const char* what, std::string_view text, std::string& problem) {
    auto name = Name::FromDotted(text, problem);
    // FromDotted gives a bare reason such as "it is empty"; putting `what` before it tells the
    // user which field is meant.
    if (!name) problem = std::string(what) + ": " + problem;
    return name;
}

std::optional<std::uint32_t> RowTtl(const Row& row, std::uint32_t fallback, std::string& problem) {
    // NULL means the default for the type, which is not the same as a stored 0. The range is
    // tested on the wide signed value, before the cast could wrap a negative or large one.
    if (!row.ttl) return fallback;
    if (*row.ttl < 0 || *row.ttl > std::int64_t{kMaxTtl}) {
        problem = "The TTL " + std::to_string(*row.ttl) + " is not from 0 to 2147483647";
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*row.ttl);
}

// The RDATA written by `write`; none when it did not fit, which no value of a row comes near.
template <typename Write>
std::optional<std::vector<std::uint8_t>> BuildRdata(Write&& write) {
    std::array<std::uint8_t, 4096> buffer;
    wire::Writer out(buffer);
    write(out);
    if (!out.ok()) return std::nullopt;
    // Copies just the bytes written, as the buffer ends with this call.
    return std::vector<std::uint8_t>(out.written().begin(), out.written().end());
}

// An MX row is laid out in its own way: the owner is the zone itself, the name column holds the
// exchanger and Additional the preference. The IP column is not read.
std::optional<ResourceRecord> ParseMailExchanger(const Name& zone, const Row& row,
                                                 std::string& problem) {
    // Each step runs only when the one before gave a value, so the problem of the first failure is
    // not overwritten and one test of the last result covers them all.
    const auto ttl = RowTtl(row, responder::kMailExchangerTtl, problem);
    const auto name = ttl ? Column(row.name, "name", problem) : std::nullopt;
    const auto additional = name ? Column(row.additional, "Additional", problem) : std::nullopt;
    if (!additional) return std::nullopt;
    // Read as the answer reads them: both trimmed, the preference rounded down.
    const auto preference = responder::ParseStoredPreference(TrimSpaces(*additional));
    if (!preference) {
        problem = "The preference " + Quoted(*additional) + " is not a number from 0 to 65535";
        return std::nullopt;
    }
    const std::string_view exchangerText = TrimSpaces(*name);
    const auto exchanger = ReadName("The exchanger's name", exchangerText, problem);
    if (!exchanger) return std::nullopt;
    // A root name passes ReadName, so it has to be refused separately.
    if (exchanger->isRoot()) {
        problem = "The exchanger's name is the root, which no answer gives";
        return std::nullopt;
    }
    auto rdata = BuildRdata([&](wire::Writer& out) {
        out.u16(*preference);
        out.bytes(exchanger->wire());
    });
    // The 2 is where the exchanger's name starts in the RDATA, behind the 16-bit preference, as
    // CompressibleNameOffset has it for MX.
    return ResourceRecord{zone, rrtype::kMx, *ttl, std::move(*rdata), 2};
}

// The record of one of the seven own types, from the owner and the columns.
std::optional<ResourceRecord> ParseOwnRecord(const Row& row, std::string& problem) {
    // The same chain as for the mail exchanger: TTL, name, owner, IP, with the first failure
    // keeping its message. All types handled here need the IP column, so NULL in it is refused
    // before the type is looked at.
    const auto ttl = RowTtl(row, DefaultTtl(row.type), problem);
    const auto ownerText = ttl ? Column(row.name, "name", problem) : std::nullopt;
    const auto owner = ownerText ? ReadName("The name", *ownerText, problem) : std::nullopt;
    const auto ip = owner ? Column(row.ip, "IP", problem) : std::nullopt;
    if (!ip) return std::nullopt;
    const auto type = static_cast<std::uint16_t>(row.type);
    ResourceRecord record{*owner, type, *ttl, {}, std::nullopt};
    std::optional<std::vector<std::uint8_t>> rdata;
    switch (type) {
        case rrtype::kNs:
        case rrtype::kCname:
        case rrtype::kPtr: {
            const auto target =
                ReadName(type == rrtype::kNs ? "The name server's name" : "The target",
                         TrimSpaces(*ip), problem);
            if (!target) return std::nullopt;
            rdata = BuildRdata([&](wire::Writer& out) { out.bytes(target->wire()); });
            // The RDATA is nothing but the name, so the name starts at its first byte.
            record.compressibleName = 0;
            break;
        }
        case rrtype::kAaaa: {
            const auto address = ParseIpv6(*ip);
            if (!address) {
                problem = "The IPv6 address " + Quoted(*ip) + " is not valid";
                return std::nullopt;
            }
            rdata = BuildRdata([&](wire::Writer& out) { out.bytes(*address); });
            break;
        }
        case rrtype::kTxt: {
            // Joined before parsing, since the split between the columns falls at a character
            // count and may lie inside a quoted string or an escape. NULL in Additional adds
            // nothing.
            const std::string text = std::string(*ip) + row.additional.value_or("");
            const auto strings = TxtStrings(text, problem);
            if (!strings) return std::nullopt;
            rdata = BuildRdata([&](wire::Writer& out) {
                for (const auto& string : *strings) {
                    // The cast loses nothing: TxtStrings gives no string over 255 bytes.
                    out.u8(static_cast<std::uint8_t>(string.size()));
                    out.bytes(string);
                }
            });
            break;
        }
        case rrtype::kSrv: {
            // The numbers are in Additional and the target in IP. A failure in the numbers skips
            // the target, so their message stands.
            const auto additional = Column(row.additional, "Additional", problem);
            const auto fields = additional ? ParseSrvFields(*additional, problem) : std::nullopt;
            const auto target =
                fields ? ReadName("The target", TrimSpaces(*ip), problem) : std::nullopt;
            if (!target) return std::nullopt;
            // RFC 2782: the target is never compressed.
            rdata = BuildRdata([&](wire::Writer& out) {
                out.u16(fields->priority);
                out.u16(fields->weight);
                out.u16(fields->port);
                out.bytes(target->wire());
            });
            break;
        }
        case rrtype::kCaa: {
            const auto additional = Column(row.additional, "Additional", problem);
            const auto fields = additional ? ParseCaaFields(*additional, problem) : std::nullopt;
            if (!fields) return std::nullopt;
            // RFC 8659 section 4.1: flags, the tag's length, the tag, the value.
            rdata = BuildRdata([&](wire::Writer& out) {
                out.u8(fields->flags);
                out.u8(static_cast<std::uint8_t>(fields->tag.size()));
                out.bytes(fields->tag);
                // The value takes the rest of the RDATA, so no length is written for it. It goes
                // in as stored, without trimming, as a blank may be part of it.
                out.bytes(*ip);
            });
            break;
        }
        default:
            break;
    }
    if (!rdata) {
        problem = "The value is too long for a record";
        return std::nullopt;
    }
    record.rdata = std::move(*rdata);
    return record;
}

// Gives the name as a row stores it, or a problem. The message uses the presentation form, which
// can show such a name without doubt: a dot inside a label appears as "\." there.
std::optional<std::string> DottedOf(const char* what, const Name& name, std::string& problem) {
    auto text = name.dotted();
    if (!text) {
        problem = std::string(what) + " " + name.presentation() +
                  " has a label holding a dot, or ends in a space, which a row cannot hold";
    }
    return text;
}

// Measures characters, not bytes, so a text of 255 two-byte characters fits although it is 510
// bytes long.
bool FitsColumn(const char* what, std::string_view text, std::string& problem) {
    if (CharacterCount(text) <= kMaxColumnCharacters) return true;
    problem = std::string(what) + " is " + std::to_string(CharacterCount(text)) +
              " characters long; the column holds 255";
    return false;
}

std::optional<std::uint16_t> ReadU16(wire::Reader& in) {
    const auto value = in.u16();
    return in.ok() ? std::optional(value) : std::nullopt;
}

// The rest of the RDATA as a whole name, as the row's text.
std::optional<std::string> RestAsDotted(const char* what, wire::Reader& in, std::string& problem) {
    // FromWire wants the name to fill what is left, so trailing bytes count as a problem too.
    const auto name = Name::FromWire(in.bytes(in.remaining()));
    if (!name) {
        problem = std::string(what) + " does not read as a name";
        return std::nullopt;
    }
    return DottedOf(what, *name, problem);
}

// The columns IP and Additional of a record of one of the row types.
struct Columns {
    // The owner's dotted name, except for MX, where the exchanger takes its place.
    std::string name;
    std::string ip;
    std::optional<std::string> additional;
};

// Decodes a record into column texts, the reverse of the parsers above. There are two ways to
// fail: a `break` leaves the switch for the general message at the end, while a direct return is
// used where `problem` already holds a more exact one.
std::optional<Columns> ColumnsOf(const ResourceRecord& record, std::string& problem) {
    wire::Reader in(record.rdata);
    // Done for every type, so a record whose owner has no dotted form is refused, MX included,
    // although an MX row does not store the owner.
    auto owner = DottedOf("The name", record.owner, problem);
    if (!owner) return std::nullopt;
    Columns columns{std::move(*owner), {}, std::nullopt};
    switch (record.type) {
        case rrtype::kA: {
            if (record.rdata.size() != 4) break;
            columns.ip = PresentRdata(rrtype::kA, record.rdata);
            return columns;
        }
        case rrtype::kAaaa: {
            if (record.rdata.size() != 16) break;
            columns.ip = FormatIpv6(record.rdata);
            return columns;
        }
        case rrtype::kNs:
        case rrtype::kCname:
        case rrtype::kPtr: {
            auto target = RestAsDotted("The target", in, problem);
            if (!target) return std::nullopt;
            columns.ip = std::move(*target);
            return columns;
        }
        case rrtype::kMx: {
            const auto preference = ReadU16(in);
            if (!preference) break;
            auto exchanger = RestAsDotted("The exchanger", in, problem);
            if (!exchanger) return std::nullopt;
            // Replaces the owner: ParseMailExchanger takes the owner from the zone and reads the
            // exchanger from the name column.
            columns.name = std::move(*exchanger);
            columns.additional = std::to_string(*preference);
            return columns;
        }
        case rrtype::kSrv: {
            const auto priority = ReadU16(in);
            const auto weight = ReadU16(in);
            const auto port = ReadU16(in);
            if (!port) break;
            auto target = RestAsDotted("The target", in, problem);
            if (!target) return std::nullopt;
            columns.ip = std::move(*target);
            // Written with single blanks in the order ParseSrvFields expects, such as "10 5 443".
            columns.additional = std::to_string(*priority) + ' ' + std::to_string(*weight) + ' ' +
                                 std::to_string(*port);
            return columns;
        }
        case rrtype::kCaa: {
            const std::uint8_t flags = in.u8();
            const auto tag = in.bytes(in.u8());
            const auto value = in.bytes(in.remaining());
            if (!in.ok()) break;
            const std::string tagText(tag.begin(), tag.end());
            // A tag with a blank in it, or an empty one, could not be read back from "flags tag",
            // so it is refused here.
            if (auto bad = CheckCaaTag(tagText)) {
                problem = *bad;
                return std::nullopt;
            }
            columns.ip.assign(value.begin(), value.end());
            columns.additional = std::to_string(flags) + ' ' + tagText;
            return columns;
        }
        case rrtype::kTxt: {
            std::vector<std::string> strings;
            while (in.ok() && in.remaining() > 0) {
                const auto string = in.bytes(in.u8());
                strings.emplace_back(string.begin(), string.end());
            }
            // Empty RDATA holds no string at all, which a TXT record may not have; one string of
            // length zero is allowed.
            if (!in.ok() || strings.empty()) break;
            // TxtText picks a form that TxtStrings reads back into the same strings. The column
            // limit applies to that form, where escapes count: one byte written as "\200" takes
            // four characters.
            auto split = SplitTxtText(TxtText(strings));
            if (!split) {
                problem = "The text is " + std::to_string(CharacterCount(TxtText(strings))) +
                          " characters long in a row; the columns hold 510";
                return std::nullopt;
            }
            columns.ip = std::move(split->first);
            columns.additional = std::move(split->second);
            return columns;
        }
        default:
            problem = "Type " + TypeName(record.type) + " is not one a zone table holds";
            return std::nullopt;
    }
    problem = "The " + TypeName(record.type) + " data does not read as its type";
    return std::nullopt;
}

}  // namespace

bool IsOwnRecordType(std::int64_t type) {
    // Compared at the full width of the row's type, so a number beyond 16 bits cannot match by
    // being cut short.
    return std::find(std::begin(kOwnRecordTypes), std::end(kOwnRecordTypes), type) !=
           std::end(kOwnRecordTypes);
}

// The TTL that NULL in a row stands for. RowFromRecord leaves the TTL out when it equals this
// value, so changing a default also changes the TTL of the rows that rely on it.
std::uint32_t DefaultTtl(std::int64_t type) {
    if (type == rrtype::kMx) return responder::kMailExchangerTtl;
    if (IsOwnRecordType(type)) return responder::kZoneTtl;
    return responder::kAddressTtl;
}

// Builds an A record whatever type number the row carries; ParseRow sends the types here that
// IsOldType accepts. The TTL and columns are read in the same chain as in ParseOwnRecord.
std::optional<ResourceRecord> ParseRowAddress(const Row& row, std::string& problem) {
    const auto ttl = RowTtl(row, responder::kAddressTtl, problem);
    const auto ownerText = ttl ? Column(row.name, "name", problem) : std::nullopt;
    const auto owner = ownerText ? ReadName("The name", *ownerText, problem) : std::nullopt;
    const auto ip = owner ? Column(row.ip, "IP", problem) : std::nullopt;
    if (!ip) return std::nullopt;
    const auto address = responder::ParseStoredAddress(*ip);
    if (!address) {
        problem = "The address " + Quoted(*ip) + " is not an IPv4 address";
        return std::nullopt;
    }
    return ResourceRecord{*owner, rrtype::kA, *ttl,
                          std::vector<std::uint8_t>(address->begin(), address->end()),
                          std::nullopt};
}

// Chooses the parser by the row's type. The zone is used for MX alone, as the other rows name
// their owner themselves.
std::optional<ResourceRecord> ParseRow(const Name& zone, const Row& row, std::string& problem) {
    if (row.type == rrtype::kMx) return ParseMailExchanger(zone, row, problem);
    if (IsOldType(row.type)) return ParseRowAddress(row, problem);
    return ParseOwnRecord(row, problem);
}

// Builds the row for a record, or gives none with the reason. The checks come before anything is
// moved into the row, so a failure yields no half-filled one.
std::optional<Row> RowFromRecord(const ResourceRecord& record, std::string& problem) {
    auto columns = ColumnsOf(record, problem);
    if (!columns) return std::nullopt;
    if (!FitsColumn("The value", columns->ip, problem) ||
        (columns->additional &&
         !FitsColumn("The Additional text", *columns->additional, problem))) {
        return std::nullopt;
    }
    if (record.ttl > kMaxTtl) {
        problem = "The TTL " + std::to_string(record.ttl) + " is more than 2147483647";
        return std::nullopt;
    }
    Row row;
    row.type = record.type;
    row.name = std::move(columns->name);
    row.ip = std::move(columns->ip);
    row.additional = std::move(columns->additional);
    // Left NULL when the TTL is the type's default, which ParseRow then fills in again; a TTL that
    // differs is stored as it is.
    if (record.ttl != DefaultTtl(record.type)) row.ttl = record.ttl;
    return row;
}

// Reads a TXT text in one of two forms, chosen by its first byte. With a quote in front it is a
// list of quoted strings with blanks between them and backslash escapes inside; otherwise it is
// raw, each byte stands for itself and the text is cut by length.
std::optional<std::vector<std::string>> TxtStrings(std::string_view text, std::string& problem) {
    std::vector<std::string> strings;
    if (text.empty() || text.front() != '"') {
        // RFC 1035 section 3.3.14: one string per 255 bytes, the last shorter.
        do {
            // 600 bytes give strings of 255, 255 and 90. The loop body runs before its test, so an
            // empty text gives one empty string, not an empty list.
            strings.emplace_back(text.substr(0, kMaxCharacterString));
            // The minimum is needed for the last piece, as remove_prefix must not go beyond the
            // end.
            text.remove_prefix(std::min(text.size(), kMaxCharacterString));
        } while (!text.empty());
        return strings;
    }
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        // Blanks after the last string are allowed. The first round cannot stop here, because the
        // text starts with a quote.
        if (at == text.size()) break;
        if (text[at] != '"') {
            problem = "The text has " + Quoted(text.substr(at)) + " outside the quotes";
            return std::nullopt;
        }
        std::string string;
        // Starts behind the opening quote. The loop ends normally only at an unescaped quote, with
        // `at` still on it; reaching the end of the text first is an error.
        for (++at;; ++at) {
            if (at >= text.size()) {
                problem = "The text has a quote that is not closed";
                return std::nullopt;
            }
            const char c = text[at];
            if (c == '"') break;
            if (c != '\\') {
                string += c;
                continue;
            }
            // Moves on to the escaped byte. An escaped quote is thus taken as data and does not
            // end the string.
            if (++at == text.size()) {
                problem = "The text ends in a backslash";
                return std::nullopt;
            }
            if (text[at] < '0' || text[at] > '9') {
                string += text[at];  // \X is X itself (RFC 1035 section 5.1)
                continue;
            }
            // Three digits must remain, and they may not exceed 255, the largest byte. For "\065"
            // `at` is on the 0, the value is 65 and the byte is 'A'.
            const auto value =
                at + 3 <= text.size() ? ParseNumber(text.substr(at, 3), 255) : std::nullopt;
            if (!value) {
                // Starts one byte back so that the message shows the backslash as well.
                problem = "The text has an escape " + Quoted(text.substr(at - 1, 4)) +
                          " that is not \\ and three digits from 000 to 255";
                return std::nullopt;
            }
            string += static_cast<char>(*value);
            // Skips two of the three digits; the loop's own step passes the third.
            at += 2;
        }
        ++at;  // the closing quote
        // Two strings with nothing between them, as in "a""b", are refused rather than joined.
        if (at < text.size() && text[at] != ' ' && text[at] != '\t') {
            problem = "The text has no blank after a closing quote";
            return std::nullopt;
        }
        // Measured after the escapes are resolved, since that is what goes on the wire: "\065"
        // counts as one byte.
        if (string.size() > kMaxCharacterString) {
            problem = "A quoted string of the text is " + std::to_string(string.size()) +
                      " bytes long, more than 255";
            return std::nullopt;
        }
        strings.push_back(std::move(string));
    }
    return strings;
}

// The reverse of TxtStrings, for strings of at most 255 bytes. It prefers the raw text and uses
// the quoted form when the raw one would read back as other strings or holds bytes outside
// printable ASCII.
std::string TxtText(const std::vector<std::string>& strings) {
    std::string raw;
    bool printable = true;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const bool last = i + 1 == strings.size();
        // The raw form splits at every 255 bytes only, and only its last string is shorter.
        if (last ? (strings[i].empty() && i > 0) : strings[i].size() != kMaxCharacterString) {
            printable = false;
        }
        for (const char c : strings[i]) printable = printable && c >= 0x20 && c < 0x7F;
        raw += strings[i];
    }
    // A raw text that starts with a quote would be taken for the quoted form, so it is quoted as
    // well.
    if (printable && (raw.empty() || raw.front() != '"')) return raw;
    std::string quoted;
    for (const auto& string : strings) {
        if (!quoted.empty()) quoted += ' ';
        // The result is plain ASCII, so its characters and bytes are equally many when the columns
        // are measured.
        quoted += QuoteCharacterString(
            {reinterpret_cast<const std::uint8_t*>(string.data()), string.size()});
    }
    return quoted;
}

// Splits a text over IP and Additional; ParseOwnRecord joins them again. The second part is none,
// not empty, when the first column holds it all. None as a whole means that the text does not fit.
std::optional<std::pair<std::string, std::optional<std::string>>> SplitTxtText(
    std::string_view text) {
    if (CharacterCount(text) > kMaxTxtText) return std::nullopt;
    // The first 255 characters in IP, never splitting one.
    std::size_t characters = 0;
    std::size_t cut = 0;
    for (; cut < text.size(); ++cut) {
        // A byte of the form 10xxxxxx continues a UTF-8 character and is passed over without
        // counting. The break thus falls on the first byte of the character after the last one
        // that fits: 300 ASCII letters are cut at 255, leaving 45.
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
        if (characters == kMaxColumnCharacters) break;
        ++characters;
    }
    if (cut == text.size()) return std::pair(std::string(text), std::nullopt);
    const std::string_view rest = text.substr(cut);
    if (CharacterCount(rest) > kMaxColumnCharacters) return std::nullopt;
    return std::pair(std::string(text.substr(0, cut)), std::optional<std::string>(rest));
}

std::optional<std::string> CheckHostName(std::string_view what, std::string_view text) {
    std::string problem;
    // Trimmed at both ends, as ParseOwnRecord trims a target before it reads it.
    if (Name::FromDotted(TrimSpaces(text), problem)) return std::nullopt;
    return std::string(what) + ": " + problem;
}

std::optional<std::string> CheckIpv4(std::string_view text) {
    if (responder::ParseStoredAddress(text)) return std::nullopt;
    return "The address " + Quoted(text) +
           " is not an IPv4 address (four numbers from 0 to 255 joined by dots)";
}

std::optional<std::string> CheckIpv6(std::string_view text) {
    if (ParseIpv6(text)) return std::nullopt;
    return "The IPv6 address " + Quoted(text) + " is not valid";
}

std::optional<std::string> CheckTxtText(std::string_view text) {
    std::string problem;
    // Two separate rules: the quotes and escapes must read well, and the text as typed, escapes
    // included, must fit the two columns. A raw text can fail only the second.
    if (!TxtStrings(text, problem)) return problem;
    if (!SplitTxtText(text)) {
        return "The text is " + std::to_string(CharacterCount(text)) +
               " characters long; a row holds 510";
    }
    return std::nullopt;
}

std::optional<std::string> CheckSrvFields(std::string_view text) {
    std::string problem;
    if (ParseSrvFields(text, problem)) return std::nullopt;
    return problem;
}

std::optional<std::string> CheckCaaFields(std::string_view text) {
    std::string problem;
    if (ParseCaaFields(text, problem)) return std::nullopt;
    return problem;
}

std::optional<std::string> CheckCaaValue(std::string_view text) {
    // Length is the one limit on the value here; which characters it holds is not checked.
    if (CharacterCount(text) > kMaxColumnCharacters) {
        return "The CAA value is " + std::to_string(CharacterCount(text)) +
               " characters long; the column holds 255";
    }
    return std::nullopt;
}

std::optional<std::string> CheckTtl(std::string_view text) {
    const std::string_view trimmed = TrimSpaces(text);
    // ParseNumber takes digits only, so a sign, a fraction or a unit such as "1h" is refused. The
    // limit is the same as in RowTtl.
    if (ParseNumber(trimmed, kMaxTtl)) return std::nullopt;
    return "The TTL " + Quoted(trimmed) + " is not a whole number of seconds from 0 to 2147483647";
}

// Counts UTF-8 characters by leaving out continuation bytes, whose top two bits are 10. The bytes
// C3 A9, one accented letter, count once: C3 has the top bits 11 and A9 has 10.
std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace corvane::records
