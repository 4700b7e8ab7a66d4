#include "responder/address.h"

namespace corvane::responder {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::uint8_t> ParseOctet(std::string_view part) {
    part = TrimBlanks(part);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseStoredAddress(std::string_view text) {
    std::array<std::uint8_t, 4> address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == address.size();
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto octet = ParseOctet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        address[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

}  // namespace corvane::responder
