// What the responder answers from: one consistent state of the served zones, asked once per query
// for the zone (a handle), then for typed values ready to write. Nothing here parses text or
// allocates per query. The zone index implements it over the zone database; tests build it in
// memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::responder {

enum class Lookup {
    Found,
    Missing,  // nothing matched; the caller's fallback applies
    Failed,   // the zone data could not be read; the query gets SERVFAIL
};

using Ipv4Address = std::array<std::uint8_t, 4>;

// A domain name in uncompressed wire form: each label's length byte and bytes, then the zero
// byte; letters as stored.
using WireName = std::span<const std::uint8_t>;

// Marks record data without a name that may be compressed.
inline constexpr std::uint16_t kNoCompressibleName = 0xFFFF;

// One record's data, ready to write.
struct RecordData {
    std::span<const std::uint8_t> rdata;  // uncompressed wire form
    // Where a domain name that may be compressed starts in `rdata` (it then runs to its end):
    // the types of RFC 1035 (NS, CNAME, PTR, MX), RFC 3597 section 4. kNoCompressibleName for the
    // others.
    std::uint16_t compressibleNameAt = kNoCompressibleName;
};

// The records of one type at one name.
struct RecordSet {
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    // False when one of the set's rows could not be read: the name and type get SERVFAIL.
    bool readable = true;
    std::span<const RecordData> records;
};

// The address answer of an address-type row, or of the zone's fallback.
struct AddressAnswer {
    Ipv4Address address{};
    std::uint32_t ttl = 0;
};

// What a zone holds at one name.
struct NameData {
    // The earliest row of this exact name of an address-answering type: Found with its address,
    // Failed when its address cannot be read, Missing when the name has none.
    Lookup address = Lookup::Missing;
    AddressAnswer addressAnswer;
    // The name's records of the other types, sorted by type; empty for most names.
    std::span<const RecordSet> sets;
    // NS records at a name below the zone's apex: a zone cut, answered with a referral.
    bool delegation = false;

    [[nodiscard]] const RecordSet* Find(std::uint16_t type) const {
        for (const RecordSet& set : sets) {
            if (set.type == type) return &set;
        }
        return nullptr;
    }
};

struct MailExchangerAnswer {
    std::uint16_t preference = 0;
    WireName exchange;
    std::uint32_t ttl = 0;
};

// What the apex records (SOA and NS) are made from: the zone's first row names its name server.
struct ApexData {
    // False for a zone without rows: its name server is "ns1." under the zone, without glue.
    bool hasRows = false;
    WireName nameServer;
    // The first row's address, the name server's glue when it lies in the zone: Failed when it
    // cannot be read.
    Lookup glue = Lookup::Missing;
    Ipv4Address glueAddress{};
    // Rises with every committed change to the zone's rows (RFC 1982 arithmetic).
    std::uint32_t serial = 0;
};

// One served zone. Names are given as dotted text as received; the zone compares them ignoring
// ASCII letter case and trailing spaces.
class Zone {
public:
    virtual ~Zone() = default;

    // False when the zone is listed but its records cannot be read (its table is missing or
    // damaged): every query in it gets SERVFAIL.
    [[nodiscard]] virtual bool readable() const = 0;
    // The number of labels of the zone's name.
    [[nodiscard]] virtual std::size_t labelCount() const = 0;

    // What the zone holds at `name`; null when no row has that exact name.
    [[nodiscard]] virtual const NameData* Find(std::string_view name) const = 0;
    // Whether any name below the apex is a zone cut, so that a query must look for one.
    [[nodiscard]] virtual bool hasDelegations() const = 0;

    // The address of a name without an address row of its own: the "www." row under the zone,
    // else the zone's first row. Missing for a zone without rows (its answer is 0.0.0.0).
    [[nodiscard]] virtual Lookup FallbackAddress(AddressAnswer& answer) const = 0;
    // The zone's first mail exchanger. Missing when it has none ("mx1." under the zone then
    // answers).
    [[nodiscard]] virtual Lookup FirstMailExchanger(MailExchangerAnswer& answer) const = 0;
    // Failed when the apex records cannot be made (an unreadable first row).
    [[nodiscard]] virtual Lookup Apex(ApexData& apex) const = 0;
};

// One committed state of every served zone. Implementations never throw.
class ZoneSet {
public:
    virtual ~ZoneSet() = default;

    // The zone named `name` (dotted, as received), the earliest listed of that name: Found with
    // the zone, Missing when none is listed, Failed when the zone list cannot be read.
    virtual Lookup FindZone(std::string_view name, const Zone*& zone) const = 0;
    // The most labels any served zone's name has: longer names need not be looked up.
    [[nodiscard]] virtual std::size_t maxZoneLabels() const = 0;
};

// Where a service gets its zones: a state for each batch of queries, which sees every change
// the source has taken in before the batch began. Between BeginBatch and EndBatch the state
// stays valid and unchanged.
class ZoneSource {
public:
    virtual ~ZoneSource() = default;
    virtual const ZoneSet& BeginBatch() = 0;
    virtual void EndBatch() {}
};

}  // namespace corvane::responder
