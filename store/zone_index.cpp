#include "store/zone_index.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "responder/address.h"
#include "store/name_table.h"
#include "store/names.h"
#include "store/zone_serial.h"

namespace corvane::store {

using responder::Lookup;

namespace {

// The IP text of a row as the index keeps it: a tag byte, then the text. A NULL value makes the
// lookup that reaches it fail, as it does in the database's lookups.
constexpr char kValueTag = 'v';
constexpr char kNullTag = 'n';

// A well-formed address is kept in its shortest form, which reads back as the same four bytes
// (a fixed-width fill costs no memory); any other text is kept as stored, to fail as it would.
std::string TaggedAddress(const Statement& row, int column) {
    if (row.isNull(column)) return std::string(1, kNullTag);
    const std::string_view text = row.textView(column);
    std::string tagged(1, kValueTag);
    if (const auto address = responder::ParseStoredAddress(text)) {
        for (std::size_t i = 0; i < address->size(); ++i) {
            if (i > 0) tagged += '.';
            tagged += std::to_string((*address)[i]);
        }
    } else {
        tagged += text;
    }
    return tagged;
}

Lookup AddressFrom(std::string_view tagged, std::string& ipText) {
    if (tagged.front() == kNullTag) return Lookup::Failed;
    ipText.assign(tagged.substr(1));
    return Lookup::Found;
}

std::uint32_t ReadNumber(std::string_view bytes) {
    std::uint32_t number = 0;
    std::memcpy(&number, bytes.data(), sizeof number);
    return number;
}

std::string_view NumberBytes(const std::uint32_t& number) {
    return {reinterpret_cast<const char*>(&number), sizeof number};
}

}  // namespace

struct ZoneIndex::Zone {
    enum class Exchanger {
        Failed,  // the table could not be read, or the row lacks its name or preference
        None,
        Found,
    };

    // Whether the zone list's table of that name exists: without it every query of the zone
    // fails, whatever its type.
    bool hasTable = false;
    // False when the zone's table could not be read for address answers: they all fail, and so
    // do the apex records, which are made from the same columns.
    bool addressesReadable = false;
    // Comparable row name -> tagged IP text of the earliest row of that name, of any type.
    NameTable rows;
    // The zone's first row, the answer of last resort and its name server.
    bool hasRows = false;
    std::optional<std::string> firstName;  // trimmed at both ends; none when NULL
    std::string firstIp;                   // as stored, empty for NULL
    std::optional<std::string> firstAddress;  // tagged; none when the table has no rows
    // The serial stored for the zone; none when there is none.
    std::optional<std::int64_t> serial;
    // Answers names without a row of their own: the "www." row, else the first row.
    std::optional<std::string> fallback;  // tagged

    Exchanger exchanger = Exchanger::Failed;
    std::string exchangerName;  // trimmed
    std::string preference;     // trimmed

