#include "responder/address.h"

namespace corvane::responder {

std::optional<std::array<std::uint8_t, 4>> ParseStoredAddress(std::string_view text) {
    // One pass: blanks, a number, blanks, then "." between the four parts and the end after them.
    std::array<std::uint8_t, 4> address{};
    const std::size_t end = text.size();
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < end && text[i] == ' ') ++i;
    };
    for (std::size_t part = 0;; ++part) {
        skipBlanks();
        const std::size_t digitsStart = i;
        unsigned value = 0;
        for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (value > 255) return std::nullopt;
        }
        if (i == digitsStart) return std::nullopt;
        skipBlanks();
        address[part] = static_cast<std::uint8_t>(value);
        if (part + 1 == address.size()) {
            if (i != end) return std::nullopt;
            return address;
        }
        if (i == end || text[i] != '.') return std::nullopt;
        ++i;
    }
}

}  // namespace corvane::responder
