// A decoded DNS reply, for checking what the server wrote section by section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace corvane::testing {

struct DecodedRecord {
    std::string owner;  // dotted, lower case kept as sent, compression resolved
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;
    std::uint32_t ttl = 0;
    Bytes data;
    // For NS, CNAME, PTR, MX and SOA: the names in the data, compression resolved (MX: the
    // exchanger; SOA: MNAME then RNAME).
    std::vector<std::string> names;
};

struct DecodedOpt {
    std::uint16_t payloadSize = 0;
    std::uint8_t extendedRcode = 0;
    std::uint8_t version = 0;
    std::uint16_t flags = 0;  // DO is 0x8000
    Bytes options;
};

struct DecodedMessage {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t counts[4] = {};  // QD, AN, NS, AR as in the header
    std::string questionName;
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
    std::vector<DecodedRecord> answer;
    std::vector<DecodedRecord> authority;
    std::vector<DecodedRecord> additional;  // without the OPT record
    std::optional<DecodedOpt> opt;

    [[nodiscard]] unsigned rcode() const { return flags & 0xFu; }
    // RCODE with the OPT record's upper bits (16 is BADVERS).
    [[nodiscard]] unsigned fullRcode() const {
        return rcode() | (opt ? unsigned{opt->extendedRcode} << 4 : 0u);
    }
    [[nodiscard]] bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

// Decodes a whole message; none when any part of it is malformed or bytes follow its records.
std::optional<DecodedMessage> Decode(const Bytes& message);

// The same query with an OPT record appended (ARCOUNT raised by one). `ttl` carries the
// extended RCODE, the version and the flags; `options` the option bytes as sent.
Bytes WithOpt(Bytes query, std::uint16_t payloadSize = 1232, std::uint32_t ttl = 0,
              const Bytes& options = {});

inline constexpr std::uint32_t kDnssecOkTtl = 0x8000;
inline std::uint32_t EdnsVersionTtl(std::uint8_t version) { return std::uint32_t{version} << 16; }

}  // namespace corvane::testing
