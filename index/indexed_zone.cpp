#include "index/indexed_zone.h"

#include <algorithm>
#include <cstring>

#include "responder/address.h"
#include "responder/exchange_name.h"
#include "responder/preference.h"
#include "responder/reply.h"
#include "store/names.h"
#include "store/zone_serial.h"

namespace corvane::index {

using responder::Lookup;

namespace {

constexpr std::uint64_t kOddLow = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kOddHigh = 0xC2B2AE3D27D4EB4Full;

// The number of labels of a dotted name; "." between them.
std::size_t LabelCount(std::string_view dotted) {
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1;
}

// The address answer of a row: none when its IP is NULL or not an IPv4 address.
std::optional<responder::AddressAnswer> AddressOf(const StoredRow& row) {
    if (!row.ip) return std::nullopt;
    const auto address = responder::ParseStoredAddress(*row.ip);
    if (!address) return std::nullopt;
    return responder::AddressAnswer{.address = *address, .ttl = responder::kAddressTtl};
}

responder::NameData AddressName(const std::optional<responder::AddressAnswer>& address) {
    responder::NameData name;
    name.address = address ? Lookup::Found : Lookup::Failed;
    if (address) name.addressAnswer = *address;
    return name;
}

}  // namespace

void Fingerprint::Add(const StoredRow& row) {
    auto mix = [this](std::uint64_t word) {
        low = (low ^ word) * kOddLow;
        low ^= low >> 29;
        high = (high ^ word) * kOddHigh;
        high ^= high >> 31;
    };
    // Eight bytes at a time: a value's length goes in first, so the words cannot run together.
    auto text = [&](const std::optional<std::string_view>& value) {
        if (!value) {
            mix(0xFFFFFFFFFFFFFFFFull);
            return;
        }
        mix(value->size());
        for (std::size_t at = 0; at < value->size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, value->data() + at, std::min<std::size_t>(8, value->size() - at));
            mix(word);
        }
    };
    ++rows;
    mix(row.mailExchanger ? 1 : 0);
    text(row.name);
    text(row.ip);
    text(row.additional);
}

IndexedZone::IndexedZone(ListedZone listed)
    : listed_(std::move(listed)), labels_(LabelCount(listed_.name)) {}

const responder::NameData* IndexedZone::Find(std::string_view name) const {
    static const responder::NameData kUnreadable{.address = Lookup::Failed};
    if (!addressesReadable_) return &kUnreadable;
    store::ComparableBuffer buffer;
    const auto key = store::ComparableName(name, buffer);
    return key ? names_.Find(*key) : nullptr;
}

Lookup IndexedZone::FallbackAddress(responder::AddressAnswer& answer) const {
    if (!addressesReadable_) return Lookup::Failed;
    if (fallback_ == Lookup::Found) answer = fallbackAnswer_;
    return fallback_;
}

Lookup IndexedZone::FirstMailExchanger(responder::MailExchangerAnswer& answer) const {
    if (exchanger_ == Lookup::Found) {
        answer = {.preference = firstExchanger_.preference,
                  .exchange = firstExchanger_.name,
                  .ttl = firstExchanger_.ttl};
    }
    return exchanger_;
}

Lookup IndexedZone::Apex(responder::ApexData& apex) const {
    if (!addressesReadable_ || nameServer_ == Lookup::Failed) return Lookup::Failed;
    apex.hasRows = hasRows_;
    apex.nameServer = nameServerWire_;
    apex.glue = glue_;
    apex.glueAddress = glueAddress_;
    apex.serial = store::AnsweredSerial(serial_);
    return Lookup::Found;
}

ZoneBuilder::ZoneBuilder(ListedZone listed, std::uint64_t epoch)
    : zone_(std::make_unique<IndexedZone>(std::move(listed))) {
    zone_->epoch_ = epoch;
}

void ZoneBuilder::AddName(std::string_view name, const StoredRow& row) {
    store::ComparableBuffer buffer;
    // A name longer than any query name matches none.
    const auto key = store::ComparableName(name, buffer);
    if (!key) return;
    zone_->names_.Insert(*key, AddressName(AddressOf(row)));
}

void ZoneBuilder::Add(const StoredRow& row) {
    IndexedZone& zone = *zone_;
    zone.fingerprint_.Add(row);
    if (first_) {
        first_ = false;
        zone.hasRows_ = true;
        firstAddress_ = AddressOf(row);
        const auto name = row.name ? responder::NameFromText(store::TrimSpaces(*row.name))
                                   : std::nullopt;
        zone.nameServer_ = name ? Lookup::Found : Lookup::Failed;
        if (name) zone.nameServerWire_.assign(name->wire().begin(), name->wire().end());
        // The glue is the IP text alone: the name server's TTL is the zone's.
        const auto glue =
            responder::ParseStoredAddress(row.ip ? *row.ip : std::string_view());
        zone.glue_ = glue ? Lookup::Found : Lookup::Failed;
        if (glue) zone.glueAddress_ = *glue;
    }
    if (row.mailExchanger && !exchangerSeen_) SetExchanger(row);
    // A NULL name matches no name.
    if (row.name) AddName(*row.name, row);
}

void ZoneBuilder::SetExchanger(const StoredRow& row) {
    IndexedZone& zone = *zone_;
    exchangerSeen_ = true;
    zone.exchanger_ = Lookup::Failed;
    if (!row.name || !row.additional) return;
    const auto name = responder::NameFromText(store::TrimSpaces(*row.name));
    const auto preference = responder::ParseStoredPreference(store::TrimSpaces(*row.additional));
    if (!name || !preference) return;
    zone.exchanger_ = Lookup::Found;
    zone.firstExchanger_ = {.preference = *preference,
                            .name = {name->wire().begin(), name->wire().end()},
                            .ttl = responder::kMailExchangerTtl};
}

void ZoneBuilder::AddressesUnreadable() { zone_->addressesReadable_ = false; }

void ZoneBuilder::FirstMailExchanger(std::optional<std::string_view> name,
                                     std::optional<std::string_view> preference) {
    SetExchanger({.mailExchanger = true, .name = name, .ip = std::nullopt,
                  .additional = preference});
}

void ZoneBuilder::MailExchangerUnreadable() {
    exchangerSeen_ = true;
    zone_->exchanger_ = Lookup::Failed;
}

std::shared_ptr<const IndexedZone> ZoneBuilder::Finish(std::optional<std::int64_t> serial) {
    IndexedZone& zone = *zone_;
    zone.readable_ = true;
    zone.serial_ = serial;
    zone.names_.Seal();
    const responder::NameData* www = zone.Find("www." + zone.listed_.name);
    if (www) {
        zone.fallback_ = www->address;
        zone.fallbackAnswer_ = www->addressAnswer;
    } else if (zone.hasRows_) {
        zone.fallback_ = firstAddress_ ? Lookup::Found : Lookup::Failed;
        if (firstAddress_) zone.fallbackAnswer_ = *firstAddress_;
    }
    return std::shared_ptr<const IndexedZone>(std::move(zone_));
}

std::shared_ptr<const IndexedZone> ZoneBuilder::Unreadable(ListedZone listed,
                                                          std::uint64_t epoch) {
    auto zone = std::make_shared<IndexedZone>(std::move(listed));
    zone->epoch_ = epoch;
    return zone;
}

}  // namespace corvane::index
