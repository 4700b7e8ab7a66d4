// What the responder asks of the zone data. The store answers it from the database; tests and the
// fuzzer answer it from memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::responder {

enum class Lookup {
    Found,
    Missing,  // nothing matched; the caller's fallback applies
    Failed,   // the zone data could not be read; the query gets SERVFAIL
};

// What the zone's apex records (SOA and NS) are made from.
struct ZoneApex {
    // The zone's first row, which names its name server: the name trimmed at both ends, the IP
    // text untrimmed. Empty when the zone has no rows.
    std::string nameServer;
    std::string nameServerIp;
    // Rises with every committed change to the zone's rows (RFC 1982 arithmetic).
    std::uint32_t serial = 0;
};

// Every name and key comparison ignores ASCII letter case and trailing spaces. A zone is the
// earliest-added zone whose name equals the key. Implementations never throw.
class ZoneLookup {
public:
    virtual ~ZoneLookup() = default;

    // Called once after datagrams have been received and before any of them is answered, so that
    // every change committed before they arrived is seen.
    virtual void BeginQueries() {}

    // Found when a zone of this key is served; Failed when it is listed but its records cannot
    // be read (its table is missing), so that no query type is answered from it.
    virtual Lookup ZoneExists(std::string_view zoneKey) = 0;

    // The IP text (untrimmed) of the row that answers an address query for `name` in the zone:
    // the earliest row of that exact name (any type), else the earliest row named "www." + key,
    // else the zone's first row. Missing when the zone has no rows.
    virtual Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                                 std::string& ipText) = 0;

    // The zone's earliest mail-exchanger row (type 15): its name and preference (Additional),
    // both trimmed at both ends. Missing when the zone has none.
    virtual Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                       std::string& preference) = 0;

    // The zone's serial and its first row. Missing when the zone has no rows: the serial is set
    // all the same.
    virtual Lookup LookupApex(std::string_view zoneKey, ZoneApex& apex) = 0;
};

}  // namespace corvane::responder
