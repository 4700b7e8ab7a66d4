// The zones of a zone database held in memory, for answering queries at the cost of a hash lookup
// instead of a few statements. It gives the same answers as the database's own lookups, and
// keeps to their promise: before each batch of queries it asks the file whether anything has
// been committed since it was read (by another process, or through this program's own
// connection) and, if so, reads it again, so every committed change is answered from the next
// query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "responder/zone_lookup.h"
#include "store/commit_watch.h"
#include "store/names.h"
#include "store/sqlite.h"
#include "store/zone_database.h"

namespace corvane::store {

class ZoneIndex final : public responder::ZoneLookup {
public:
    // Reads every zone of `database`, which must outlive the index. Never throws for the zone
    // data: what cannot be read is answered as the database's lookups would answer it.
    explicit ZoneIndex(ZoneDatabase& database);
    ~ZoneIndex() override;
    ZoneIndex(const ZoneIndex&) = delete;
    ZoneIndex& operator=(const ZoneIndex&) = delete;

    // Refreshes the index, so that the batch sees every change committed before it arrived.
    void BeginQueries() override;

    responder::Lookup ZoneExists(std::string_view zoneKey) override;
    responder::Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                                    std::string& ipText) override;
    responder::Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                          std::string& preference) override;
    responder::Lookup LookupApex(std::string_view zoneKey, responder::ZoneApex& apex) override;

    // Reads the zones again when the file has changed since they were last read, or when the last
    // reading met a passing failure (a locked file). Only the zones a change reached are read
    // again. The new zones replace the old ones only once they are read whole; a reading that fails
    // as a whole (the zone list cannot be read) replaces them with a set in which every lookup
    // fails, while a zone that cannot be read fails alone. Before reading, the database gives zones
    // another tool made their serial triggers.
    void Refresh();

    // How many times the zones have been read, the first time included.
    [[nodiscard]] std::uint64_t readings() const { return readings_; }
    // How many zone tables those readings have read: a reading keeps the zones that no change
    // reached.
    [[nodiscard]] std::uint64_t tablesRead() const { return tablesRead_; }

    struct Zones;
    struct Zone;

private:
    [[nodiscard]] bool Changed(const std::optional<CommitWatch::Header>& header);
    void Read();
    std::int64_t DataVersion();
    const Zone* Find(std::string_view zoneKey);

    ZoneDatabase& database_;
    Connection& connection_;
    Statement dataVersion_;
    std::unique_ptr<CommitWatch> watch_;
    // The log index header at a moment the engine said nothing had changed since the reading.
    std::optional<CommitWatch::Header> confirmedHeader_;
    std::unique_ptr<Zones> zones_;
    std::uint64_t readAtCommits_ = 0;
    std::int64_t readAtDataVersion_ = 0;
    std::uint64_t readings_ = 0;
    std::uint64_t tablesRead_ = 0;
    // The log index header of the state the last reading read, when it is known, and the serial
    // table's page then, when the table was that page alone.
    std::optional<CommitWatch::Header> readAtState_;
    std::optional<std::uint32_t> readAtSerialPage_;

    // The last zone key asked for, as given, and its zone (or none): every query asks for its
    // zone twice, first whether it exists, then for the answer.
    std::array<char, kMaxComparableName> lastKey_;
    std::size_t lastKeySize_ = 0;
    bool haveLastKey_ = false;
    const Zone* lastZone_ = nullptr;
};

}  // namespace corvane::store
