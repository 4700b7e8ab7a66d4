#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

using Bytes = std::vector<std::uint8_t>;

// Bytes from hexadecimal pairs; blanks and "|" between them are ignored ("A5 3C | 85 00").
Bytes FromHex(std::string_view hex);
// Hexadecimal pairs separated by blanks, for readable failure messages.
std::string ToHex(const Bytes& bytes);
// The bytes of a text, for labels in expected data.
Bytes FromText(std::string_view text);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace corvane::testing
