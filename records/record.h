// Resource records as the zone data holds them: owner, type, TTL and RDATA in uncompressed wire
// form, with their master-file presentation (RFC 1035 sections 3.2 and 5.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/name.h"

namespace corvane::records {

namespace rrtype {
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kNs = 2;
inline constexpr std::uint16_t kCname = 5;
inline constexpr std::uint16_t kSoa = 6;
inline constexpr std::uint16_t kPtr = 12;
inline constexpr std::uint16_t kMx = 15;
inline constexpr std::uint16_t kTxt = 16;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kSrv = 33;
inline constexpr std::uint16_t kCaa = 257;
}  // namespace rrtype

// The largest TTL a record may have (RFC 2181 section 8).
inline constexpr std::uint32_t kMaxTtl = 0x7FFFFFFF;

struct ResourceRecord {
    Name owner;
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata;
    // Where a name that a reply may compress starts in the RDATA (RFC 1035 section 4.1.4 allows
    // it for NS, CNAME, PTR and MX, RFC 3597 section 4 for no later type); it runs to the end.
    std::optional<std::size_t> compressibleName;

    // Same owner (letter case ignored), type, TTL and RDATA bytes.
    [[nodiscard]] bool sameAs(const ResourceRecord& other) const;
};

// Where the name a reply may compress starts in RDATA of the type: 0 for NS, CNAME and PTR, 2
// for MX, none for every other type.
std::optional<std::size_t> CompressibleNameOffset(std::uint16_t type);

// The type's mnemonic as master files write it, or "TYPEnnn" (RFC 3597 section 5) for a type
// this server neither knows nor names.
std::string TypeName(std::uint16_t type);

// The RDATA as master files and dig write it: for the types this server knows, their fields
// (names absolute, character strings quoted, RFC 1035 section 5.1); for any other type, or RDATA
// that does not read as its type, the generic form "\# length hex" (RFC 3597 section 5).
std::string PresentRdata(std::uint16_t type, std::span<const std::uint8_t> rdata);

// One record a line: owner, TTL, class, type, RDATA; the owner relative to `origin`.
std::string PresentRecord(const ResourceRecord& record, const Name& origin);

// A character string in quotes, as master files write it: '"' and '\' with a backslash before
// them, every byte outside printable ASCII as "\DDD".
std::string QuoteCharacterString(std::span<const std::uint8_t> text);

}  // namespace corvane::records
