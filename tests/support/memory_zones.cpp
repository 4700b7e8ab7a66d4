#include "tests/support/memory_zones.h"

#include "records/row.h"

namespace corvane::testing {


namespace {

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimEnd(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    a = TrimEnd(a);
    b = TrimEnd(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool AddressRow(const MemoryRow& row) { return !records::IsOwnRecordType(row.type); }

}  // namespace

const MemoryZone* MemoryZones::Find(std::string_view zoneKey) const {
    for (const auto& zone : zones) {
        if (SameName(zone.name, zoneKey)) return &zone;
    }
    return nullptr;
}

Lookup MemoryZones::ZoneExists(std::string_view zoneKey) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone) return Lookup::Missing;
    return zone->unreadable ? Lookup::Failed : Lookup::Found;
}

Lookup MemoryZones::LookupAddress(std::string_view zoneKey, std::string_view name,
                                  std::string& ipText) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone || zone->unreadable) return Lookup::Failed;
    const std::string www = "www." + std::string(zoneKey);
    for (std::string_view wanted : {name, std::string_view(www)}) {
        if (LookupExactAddress(zoneKey, wanted, ipText) == Lookup::Found) return Lookup::Found;
    }
    for (const auto& row : zone->rows) {
        if (AddressRow(row)) {
            ipText = row.ip;
            return Lookup::Found;
        }
    }
    return Lookup::Missing;
}

Lookup MemoryZones::LookupExactAddress(std::string_view zoneKey, std::string_view name,
                                       std::string& ipText) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone || zone->unreadable) return Lookup::Failed;
    for (const auto& row : zone->rows) {
        if (AddressRow(row) && SameName(row.name, name)) {
            ipText = row.ip;
            return Lookup::Found;
        }
    }
    return Lookup::Missing;
}

Lookup MemoryZones::LookupOwnRows(std::string_view zoneKey, std::vector<OwnRow>& rows) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone || zone->unreadable) return Lookup::Failed;
    for (const auto& row : zone->rows) {
        if (!AddressRow(row)) rows.push_back({row.type, row.name, row.ip, row.additional});
    }
    return Lookup::Found;
}

Lookup MemoryZones::LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                        std::string& preference) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone || zone->unreadable) return Lookup::Failed;
    for (const auto& row : zone->rows) {
        if (row.type != 15) continue;
        if (!row.additional) return Lookup::Failed;
        exchanger = Trim(row.name);
        preference = Trim(*row.additional);
        return Lookup::Found;
    }
    return Lookup::Missing;
}

Lookup MemoryZones::LookupApex(std::string_view zoneKey, ZoneApex& apex) {
    const MemoryZone* zone = Find(zoneKey);
    if (!zone || zone->unreadable) return Lookup::Failed;
    apex.serial = zone->serial;
    for (const auto& row : zone->rows) {
        if (!AddressRow(row)) continue;
        apex.nameServer = Trim(row.name);
        apex.nameServerIp = row.ip;
        return Lookup::Found;
    }
    return Lookup::Missing;
}

}  // namespace corvane::testing
