// The zone database's lookups answered by SQL statements on the file, query by query, under the
// store's rules: the oracle the zone index is compared with. Between BeginQueries and EndQueries
// they all read in one read transaction; outside a batch each statement reads by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "store/zone_database.h"
#include "tests/support/zone_lookup.h"

namespace corvane::testing {

class SqlLookups final : public ZoneLookup {
public:
    // Reads through the database's own connection, which must outlive this.
    explicit SqlLookups(store::ZoneDatabase& database);

    void BeginQueries() override;
    void EndQueries() override;

    Lookup ZoneExists(std::string_view zoneKey) override;
    Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                         std::string& ipText) override;
    Lookup LookupExactAddress(std::string_view zoneKey, std::string_view name,
                              std::string& ipText) override;
    Lookup LookupOwnRows(std::string_view zoneKey, std::vector<OwnRow>& rows) override;
    Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                               std::string& preference) override;
    // The serial comes from the table ZoneSerial; a zone without one there reports the current
    // Unix time, which never goes back either.
    Lookup LookupApex(std::string_view zoneKey, ZoneApex& apex) override;

private:
    struct ListedZone {
        std::int64_t id = 0;
        bool hasTable = false;
    };
    std::optional<ListedZone> FindZone(std::string_view zoneKey);

    store::Connection& connection_;
    bool inBatch_ = false;
};

}  // namespace corvane::testing
