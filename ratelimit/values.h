// The bounds of the limits' settings, and the reading of their numbers, shared by the settings
// table and the command line so that both take the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ratelimit {

inline constexpr std::uint32_t kMaxRate = 1'000'000;  // answers a second; also the largest burst
inline constexpr std::uint32_t kMaxSlip = 100;
// About 75 MiB of buckets per thread.
inline constexpr std::uint32_t kMaxTableSize = 1u << 20;
inline constexpr std::uint32_t kMaxConnectionsPerClient = 65535;

// A whole number in decimal digits alone (no sign, no blanks), from 0 to `max`; none otherwise.
std::optional<std::uint32_t> ParseWholeNumber(std::string_view text, std::uint32_t max);

}  // namespace corvane::ratelimit
