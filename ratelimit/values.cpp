/*
 * Reads a bounded decimal count from text, refusing it whole rather than clamping or taking a
 * part.
 */
#include "ratelimit/values.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::ratelimit {

std::optional<std::uint32_t> ParseWholeNumber(std::string_view text, std::uint32_t max) {
    // from_chars would take a leading minus sign; digits alone are a count.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!digits) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    // Parsing in 64 bits lets 4294967296 be compared with `max` instead of overflowing; longer
    // numbers set `failure`.
    if (failure != std::errc() || stop != end || value > max) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace corvane::ratelimit
