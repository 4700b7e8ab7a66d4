#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::responder {

// Reads a stored mail-exchanger preference: a decimal number, a fraction allowed and rounded
// down ("10.9" is 10), that must lie in 0 to 65535. Anything else is none.
std::optional<std::uint16_t> ParseStoredPreference(std::string_view text);

}  // namespace corvane::responder
