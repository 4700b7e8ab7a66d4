/*
 * Reads addresses and prefixes from text, cuts them to a length, compares them and writes them
 * back. List parsing splits at commas and hands each trimmed item to Prefix::Parse, which leaves
 * the address half to inet_pton and builds its result through Prefix::Of. That step clears the
 * host bits, and Contains relies on it, masking only the client's byte. Malformed text comes back
 * as an empty optional, and the list parser adds a reason.
 */
#include "ratelimit/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace corvane::ratelimit {

namespace {

// RFC 4291 section 2.5.5.2: ten zero bytes, two 0xFF bytes, then the IPv4 address.
constexpr std::array<std::uint8_t, 12> kMappedV4Start = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

IpAddress IpAddress::V4(std::array<std::uint8_t, 4> bytes) {
    IpAddress address;
    // The other twelve bytes stay zero, which the defaulted equality needs since it compares all
    // sixteen.
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    return address;
}

IpAddress IpAddress::V6(std::array<std::uint8_t, 16> bytes) {
    if (std::equal(kMappedV4Start.begin(), kMappedV4Start.end(), bytes.begin())) {
        return V4({bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    IpAddress address;
    address.bytes_ = bytes;
    address.family_ = Family::V6;
    return address;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    // inet_pton needs a terminated string; no address text is longer than this.
    char buffer[INET6_ADDRSTRLEN + 1] = {};
    // A text as long as the buffer would overwrite the last zero, which terminates the string.
    if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, buffer, v4.data()) == 1) return V4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, buffer, v6.data()) == 1) return V6(v6);
    return std::nullopt;
}

IpAddress IpAddress::Masked(unsigned length) const {
    IpAddress masked = *this;
    const std::size_t size = bytes().size();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned bitsBefore = static_cast<unsigned>(i) * 8;
        // For length 20, bytes 0 and 1 stay whole, byte 2 keeps 4 bits (0xFF00 >> 4 ends in 0xF0)
        // and byte 3 is cleared.
        if (length >= bitsBefore + 8) continue;
        const unsigned keep = length > bitsBefore ? length - bitsBefore : 0;
        masked.bytes_[i] &= static_cast<std::uint8_t>(0xFF00u >> keep);
    }
    return masked;
}

std::string IpAddress::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family_ == Family::V4 ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    return text;
}

Prefix Prefix::Of(const IpAddress& address, unsigned length) {
    // Bounded before the narrowing to eight bits, where 300 would turn into 44.
    const unsigned bounded = std::min(length, address.bitLength());
    return {address.Masked(bounded), static_cast<std::uint8_t>(bounded)};
}

std::optional<Prefix> Prefix::Parse(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = IpAddress::Parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    if (slash == std::string_view::npos) return Of(*address, address->bitLength());
    const std::string_view lengthText = text.substr(slash + 1);
    unsigned length = 0;
    const char* end = lengthText.data() + lengthText.size();
    const auto [stop, failure] = std::from_chars(lengthText.data(), end, length);
    // from_chars stops at the first non-digit, so "24x" is caught by `stop`. A mapped IPv6 address
    // is already IPv4 here, so its length is held to 32.
    if (lengthText.empty() || failure != std::errc() || stop != end ||
        length > address->bitLength()) {
        return std::nullopt;
    }
    return Of(*address, length);
}

bool Prefix::Contains(const IpAddress& client) const {
    if (client.family() != address.family()) return false;
    // Whole bytes first, then the bits of the byte the prefix ends in.
    const auto mine = address.bytes();
    const auto theirs = client.bytes();
    const std::size_t whole = length / 8u;
    if (!std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(whole),
                    theirs.begin())) {
        return false;
    }
    const unsigned rest = length % 8u;
    // A full-length prefix must return here, as `whole` is then one past the last byte.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> rest);
    return (theirs[whole] & mask) == mine[whole];
}

std::string Prefix::ToString() const { return address.ToString() + '/' + std::to_string(length); }

std::optional<std::vector<Prefix>> ParsePrefixList(std::string_view text, std::string& error) {
    std::vector<Prefix> prefixes;
    if (TrimBlanks(text).empty()) return prefixes;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        // Without a further comma the count is huge, and substr cuts it to the rest of the text.
        const std::string_view item = TrimBlanks(text.substr(start, comma - start));
        const auto prefix = Prefix::Parse(item);
        if (!prefix) {
            error = "'" + std::string(item) +
                    "' is not an address or an address/length prefix (IPv4 or IPv6)";
            return std::nullopt;
        }
        prefixes.push_back(*prefix);
        if (comma == std::string_view::npos) return prefixes;
        // After a trailing comma the next item is empty, so the whole list is rejected.
        start = comma + 1;
    }
}

std::string FormatPrefixList(const std::vector<Prefix>& prefixes) {
    std::string text;
    for (const Prefix& prefix : prefixes) {
        if (!text.empty()) text += ',';
        text += prefix.ToString();
    }
    return text;
}

}  // namespace corvane::ratelimit
