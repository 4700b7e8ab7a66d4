// The wire form of a mail exchanger's name, compressed against the question name (RFC 1035
// sections 3.1, 3.3.9 and 4.1.4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "responder/query.h"

namespace corvane::responder {

// Where the question name stands in every reply: right after the header.
inline constexpr std::size_t kQuestionOffset = kHeaderSize;
// A compression pointer holds a 14-bit offset; the top two bits of its first byte mark it.
inline constexpr std::size_t kMaxPointerOffset = 0x3FFF;
inline constexpr std::uint16_t kPointerMark = 0xC000;

struct EncodedName {
    std::array<std::uint8_t, kMaxNameLength> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> wire() const { return {bytes.data(), size}; }
};

// Writes `exchanger` (dotted text) as labels, then one terminator: a pointer to the longest run
// of whole trailing labels it shares with `question` (compared exactly, letter case counting,
// the earliest such run of the question: its longest suffix), or a zero byte when they share
// none. A name equal to the question is the pointer alone.
//
// Works on the question's received labels, so a label holding a dot byte stays one label. One
// final dot of the exchanger is dropped. None when the exchanger cannot be written as a valid
// name: an empty label elsewhere (the empty name included), a label over 63 bytes, or a wire
// form over 255 bytes.
std::optional<EncodedName> EncodeExchangeName(const QuestionName& question,
                                              std::string_view exchanger);

// The uncompressed wire form of a dotted name as EncodeExchangeName reads it: one final dot
// dropped, none for an empty label elsewhere, a label over 63 bytes or a name over 255 bytes.
std::optional<EncodedName> NameFromText(std::string_view dotted);

// `name` (uncompressed wire form) written as EncodeExchangeName writes the same name: its labels
// up to the longest run of whole trailing labels it shares exactly with `question`, then a
// pointer to where that run stands in the question, or all of it when they share none.
EncodedName CompressAgainstQuestion(const QuestionName& question,
                                    std::span<const std::uint8_t> name);

}  // namespace corvane::responder
