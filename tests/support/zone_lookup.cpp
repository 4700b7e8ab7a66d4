#include "tests/support/zone_lookup.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "responder/address.h"
#include "responder/preference.h"
#include "responder/reply.h"

namespace corvane::testing {

// A zone of a ZoneLookup, asked with the key it was found by; answers are kept in the zone, so
// that views into them last as long as it does.
class LookupZoneSet::TextZone final : public responder::Zone {
public:
    TextZone(ZoneLookup& lookups, std::string key, bool readable)
        : lookups_(lookups), key_(std::move(key)), readable_(readable) {}

    [[nodiscard]] bool readable() const override { return readable_; }
    [[nodiscard]] std::size_t labelCount() const override {
        return static_cast<std::size_t>(std::count(key_.begin(), key_.end(), '.')) + 1;
    }
    // Every name gets the address its lookup gives, its own row's or the fallback's.
    [[nodiscard]] const responder::NameData* Find(std::string_view name) const override {
        auto& data = names_.emplace_back();
        data.address = Address(name, data.addressAnswer);
        return &data;
    }
    [[nodiscard]] bool hasDelegations() const override { return false; }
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
        if (!apex.hasRows) return Lookup::Found;
        const auto name = responder::NameFromText(stored.nameServer);
        if (!name) return Lookup::Failed;
        apex.nameServer = names_kept_.emplace_back(*name).wire();
        const auto glue = responder::ParseStoredAddress(stored.nameServerIp);
        apex.glue = glue ? Lookup::Found : Lookup::Failed;
        if (glue) apex.glueAddress = *glue;
        return Lookup::Found;
    }

private:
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
    mutable std::deque<responder::NameData> names_;
    mutable std::deque<responder::EncodedName> names_kept_;
};

LookupZoneSet::LookupZoneSet(ZoneLookup& lookups) : lookups_(lookups) {}

LookupZoneSet::~LookupZoneSet() = default;

const responder::ZoneSet& LookupZoneSet::BeginBatch() {
    found_.clear();
    lookups_.BeginQueries();
    return *this;
}

void LookupZoneSet::EndBatch() { lookups_.EndQueries(); }

Lookup LookupZoneSet::FindZone(std::string_view name, const responder::Zone*& zone) const {
    const Lookup found = lookups_.ZoneExists(name);
    if (found == Lookup::Missing) return Lookup::Missing;
    found_.push_back(std::make_unique<TextZone>(lookups_, std::string(name), found == Lookup::Found));
    zone = found_.back().get();
    return Lookup::Found;
}

}  // namespace corvane::testing

namespace corvane::testing {

std::size_t BuildReply(std::span<const std::uint8_t> query, ZoneLookup& zones,
                       std::span<std::uint8_t> out, responder::Transport transport) {
    LookupZoneSet set(zones);
    return responder::BuildReply(query, set, out, transport);
}

}  // namespace corvane::testing
