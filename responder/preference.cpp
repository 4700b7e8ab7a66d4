#include "responder/preference.h"

namespace corvane::responder {

std::optional<std::uint16_t> ParseStoredPreference(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;

    bool fractionNonZero = false;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        fractionNonZero = fractionNonZero || c != '0';
    }
    unsigned long value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    // Rounding down takes any negative number that is not zero below 0.
    if (negative && (value != 0 || fractionNonZero)) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace corvane::responder
