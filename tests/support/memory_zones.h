#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/zone_lookup.h"

namespace corvane::testing {

struct MemoryRow {
    int type = 1;
    std::string name;
    std::string ip;
    std::optional<std::string> additional;
};

struct MemoryZone {
    std::string name;
    std::vector<MemoryRow> rows;
    bool unreadable = false;  // its table is missing: every lookup in it fails, ZoneExists too
    std::uint32_t serial = 1;
};

// Zone data held in memory with the store's rules (case and trailing spaces ignored, earliest
// zone and row first), for testing the responder without a database.
class MemoryZones final : public ZoneLookup {
public:
    MemoryZones() = default;
    explicit MemoryZones(std::vector<MemoryZone> initial) : zones(std::move(initial)) {}

    Lookup ZoneExists(std::string_view zoneKey) override;
    Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                                    std::string& ipText) override;
    Lookup LookupExactAddress(std::string_view zoneKey, std::string_view name,
                              std::string& ipText) override;
    Lookup LookupOwnRows(std::string_view zoneKey, std::vector<OwnRow>& rows) override;
    Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                          std::string& preference) override;
    Lookup LookupApex(std::string_view zoneKey, ZoneApex& apex) override;

    std::vector<MemoryZone> zones;

private:
    const MemoryZone* Find(std::string_view zoneKey) const;
};

}  // namespace corvane::testing
