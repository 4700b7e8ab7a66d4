/*
 * Writes resource records as master-file text and answers small questions about record types.
 * PresentRecord joins the owner, TTL and type name with PresentRdata, which first lets
 * PresentKnown decode the fields and falls back to hexadecimal when that gives nothing.
 * PresentKnown reads through a FieldReader, whose position and failure flag are shared by all
 * reads of one RDATA, so fields must be read in wire order. Malformed data is therefore never an
 * error for the caller, just a different form of text.
 */
#include "records/record.h"

#include <arpa/inet.h>

#include <array>

namespace corvane::records {

namespace {

// Writes a backslash and exactly three digits, with leading zeros, so a digit that follows in the
// text is not taken as part of the escape: byte 7 gives "\007".
void AppendDecimalByte(std::string& out, std::uint8_t c) {
    out += '\\';
    out += static_cast<char>('0' + c / 100);
    out += static_cast<char>('0' + c / 10 % 10);
    out += static_cast<char>('0' + c % 10);
}

// Each type's fields, read from the RDATA; none when it does not read as that type, so that the
// caller falls back to the generic form.
class FieldReader {
public:
    // Keeps a view of the RDATA, not a copy, so the bytes must outlive the reader. The first
    // failed read clears ok_ for good: later reads then give nothing, and a caller may read
    // several fields and test once at the end.
    explicit FieldReader(std::span<const std::uint8_t> rdata) : rdata_(rdata) {}