    // What the next reading compares to tell whether it may keep this zone as it is.
    std::int64_t id = 0;
    std::string key;  // comparable
    bool keepable = false;  // read without a failure
};

struct ZoneIndex::Zones {
    // False when the zone list could not be read: every lookup fails.
    bool listReadable = false;
    // A passing failure (a locked file) spoilt this reading: read again before the next batch.
    bool readAgain = false;
    // Comparable zone key -> position in `zones`, for the earliest-added zone of each key.
    NameTable keys;
    std::vector<Zone> zones;
    // The file's schema version when it was read: a table or trigger made, changed or dropped
    // changes it.
    std::optional<std::int64_t> schemaVersion;
};

namespace {

using Zone = ZoneIndex::Zone;
using Zones = ZoneIndex::Zones;

// Notes a failed reading: one that may pass (a locked file) is tried again before the next
// batch; one of the data itself (a missing table) lasts until the file changes.
void NoteFailure(Zones& zones, const std::exception& failure) {
    const auto* store = dynamic_cast<const StoreError*>(&failure);
    if (store && store->transient()) zones.readAgain = true;
}

// The rows for address answers, by the same columns and in the same order as the database's
// address lookup reads them.
void ReadAddresses(Connection& connection, std::int64_t zoneId, std::string_view key,
                   Zone& zone) {
    Statement rows(connection, "SELECT name, IP FROM " + QuoteZoneTable(zoneId) +
                                   " ORDER BY rowid");
    ComparableBuffer buffer;
    bool first = true;
    while (rows.step()) {
        const bool named = !rows.isNull(0);
        std::string address = TaggedAddress(rows, 1);
        if (first) {
            zone.hasRows = true;
            if (named) zone.firstName = std::string(TrimSpaces(rows.textView(0)));
            zone.firstIp = rows.textView(1);
            zone.firstAddress = address;
            first = false;
        }
        // A NULL name matches no name; a name longer than any query name matches none either.
        if (!named) continue;
        if (const auto name = ComparableName(rows.textView(0), buffer)) {
            zone.rows.Insert(*name, address);
        }
    }
    zone.rows.Seal();
    const std::string www = "www." + std::string(key);
    const auto wwwRow = ComparableName(www, buffer);
    const auto wwwAddress = wwwRow ? zone.rows.Find(*wwwRow) : std::nullopt;
    zone.fallback = wwwAddress ? std::optional<std::string>(*wwwAddress) : zone.firstAddress;
    zone.addressesReadable = true;
}

// The zone's first mail-exchanger row, by the database lookup's own statement.
void ReadExchanger(Connection& connection, std::int64_t zoneId, Zone& zone) {
    Statement exchanger(connection, FirstMailExchangerSql(zoneId));
    if (!exchanger.step()) {
        zone.exchanger = Zone::Exchanger::None;
        return;
    }
    if (exchanger.isNull(0) || exchanger.isNull(1)) return;  // stays Failed
    zone.exchangerName = TrimSpaces(exchanger.textView(0));
    zone.preference = TrimSpaces(exchanger.textView(1));
    zone.exchanger = Zone::Exchanger::Found;
}

void ReadZone(Connection& connection, std::int64_t zoneId, std::string_view key, Zone& zone,
              Zones& zones) {
    bool whole = true;
    try {
        ReadAddresses(connection, zoneId, key, zone);
    } catch (const std::exception& failure) {
        zone.addressesReadable = false;
        whole = false;
        NoteFailure(zones, failure);
    }
    try {
        ReadExchanger(connection, zoneId, zone);
    } catch (const std::exception& failure) {
        zone.exchanger = Zone::Exchanger::Failed;
        whole = false;
        NoteFailure(zones, failure);
    }
    zone.keepable = whole;
}

struct Listed {
    std::int64_t id;
    std::string key;
    bool hasTable;
    std::optional<std::int64_t> serial;
    bool serialRises = false;  // a change to the zone's rows raises it
};

// The zone list in ID order, the first zone of each key only: the one its queries use.
std::vector<Listed> ListZones(Connection& connection, Zones& zones) {
    std::vector<Listed> listed;
    // Whether the table is there is asked as the database's zone lookup asks it.
    Statement list(connection, "SELECT ID, \"Domain Name\", " + ZoneTableExists("DomainList.ID") +
                                   " FROM DomainList ORDER BY ID");
    ComparableBuffer buffer;
    while (list.step()) {
        if (list.isNull(1)) continue;  // matches no key
        const auto key = ComparableName(list.textView(1), buffer);
        if (!key) continue;
        const auto number = static_cast<std::uint32_t>(listed.size());
        if (zones.keys.Insert(*key, NumberBytes(number))) {
            listed.push_back({list.integer(0), std::string(*key), list.integer(2) != 0, {}, false});
        }
    }
    zones.keys.Seal();
    return listed;
}

std::optional<std::int64_t> SchemaVersion(Connection& connection) {
    try {
        Statement version(connection, "PRAGMA schema_version");
        if (version.step()) return version.integer(0);
    } catch (const StoreError&) {
    }
    return std::nullopt;
}

// The listed zones that lack a trigger or their serial; none when that cannot be told, or when
// a trigger on the serial table could keep any serial from rising.
std::optional<std::unordered_set<std::int64_t>> UntrackedZoneSet(Connection& connection) {
    try {
        const Tracking tracking = ReadTracking(connection);
        if (tracking.serialTableHasTriggers) return std::nullopt;
        return std::unordered_set<std::int64_t>(tracking.untracked.begin(),
                                                tracking.untracked.end());
    } catch (const StoreError&) {
        return std::nullopt;  // a file without the serial table
    }
}

// Whether the zone list or a serial differs from the last reading's: a change the serials and
// the list account for. A change they do not show (a checkpoint, a file written behind the
// engine's back, a writer that turned triggers off) makes every zone be read again.
bool ListOrSerialChanged(const Zones& previous, const std::vector<Listed>& listed) {
    if (previous.zones.size() != listed.size()) return true;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Zone& was = previous.zones[i];
        const Listed& now = listed[i];
        if (was.id != now.id || was.key != now.key || was.hasTable != now.hasTable ||
            was.serial != now.serial) {
            return true;
        }
    }
    return false;
}

// The zones of the last reading that this one keeps as they are, by ID: those whose key, table,
// triggers and serial are as they were, with the schema unchanged. Every change to a zone's rows
// raises its serial, by any writer, within the writer's own transaction. Empty when every zone
// must be read again.
std::unordered_map<std::int64_t, Zone*> KeptZones(Zones* previous, const Zones& next,
                                                 const std::vector<Listed>& listed,
                                                 Connection& connection) {
    std::unordered_map<std::int64_t, Zone*> kept;
    if (!previous || previous->readAgain || !previous->listReadable || !next.schemaVersion ||
        previous->schemaVersion != next.schemaVersion ||
        !ListOrSerialChanged(*previous, listed)) {
        return kept;
    }
    const auto untracked = UntrackedZoneSet(connection);
    if (!untracked) return kept;
    std::unordered_map<std::int64_t, const Listed*> listedById;
    for (const Listed& now : listed) listedById.emplace(now.id, &now);
    for (Zone& was : previous->zones) {
        const auto found = listedById.find(was.id);
        if (found == listedById.end()) continue;
        const Listed& now = *found->second;
        if (was.keepable && was.key == now.key && was.hasTable && now.hasTable && now.serial &&
            now.serialRises && was.serial == now.serial && !untracked->contains(now.id)) {
            kept.emplace(now.id, &was);
        }
    }
    return kept;
}

// Every zone of the list, each read from its table unless the last reading, `previous`, has it
// as it still is. Zones kept are moved out of `previous`, which is discarded after this.
void ReadZones(Connection& connection, Zones* previous, Zones& zones,
               std::uint64_t& tablesRead) {
    std::vector<Listed> listed = ListZones(connection, zones);
    zones.listReadable = true;
    const auto serials = ReadSerials(connection);
    for (Listed& zone : listed) {
        const auto serial = serials.find(zone.id);
        if (serial == serials.end()) continue;
        zone.serial = serial->second.value;
        zone.serialRises = serial->second.rises;
    }
    auto kept = KeptZones(previous, zones, listed, connection);
    zones.zones.resize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Zone& zone = zones.zones[i];
        // The key is compared again, and a zone is kept once: another tool may have rebuilt
        // the list without unique IDs.
        if (const auto was = kept.find(listed[i].id);
            was != kept.end() && was->second->key == listed[i].key) {
            zone = std::move(*was->second);
            kept.erase(was);
            continue;
        }
        zone.id = listed[i].id;
        zone.key = listed[i].key;
        zone.hasTable = listed[i].hasTable;
        zone.serial = listed[i].serial;
        ReadZone(connection, listed[i].id, listed[i].key, zone, zones);
        ++tablesRead;
    }
}

}  // namespace

