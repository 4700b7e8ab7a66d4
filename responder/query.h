// Parsing of one received datagram into the header and the question that the reply needs
// (RFC 1035 section 4.1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "responder/wire.h"

namespace corvane::responder {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxNameLength = 255;  // wire form, terminating zero included
inline constexpr std::size_t kMaxLabelLength = 63;
inline constexpr std::size_t kMaxLabels = 127;      // 255 bytes hold at most 127 one-byte labels

namespace flags {
inline constexpr std::uint16_t kResponse = 0x8000;
inline constexpr std::uint16_t kAuthoritative = 0x0400;
inline constexpr std::uint16_t kTruncated = 0x0200;
inline constexpr std::uint16_t kRecursionDesired = 0x0100;
inline constexpr int kOpcodeShift = 11;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
}  // namespace flags

namespace rcode {
inline constexpr std::uint16_t kNoError = 0;
inline constexpr std::uint16_t kFormatError = 1;
inline constexpr std::uint16_t kServerFailure = 2;
inline constexpr std::uint16_t kNotImplemented = 4;
inline constexpr std::uint16_t kRefused = 5;
}  // namespace rcode

namespace rrtype {
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kNs = 2;
inline constexpr std::uint16_t kSoa = 6;
inline constexpr std::uint16_t kMx = 15;
inline constexpr std::uint16_t kIxfr = 251;
inline constexpr std::uint16_t kAxfr = 252;
inline constexpr std::uint16_t kAny = 255;
}  // namespace rrtype

namespace rrclass {
inline constexpr std::uint16_t kIn = 1;
inline constexpr std::uint16_t kAny = 255;
}  // namespace rrclass

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdcount = 0;
    std::uint16_t ancount = 0;
    std::uint16_t nscount = 0;
    std::uint16_t arcount = 0;

    [[nodiscard]] bool isResponse() const { return (flags & flags::kResponse) != 0; }
    [[nodiscard]] unsigned opcode() const { return (flags & flags::kOpcodeMask) >> flags::kOpcodeShift; }
    [[nodiscard]] bool recursionDesired() const { return (flags & flags::kRecursionDesired) != 0; }
};

// The question name as received: its labels in order, with their offsets, viewed in the datagram.
class QuestionName {
public:
    // The name's wire bytes: each label's length byte and bytes, then the terminating zero.
    [[nodiscard]] std::span<const std::uint8_t> wire() const { return wire_; }
    [[nodiscard]] std::size_t labelCount() const { return labelCount_; }
    // Label i's bytes, without its length byte.
    [[nodiscard]] std::string_view label(std::size_t i) const;
    // Offset of label i's length byte from the start of the name.
    [[nodiscard]] std::size_t labelOffset(std::size_t i) const { return offsets_[i]; }

    // Reads a name without compression at the reader's position into this one. Fails (false,
    // and the reader's error) on a length byte of 64 or more, which also covers compression
    // pointers, on a name longer than 255 bytes, and on a name cut short.
    bool Read(wire::Reader& reader);

private:
    std::span<const std::uint8_t> wire_;
    std::array<std::uint8_t, kMaxLabels> offsets_{};
    std::size_t labelCount_ = 0;
};

struct Question {
    QuestionName name;
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
};

struct ParsedQuery {
    Header header;
    Question question;
    // Bytes of the datagram after the question (the other sections, unparsed).
    std::span<const std::uint8_t> rest;
};

enum class ParseOutcome {
    Query,           // a question to answer
    Drop,            // no reply at all: too short to hold a header, or a response
    NotImplemented,  // an opcode other than QUERY
    FormatError,     // QDCOUNT not 1, or a question that is not well formed
};

// Reads the header and the one question of a datagram. `query` is filled as far as the outcome
// allows: the header for every outcome but Drop, the question only for Query.
ParseOutcome ParseQuery(std::span<const std::uint8_t> datagram, ParsedQuery& query);

// The name in dotted form: labels joined by "." without a trailing dot, letters as received, the
// empty text for the root. Written into `buffer`, which a name of 255 bytes always fits.
std::string_view DottedName(const QuestionName& name, std::array<char, kMaxNameLength>& buffer);

// The zone key of a name: its last two labels joined by "."; none for a name of fewer than two
// labels. A view into `dotted`, the DottedName of the same name.
std::optional<std::string_view> ZoneKey(const QuestionName& name, std::string_view dotted);

}  // namespace corvane::responder
