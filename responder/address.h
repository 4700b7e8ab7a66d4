#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::responder {

// Reads a stored IPv4 address: four whole decimal numbers from 0 to 255 joined by ".", blanks
// around each number ignored (stored texts may carry a fixed-width fill). Anything else is none.
std::optional<std::array<std::uint8_t, 4>> ParseStoredAddress(std::string_view text);

}  // namespace corvane::responder