ZoneIndex::ZoneIndex(ZoneDatabase& database)
    : database_(database),
      connection_(database.connection()),
      dataVersion_(connection_, "PRAGMA data_version") {
    // Opening the database has set up the log index, so the first reading knows its state;
    // failing that, the first reading sets it up.
    watch_ = CommitWatch::Open(connection_);
    Read();
    if (!watch_) watch_ = CommitWatch::Open(connection_);
}

ZoneIndex::~ZoneIndex() = default;

void ZoneIndex::BeginQueries() { Refresh(); }

void ZoneIndex::Refresh() {
    // Looked at before asking the engine: a commit after this moment changes the header again.
    const auto header = watch_ ? watch_->Read() : std::nullopt;
    if (!Changed(header)) return;
    // Its own commits, if it makes any, are counted before the reading and so seen by it.
    database_.TrackZonesAfterOutsideCommit();
    Read();
    confirmedHeader_ = header;
}

std::int64_t ZoneIndex::DataVersion() {
    ResetOnExit reset(dataVersion_);
    if (!dataVersion_.step()) throw StoreError("no data version");
    return dataVersion_.integer(0);
}

bool ZoneIndex::Changed(const std::optional<CommitWatch::Header>& header) {
    if (zones_->readAgain || connection_.commits() != readAtCommits_) return true;
    if (header && header == confirmedHeader_) return false;
    try {
        if (DataVersion() != readAtDataVersion_) return true;
    } catch (const StoreError&) {
        return true;  // the reading that follows will fail the same way and say so
    }
    confirmedHeader_ = header;
    return false;
}

