// Zone data looked up as stored texts, one query at a time: the form in which the tests' models
// of the store's rules (zones in memory, the SQL lookups on the file) answer. LookupZoneSet turns
// any of them into the typed zone data the responder answers from, parsing the texts per query
// as the zone index parses them once when it reads the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "responder/exchange_name.h"
#include "responder/reply.h"
#include "responder/zone_data.h"

namespace corvane::testing {

using responder::Lookup;

// What the zone's apex records (SOA and NS) are made from.
struct ZoneApex {
    // The zone's first row, which names its name server: the name trimmed at both ends, the IP
    // text untrimmed. Empty when the zone has no rows.
    std::string nameServer;
    std::string nameServerIp;
    // Rises with every committed change to the zone's rows (RFC 1982 arithmetic).
    std::uint32_t serial = 0;
};

// A row of one of the types with records of their own (AAAA, CNAME, TXT, SRV, CAA, PTR, NS),
// as stored.
struct OwnRow {
    std::int64_t type = 0;
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> additional;
};

// Every name and key comparison ignores ASCII letter case and trailing spaces. A zone is the
// earliest-added zone whose name equals the key. Rows of the types with records of their own
// never answer an address or mail-exchanger query; every other row is an address row.
// Implementations never throw.
class ZoneLookup {
public:
    virtual ~ZoneLookup() = default;

    // Around each batch of queries: the lookups between them may read one committed state.
    virtual void BeginQueries() {}
    virtual void EndQueries() {}

    // Found when a zone of this key is served; Failed when it is listed but its records cannot
    // be read (its table is missing), so that no query type is answered from it.
    virtual Lookup ZoneExists(std::string_view zoneKey) = 0;

    // The IP text (untrimmed) of the row that answers an address query for `name` in the zone:
    // the earliest address row of that exact name, else the earliest address row named
    // "www." + key, else the zone's first address row. Missing when the zone has none.
    virtual Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                                 std::string& ipText) = 0;
    // The same, of the earliest address row of that exact name only.
    virtual Lookup LookupExactAddress(std::string_view zoneKey, std::string_view name,
                                      std::string& ipText) = 0;
    // Every row of the own types in the zone, in the order they were added (their names are
    // compared by the caller).
    virtual Lookup LookupOwnRows(std::string_view zoneKey, std::vector<OwnRow>& rows) = 0;

    // The zone's earliest mail-exchanger row (type 15): its name and preference (Additional),
    // both trimmed at both ends. Missing when the zone has none.
    virtual Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                       std::string& preference) = 0;

    // The zone's serial and its first address row. Missing when the zone has none: the serial
    // is set all the same.
    virtual Lookup LookupApex(std::string_view zoneKey, ZoneApex& apex) = 0;
};

// The typed zone data of a ZoneLookup. Zones found are kept until the next BeginBatch.
class LookupZoneSet final : public responder::ZoneSet, public responder::ZoneSource {
public:
    explicit LookupZoneSet(ZoneLookup& lookups);
    ~LookupZoneSet() override;
    LookupZoneSet(const LookupZoneSet&) = delete;
    LookupZoneSet& operator=(const LookupZoneSet&) = delete;

    const responder::ZoneSet& BeginBatch() override;
    void EndBatch() override;

    responder::Lookup FindZone(std::string_view name, const responder::Zone*& zone) const override;
    // Every suffix of a name is asked for: the models know of no limit.
    [[nodiscard]] std::size_t maxZoneLabels() const override { return responder::kMaxLabels; }

    class TextZone;

private:
    ZoneLookup& lookups_;
    mutable std::vector<std::unique_ptr<TextZone>> found_;
};

}  // namespace corvane::testing

namespace corvane::testing {

// The responder's reply to `query` from `zones`, read per query as LookupZoneSet reads them.
std::size_t BuildReply(std::span<const std::uint8_t> query, ZoneLookup& zones,
                       std::span<std::uint8_t> out,
                       responder::Transport transport = responder::Transport::Udp);

}  // namespace corvane::testing
