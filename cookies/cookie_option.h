// The COOKIE option of EDNS (RFC 7873 section 4): reading it from a query's OPT record and the
// option a reply carries back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::cookies {

// RFC 7873 section 4: option code 10; a client cookie of 8 bytes, alone or followed by a server
// cookie of 8 to 32.
inline constexpr std::uint16_t kCookieOptionCode = 10;
inline constexpr std::size_t kClientCookieSize = 8;
inline constexpr std::size_t kMinServerCookieSize = 8;
inline constexpr std::size_t kMaxServerCookieSize = 32;
// The server cookie this server makes (RFC 9018 section 4): version, reserved, timestamp, hash.
inline constexpr std::size_t kServerCookieSize = 16;

// RFC 7873 section 8: BADCOOKIE, extended RCODE 23: the header holds its low four bits, the OPT
// record the rest.
inline constexpr std::uint16_t kBadCookie = 23;
inline constexpr std::uint16_t kBadCookieHeaderRcode = kBadCookie & 0xF;
inline constexpr std::uint8_t kBadCookieExtendedRcode = kBadCookie >> 4;

using ClientCookie = std::array<std::uint8_t, kClientCookieSize>;

struct ReceivedCookie {
    enum class Status {
        Absent,      // no COOKIE option
        Malformed,   // a length other than 8 or 16 to 40: FORMERR (RFC 7873 section 5.2.2)
        ClientOnly,  // a client cookie alone
        WithServer,  // a client cookie and a server cookie of 8 to 32 bytes
    };
    Status status = Status::Absent;
    ClientCookie client{};
    std::span<const std::uint8_t> server;  // WithServer only: a view into the query
};

// Reads the first COOKIE option among an OPT record's options (EdnsQuery::options, which fill
// the record's data exactly; an option cut short ends the reading). Later COOKIE options are
// ignored, as other options are.
ReceivedCookie ReadCookie(std::span<const std::uint8_t> options);

// The whole COOKIE option of a reply: code, length, the client's cookie and this server's.
class ReplyCookie {
public:
    ReplyCookie() = default;
    ReplyCookie(const ClientCookie& client,
                std::span<const std::uint8_t, kServerCookieSize> server);

    // The option's bytes, for WriteOpt; empty for a reply without one.
    [[nodiscard]] std::span<const std::uint8_t> wire() const {
        return std::span(bytes_).first(size_);
    }
    [[nodiscard]] std::span<const std::uint8_t, kServerCookieSize> server() const {
        return std::span(bytes_).subspan<4 + kClientCookieSize, kServerCookieSize>();
    }

private:
    std::array<std::uint8_t, 4 + kClientCookieSize + kServerCookieSize> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace corvane::cookies