// Reads everything in one read transaction, so the zones come from one committed state of the
// file, and swaps them in whole. The data version read in that transaction is the state's own:
// a commit after it changes the version again.
//
// Zones of the last reading may be kept only when every transaction committed since it wrote the
// serial table, as every change to a zone's rows does through the zone's triggers: so a
// transaction that changed rows without raising a serial (a writer with its triggers turned
// off) cannot hide behind another one's change. The log tells which pages each transaction
// wrote, and the log index's header, the same just before and just after the state was taken,
// which state that is.
void ZoneIndex::Read() {
    const std::uint64_t commits = connection_.commits();
    std::optional<std::int64_t> version;
    std::optional<CommitWatch::Header> state;
    std::optional<std::uint32_t> serialPage;
    auto next = std::make_unique<Zones>();
    try {
        const auto before = watch_ ? watch_->Read() : std::nullopt;
        ReadTransaction transaction(connection_);
        version = DataVersion();
        next->schemaVersion = SchemaVersion(connection_);  // reads the file: the state is taken
        const auto after = watch_ ? watch_->Read() : std::nullopt;
        if (before && after && *before == *after) state = before;
        serialPage = SerialTableOnlyPage(connection_);
        const auto since = state && readAtState_ && serialPage && serialPage == readAtSerialPage_
                               ? watch_->CommitsBetween(*readAtState_, *state, *serialPage)
                               : std::nullopt;
        const bool serialsShowEach = since && since->count > 0 && since->eachWrotePage;
        ReadZones(connection_, serialsShowEach ? zones_.get() : nullptr, *next, tablesRead_);
    } catch (const std::exception& failure) {
        next = std::make_unique<Zones>();
        NoteFailure(*next, failure);
        // Without this state's data version, only another reading can tell it is current.
        if (!version) next->readAgain = true;
        state.reset();
        serialPage.reset();
    }
    zones_ = std::move(next);
    haveLastKey_ = false;
    readAtCommits_ = commits;
    readAtDataVersion_ = version.value_or(readAtDataVersion_);
    readAtState_ = state;
    readAtSerialPage_ = serialPage;
    ++readings_;
}

const ZoneIndex::Zone* ZoneIndex::Find(std::string_view zoneKey) {
    if (haveLastKey_ && zoneKey == std::string_view(lastKey_.data(), lastKeySize_)) {
        return lastZone_;
    }
    ComparableBuffer buffer;
    const auto key = ComparableName(zoneKey, buffer);
    const auto number = key ? zones_->keys.Find(*key) : std::nullopt;
    const Zone* zone = number ? &zones_->zones[ReadNumber(*number)] : nullptr;
    haveLastKey_ = zoneKey.size() <= lastKey_.size();
    if (haveLastKey_) {
        std::copy(zoneKey.begin(), zoneKey.end(), lastKey_.begin());
        lastKeySize_ = zoneKey.size();
        lastZone_ = zone;
    }
    return zone;
}

Lookup ZoneIndex::ZoneExists(std::string_view zoneKey) {
    if (!zones_->listReadable) return Lookup::Failed;
    const Zone* zone = Find(zoneKey);
    if (!zone) return Lookup::Missing;
    return zone->hasTable ? Lookup::Found : Lookup::Failed;
}

Lookup ZoneIndex::LookupAddress(std::string_view zoneKey, std::string_view name,
                                std::string& ipText) {
    const Zone* zone = zones_->listReadable ? Find(zoneKey) : nullptr;
    if (!zone || !zone->addressesReadable) return Lookup::Failed;
    ComparableBuffer buffer;
    const auto key = ComparableName(name, buffer);
    if (const auto row = key ? zone->rows.Find(*key) : std::nullopt) {
        return AddressFrom(*row, ipText);
    }
    if (zone->fallback) return AddressFrom(*zone->fallback, ipText);
    return Lookup::Missing;
}

Lookup ZoneIndex::LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                      std::string& preference) {
    const Zone* zone = zones_->listReadable ? Find(zoneKey) : nullptr;
    if (!zone) return Lookup::Failed;
    switch (zone->exchanger) {
        case Zone::Exchanger::Failed:
            return Lookup::Failed;
        case Zone::Exchanger::None:
            return Lookup::Missing;
        case Zone::Exchanger::Found:
            break;
    }
    exchanger.assign(zone->exchangerName);
    preference.assign(zone->preference);
    return Lookup::Found;
}

Lookup ZoneIndex::LookupApex(std::string_view zoneKey, responder::ZoneApex& apex) {
    const Zone* zone = zones_->listReadable ? Find(zoneKey) : nullptr;
    if (!zone || !zone->addressesReadable) return Lookup::Failed;
    if (zone->hasRows && !zone->firstName) return Lookup::Failed;  // a first row without a name
    if (zone->hasRows) {
        apex.nameServer.assign(*zone->firstName);
        apex.nameServerIp.assign(zone->firstIp);
    }
    apex.serial = AnsweredSerial(zone->serial);
    return zone->hasRows ? Lookup::Found : Lookup::Missing;
}

}  // namespace corvane::store
