/*
 * Turns zones stored as text into the typed data the responder answers from. FindZone wraps a
 * matching key in a TextZone, whose methods run their lookups anew on each call and parse the
 * texts they get. Text that was found but cannot be parsed becomes Failed rather than Missing.
 * Parsed results are owned by the TextZone and the zones by the set, so pointers handed out last
 * until BeginBatch clears the set.
 */
#include "tests/support/zone_lookup.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "responder/address.h"
#include "responder/preference.h"
#include "records/row.h"
#include "responder/reply.h"

namespace corvane::testing {

// A zone of a ZoneLookup, asked with the key it was found by; answers are kept in the zone, so
// that views into them last as long as it does.
class LookupZoneSet::TextZone final : public responder::Zone {
public:
    TextZone(ZoneLookup& lookups, std::string key, bool readable)
        : lookups_(lookups), key_(std::move(key)), readable_(readable) {}

    [[nodiscard]] bool readable() const override { return readable_; }
    // Counts dots plus one, so "example.com" gives 2.
    [[nodiscard]] std::size_t labelCount() const override {
        return static_cast<std::size_t>(std::count(key_.begin(), key_.end(), '.')) + 1;
    }
    // The name's own address row, and its records of the own types, grouped in sets by type in
    // the order of the rows.
    [[nodiscard]] const responder::NameData* Find(std::string_view name) const override {
        // Each call adds a new store, even for a name asked before or one that ends in nullptr.
        // Holding it by unique_ptr keeps the returned address fixed while later calls add more.
        auto& store = stores_.emplace_back(std::make_unique<NameStore>());
        responder::NameData& data = store->data;
        std::string ip;
        data.address = lookups_.LookupExactAddress(key_, name, ip);
        if (data.address == Lookup::Found) {
            const auto address = responder::ParseStoredAddress(ip);
            data.address = address ? Lookup::Found : Lookup::Failed;
            if (address) data.addressAnswer = {.address = *address, .ttl = responder::kAddressTtl};
        }
        AddOwnRecords(name, *store);
        // Only a name with neither an address row nor sets is absent. An address that failed to
        // parse still returns data, so the failure reaches the caller.
        if (data.address == Lookup::Missing && data.sets.empty()) return nullptr;
        return &data;
    }
    // Every name is looked at for a cut: the models keep no list of them.
    [[nodiscard]] bool hasDelegations() const override { return true; }
    [[nodiscard]] Lookup FallbackAddress(responder::AddressAnswer& answer) const override {
        return Address("www." + key_, answer);
    }
    [[nodiscard]] Lookup FirstMailExchanger(
        responder::MailExchangerAnswer& answer) const override {
        std::string exchanger;
        std::string preferenceText;
        const Lookup found = lookups_.LookupMailExchanger(key_, exchanger, preferenceText);
        if (found != Lookup::Found) return found;
        const auto name = responder::NameFromText(exchanger);
        const auto preference = responder::ParseStoredPreference(preferenceText);
        if (!name || !preference) return Lookup::Failed;
        // Appending to a deque leaves its existing elements in place, so names kept for earlier
        // answers are not disturbed.
        const auto& kept = names_kept_.emplace_back(*name);
        answer = {.preference = *preference,
                  .exchange = kept.wire(),
                  .ttl = responder::kMailExchangerTtl};
        return Lookup::Found;
    }
    [[nodiscard]] Lookup Apex(responder::ApexData& apex) const override {
        ZoneApex stored;
        const Lookup found = lookups_.LookupApex(key_, stored);
        if (found == Lookup::Failed) return Lookup::Failed;
        apex.serial = stored.serial;
        apex.hasRows = found == Lookup::Found;
        // A zone without rows is still Found: only the serial and hasRows are set, and the rest of
        // `apex` is left alone.
        if (!apex.hasRows) return Lookup::Found;
        const auto name = responder::NameFromText(stored.nameServer);
        if (!name) return Lookup::Failed;
        apex.nameServer = names_kept_.emplace_back(*name).wire();
        const auto glue = responder::ParseStoredAddress(stored.nameServerIp);
        // An unreadable IP fails only the glue, whereas an unreadable name server name above fails
        // the whole apex.
        apex.glue = glue ? Lookup::Found : Lookup::Failed;
        if (glue) apex.glueAddress = *glue;
        return Lookup::Found;
    }

private:
    struct NameStore {
        responder::NameData data;
        std::vector<std::vector<std::uint8_t>> rdata;
        std::vector<responder::RecordData> records;
        std::vector<responder::RecordSet> sets;
    };