    // Reads an uncompressed name and returns its absolute presentation form. At the end of the
    // data the subspan is empty and ReadWire refuses it.
    std::optional<std::string> name() {
        std::size_t size = 0;
        if (!ok_) return std::nullopt;
        const auto name = Name::ReadWire(rdata_.subspan(at_), size);
        if (!name) {
            ok_ = false;
            return std::nullopt;
        }
        at_ += size;
        return name->presentation();
    }
    // Reads a big-endian number of up to 4 bytes, the width of the result: the bytes 1 and 2 give
    // 1 * 256 + 2 = 258.
    std::optional<std::uint32_t> number(std::size_t bytes) {
        // at_ never passes the size, so the subtraction cannot wrap; at_ + bytes is not formed
        // before it is known to fit.
        if (!ok_ || rdata_.size() - at_ < bytes) {
            ok_ = false;
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | rdata_[at_ + i];
        at_ += bytes;
        return value;
    }
    // An empty span is also the valid result for n = 0, so callers tell failure by ok(), not by
    // the span.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!ok_ || rdata_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        const auto out = rdata_.subspan(at_, n);
        at_ += n;
        return out;
    }
    std::span<const std::uint8_t> rest() { return bytes(rdata_.size() - at_); }
    // False after a failure even when at_ is at the end, so one test covers both a bad field and
    // leftover bytes.
    [[nodiscard]] bool atEnd() const { return ok_ && at_ == rdata_.size(); }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::span<const std::uint8_t> rdata_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::string Decimal(std::uint32_t value) { return std::to_string(value); }

// Decodes the RDATA by its type. Each case insists that the data is used up exactly, because text
// made from part of it would hide the remaining bytes; the caller's hexadecimal form shows them.
std::optional<std::string> PresentKnown(std::uint16_t type, std::span<const std::uint8_t> rdata) {
    FieldReader in(rdata);
    std::string text;
    switch (type) {
        case rrtype::kA: {
            if (rdata.size() != 4) return std::nullopt;
            text = Decimal(rdata[0]) + '.' + Decimal(rdata[1]) + '.' + Decimal(rdata[2]) + '.' +
                   Decimal(rdata[3]);
            return text;
        }
        case rrtype::kAaaa: {
            if (rdata.size() != 16) return std::nullopt;
            std::array<char, INET6_ADDRSTRLEN> buffer{};
            if (!inet_ntop(AF_INET6, rdata.data(), buffer.data(), buffer.size())) {
                return std::nullopt;
            }
            return std::string(buffer.data());
        }
        case rrtype::kNs:
        case rrtype::kCname:
        case rrtype::kPtr: {
            auto name = in.name();
            if (!name || !in.atEnd()) return std::nullopt;
            return name;
        }
        case rrtype::kMx: {
            const auto preference = in.number(2);
            const auto name = in.name();
            if (!preference || !name || !in.atEnd()) return std::nullopt;
            return Decimal(*preference) + ' ' + *name;
        }
        case rrtype::kSrv: {
            const auto priority = in.number(2);
            const auto weight = in.number(2);
            const auto port = in.number(2);
            const auto target = in.name();
            // A target proves the three numbers too: had one of them failed, name() would have
            // given none.
            if (!target || !in.atEnd()) return std::nullopt;
            return Decimal(*priority) + ' ' + Decimal(*weight) + ' ' + Decimal(*port) + ' ' +
                   *target;
        }
        case rrtype::kTxt: {
            // RFC 1035 section 3.3.14: one or more character strings.
            if (rdata.empty()) return std::nullopt;
            // atEnd() stays false after a failed read, so the ok() test inside is what ends the
            // loop on a truncated string.
            while (!in.atEnd()) {
                const auto length = in.number(1);
                const auto string = in.bytes(length.value_or(0));
                if (!in.ok()) return std::nullopt;
                // Even an empty string is written as two quotes, so text is empty only before the
                // first one.
                if (!text.empty()) text += ' ';
                text += QuoteCharacterString(string);
            }
            return text;
        }
        case rrtype::kCaa: {
            // RFC 8659 section 4.1: flags, tag length, tag, value.
            const auto flags = in.number(1);
            const auto tagLength = in.number(1);
            const auto tag = in.bytes(tagLength.value_or(0));
            // The value has no length byte of its own and takes everything after the tag; it may
            // be empty, the tag may not.
            const auto value = in.rest();
            if (!in.ok() || tag.empty()) return std::nullopt;
            // The tag is printed without quotes or escapes, so a blank or quote in it would change
            // how the line reads.
            for (const std::uint8_t c : tag) {
                const bool alphanumeric =
                    (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (!alphanumeric) return std::nullopt;
            }
            return Decimal(*flags) + ' ' + std::string(tag.begin(), tag.end()) + ' ' +
                   QuoteCharacterString(value);
        }
        case rrtype::kSoa: {
            const auto primary = in.name();
            const auto mailbox = in.name();
            if (!primary || !mailbox) return std::nullopt;
            text = *primary + ' ' + *mailbox;
            // The five 32-bit numbers that follow the two names: serial, refresh, retry, expire
            // and minimum.
            for (int i = 0; i < 5; ++i) {
                const auto value = in.number(4);
                if (!value) return std::nullopt;
                text += ' ' + Decimal(*value);
            }
            if (!in.atEnd()) return std::nullopt;
            return text;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool ResourceRecord::sameAs(const ResourceRecord& other) const {
    // RDATA is compared byte by byte, so names inside it that differ in letter case make the
    // records differ, unlike the owner. compressibleName is not compared.
    return type == other.type && ttl == other.ttl && rdata == other.rdata &&
           owner.equals(other.owner);
}

std::optional<std::size_t> CompressibleNameOffset(std::uint16_t type) {
    switch (type) {
        case rrtype::kNs:
        case rrtype::kCname:
        case rrtype::kPtr:
            return 0;
        case rrtype::kMx:
            // The name follows the two bytes of the preference.
            return 2;
        default:
            return std::nullopt;
    }
}

std::string TypeName(std::uint16_t type) {
    switch (type) {
        case rrtype::kA:
            return "A";
        case rrtype::kNs:
            return "NS";
        case rrtype::kCname:
            return "CNAME";
        case rrtype::kSoa:
            return "SOA";
        case rrtype::kPtr:
            return "PTR";
        case rrtype::kMx:
            return "MX";
        case rrtype::kTxt:
            return "TXT";
        case rrtype::kAaaa:
            return "AAAA";
        case rrtype::kSrv:
            return "SRV";
        case rrtype::kCaa:
            return "CAA";
        // Types a zone file often holds that rows do not, named so in messages.
        case 13:
            return "HINFO";
        case 29:
            return "LOC";
        case 35:
            return "NAPTR";
        case 39:
            return "DNAME";
        case 43:
            return "DS";
        case 44:
            return "SSHFP";
        case 46:
            return "RRSIG";
        case 47:
            return "NSEC";
        case 48:
            return "DNSKEY";
        case 52:
            return "TLSA";
        case 64:
            return "SVCB";
        case 65:
            return "HTTPS";
        case 99:
            return "SPF";
        default:
            return "TYPE" + std::to_string(type);
    }
}

std::string PresentRdata(std::uint16_t type, std::span<const std::uint8_t> rdata) {
    // Text from PresentKnown wins whenever it reads the data; the rest builds the generic form.
    // Two bytes 10 and 255 become "\# 2 0AFF", and empty RDATA "\# 0" with no blank after it.
    if (auto known = PresentKnown(type, rdata)) return *known;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "\\# " + std::to_string(rdata.size());
    if (!rdata.empty()) text += ' ';
    for (const std::uint8_t byte : rdata) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::string PresentRecord(const ResourceRecord& record, const Name& origin) {
    // The owner is shortened relative to the origin, but names in the RDATA stay absolute with
    // their final dot, so they read the same under any origin.
    return record.owner.presentationRelativeTo(origin) + '\t' + std::to_string(record.ttl) +
           "\tIN\t" + TypeName(record.type) + '\t' + PresentRdata(record.type, record.rdata);
}

std::string QuoteCharacterString(std::span<const std::uint8_t> text) {
    std::string out = "\"";
    for (const std::uint8_t c : text) {
        // A space stays as it is here, unlike in a label, since the quotes keep the string
        // together.
        if (c < 0x20 || c >= 0x7F) {
            AppendDecimalByte(out, c);
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace corvane::records
