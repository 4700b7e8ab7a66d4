// Client addresses and the address prefixes that the rate limiter and the connection limit group
// clients by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ratelimit {

enum class Family : std::uint8_t { V4, V6 };

// An IPv4 or IPv6 address, its bytes in network order. An IPv4 address in IPv6's mapped form
// (::ffff:a.b.c.d), as a dual-stack socket reports it, is taken as the IPv4 address, so that a
// client is one client whichever socket its query came through.
class IpAddress {
public:
    IpAddress() = default;  // 0.0.0.0
    static IpAddress V4(std::array<std::uint8_t, 4> bytes);
    static IpAddress V6(std::array<std::uint8_t, 16> bytes);
    // Dotted IPv4 or any IPv6 text form; none for anything else (no names, no ports, no scopes).
    static std::optional<IpAddress> Parse(std::string_view text);

    [[nodiscard]] Family family() const { return family_; }
    // The address's 4 or 16 bytes.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return std::span(bytes_).first(family_ == Family::V4 ? 4 : 16);
    }
    // 32 or 128.
    [[nodiscard]] unsigned bitLength() const { return family_ == Family::V4 ? 32 : 128; }
    // The address with every bit after the first `length` cleared (a length beyond the address's
    // own is the whole address).
    [[nodiscard]] IpAddress Masked(unsigned length) const;
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
    Family family_ = Family::V4;
};

// The addresses whose first `length` bits are those of `address` (whose later bits are zero).
struct Prefix {
    IpAddress address;
    std::uint8_t length = 0;

    // Host bits given are cleared: 192.0.2.7/24 is 192.0.2.0/24.
    static Prefix Of(const IpAddress& address, unsigned length);
    // "ADDRESS/LENGTH", or an address alone for itself (/32, /128). None for anything else: a
    // length beyond the family's, blanks inside, a missing part.
    static std::optional<Prefix> Parse(std::string_view text);

    [[nodiscard]] bool Contains(const IpAddress& client) const;
    [[nodiscard]] std::string ToString() const;  // "192.0.2.0/24", "2001:db8::/56"

    friend bool operator==(const Prefix&, const Prefix&) = default;
};

// A comma-separated list of prefixes, blanks around each one ignored. The empty text (or blanks
// alone) is the empty list. On a bad item returns none and sets `error` to a one-line reason
// that quotes it.
std::optional<std::vector<Prefix>> ParsePrefixList(std::string_view text, std::string& error);
// The list as ParsePrefixList reads it back.
std::string FormatPrefixList(const std::vector<Prefix>& prefixes);

}  // namespace corvane::ratelimit