    // LookupOwnRows returns the whole zone's rows, so the name is matched here. The rows kept are
    // parsed, grouped by type and laid out so that each set is one unbroken run of `records`.
    void AddOwnRecords(std::string_view name, NameStore& store) const {
        std::vector<OwnRow> rows;
        if (lookups_.LookupOwnRows(key_, rows) != Lookup::Found) return;
        std::string problem;
        const auto zone = records::Name::FromDotted(key_, problem);
        const auto wanted = records::Name::FromDotted(name, problem);
        if (!zone || !wanted) return;
        struct Parsed {
            std::uint16_t type;
            std::optional<records::ResourceRecord> record;
        };
        std::vector<Parsed> parsed;
        for (const OwnRow& row : rows) {
            const auto owner = row.name ? records::Name::FromDotted(*row.name, problem)
                                        : std::nullopt;
            // Rows with no name, an unparsable one, another name or one outside the zone are
            // skipped without marking anything as failed.
            if (!owner || !owner->equals(*wanted) || !owner->isAtOrBelow(*zone)) continue;
            parsed.push_back({static_cast<std::uint16_t>(row.type),
                              records::ParseRow(*zone,
                                                {.type = row.type, .name = row.name,
                                                 .ip = row.ip, .additional = row.additional,
                                                 .ttl = std::nullopt},
                                                problem)});
        }
        // Brings equal types together, as the grouping below compares only with the last set.
        // Being stable, it keeps row order within a type: 16, 28, 16 becomes 16, 16, 28.
        std::stable_sort(parsed.begin(), parsed.end(),
                         [](const Parsed& a, const Parsed& b) { return a.type < b.type; });
        // Sets point into `records` while it is still being filled, so it must not reallocate.
        // Each row adds at most one element to each vector, which makes this size enough.
        store.rdata.reserve(parsed.size());
        store.records.reserve(parsed.size());
        store.sets.reserve(parsed.size());
        for (const Parsed& one : parsed) {
            if (store.sets.empty() || store.sets.back().type != one.type) {
                store.sets.push_back({.type = one.type, .ttl = 0, .readable = true,
                                      .records = {store.records.data() + store.records.size(),
                                                  0}});
            }
            responder::RecordSet& set = store.sets.back();
            if (!one.record) {
                // The set stays even if none of its rows parse, so the name still exists and the
                // type is reported as unreadable rather than absent.
                set.readable = false;
                continue;
            }
            // The set takes its lowest TTL: 300 then 60 gives 60. The first record's TTL replaces
            // the initial 0, which would otherwise win every comparison.
            set.ttl = set.records.empty() ? one.record->ttl : std::min(set.ttl, one.record->ttl);
            const auto& bytes = store.rdata.emplace_back(one.record->rdata);
            store.records.push_back(
                {.rdata = bytes,
                 .compressibleNameAt = one.record->compressibleName
                                           ? static_cast<std::uint16_t>(*one.record->compressibleName)
                                           : responder::kNoCompressibleName});
            set.records = {set.records.data(), set.records.size() + 1};
        }
        store.data.sets = store.sets;
        // NS records below the apex mark a cut: in "example.com", those at "sub.example.com" do
        // and those at "example.com" do not. Unreadable NS rows count too.
        store.data.delegation =
            !wanted->equals(*zone) &&
            std::any_of(store.sets.begin(), store.sets.end(),
                        [](const auto& set) { return set.type == records::rrtype::kNs; });
    }

    // Leaves `answer` untouched unless it returns Found.
    Lookup Address(const std::string_view name, responder::AddressAnswer& answer) const {
        std::string ip;
        const Lookup found = lookups_.LookupAddress(key_, name, ip);
        if (found != Lookup::Found) return found;
        const auto address = responder::ParseStoredAddress(ip);
        if (!address) return Lookup::Failed;
        answer = {.address = *address, .ttl = responder::kAddressTtl};
        return Lookup::Found;
    }

    ZoneLookup& lookups_;
    std::string key_;
    bool readable_;
    // Mutable because the const lookups add to them; nothing is removed before the zone itself is
    // destroyed.
    mutable std::deque<std::unique_ptr<NameStore>> stores_;
    mutable std::deque<responder::EncodedName> names_kept_;
};

LookupZoneSet::LookupZoneSet(ZoneLookup& lookups) : lookups_(lookups) {}

LookupZoneSet::~LookupZoneSet() = default;

const responder::ZoneSet& LookupZoneSet::BeginBatch() {
    // Destroys the previous batch's zones, so no pointer or view obtained from them may be used
    // after this.
    found_.clear();
    lookups_.BeginQueries();
    return *this;
}

void LookupZoneSet::EndBatch() { lookups_.EndQueries(); }

Lookup LookupZoneSet::FindZone(std::string_view name, const responder::Zone*& zone) const {
    const Lookup found = lookups_.ZoneExists(name);
    if (found == Lookup::Missing) return Lookup::Missing;
    // A Failed lookup still yields a zone, with readable() false, and FindZone returns Found: the
    // caller must check readable() to notice.
    found_.push_back(std::make_unique<TextZone>(lookups_, std::string(name), found == Lookup::Found));
    zone = found_.back().get();
    return Lookup::Found;
}

}  // namespace corvane::testing

namespace corvane::testing {

std::size_t BuildReply(std::span<const std::uint8_t> query, ZoneLookup& zones,
                       std::span<std::uint8_t> out, responder::Transport transport) {
    // The set lasts for this call only, so no zone found for one query is reused for the next.
    LookupZoneSet set(zones);
    return responder::BuildReply(query, set, out, transport);
}

}  // namespace corvane::testing
