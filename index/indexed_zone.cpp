#include "index/indexed_zone.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "responder/address.h"
#include "responder/exchange_name.h"
#include "responder/preference.h"
#include "records/row.h"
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

// The row's TTL: its own, or the type's default; none for one no record can have.
std::optional<std::uint32_t> RowTtl(const StoredRow& row, std::uint32_t byDefault) {
    if (!row.ttl) return byDefault;
    if (*row.ttl < 0) return std::nullopt;
    return static_cast<std::uint32_t>(*row.ttl);
}

// The address answer of a row: none when its IP is NULL or not an IPv4 address, or its TTL
// cannot be read.
std::optional<responder::AddressAnswer> AddressOf(const StoredRow& row) {
    if (!row.ip) return std::nullopt;
    const auto address = responder::ParseStoredAddress(*row.ip);
    const auto ttl = RowTtl(row, responder::kAddressTtl);
    if (!address || !ttl) return std::nullopt;
    return responder::AddressAnswer{.address = *address, .ttl = *ttl};
}

responder::NameData AddressName(const std::optional<responder::AddressAnswer>& address) {
    responder::NameData name;
    name.address = address ? Lookup::Found : Lookup::Failed;
    if (address) name.addressAnswer = *address;
    return name;
}

// The serial of a zone without its triggers: the stored one or the time, whichever is later, and
// once served, one more whenever a reading finds its rows changed, so that secondaries see every
// change; it never goes back while the program runs.
std::uint32_t UntrackedSerial(const SerialOrigin& serial, const Fingerprint& rows) {
    const std::uint32_t floor = std::max(store::AnsweredSerial(std::nullopt),
                                         serial.stored ? store::AnsweredSerial(serial.stored) : 0u);
    const IndexedZone* previous = serial.previous;
    if (!previous) return floor;
    const std::uint32_t served = previous->answeredSerial();
    if (previous->fingerprint() == rows) return served;
    return std::max(served + 1, floor);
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
    mix(row.type ? static_cast<std::uint64_t>(*row.type) : 0xFFFFFFFFFFFFFFFDull);
    text(row.name);
    text(row.ip);
    text(row.additional);
    mix(row.ttl ? static_cast<std::uint64_t>(*row.ttl) : 0xFFFFFFFFFFFFFFFCull);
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

std::uint32_t IndexedZone::answeredSerial() const {
    return servedSerial_ ? *servedSerial_ : store::AnsweredSerial(serial_);
}

Lookup IndexedZone::Apex(responder::ApexData& apex) const {
    if (!addressesReadable_ || nameServer_ == Lookup::Failed) return Lookup::Failed;
    apex.hasRows = hasRows_;
    apex.nameServer = nameServerWire_;
    apex.glue = glue_;
    apex.glueAddress = glueAddress_;
    apex.serial = answeredSerial();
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
    // Rows of the types with records of their own never answer the old way.
    if (row.type && records::IsOwnRecordType(*row.type)) {
        AddOwnRecord(*row.type, row);
        return;
    }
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
    const auto ttl = RowTtl(row, responder::kMailExchangerTtl);
    if (!row.name || !row.additional || !ttl) return;
    const auto name = responder::NameFromText(store::TrimSpaces(*row.name));
    const auto preference = responder::ParseStoredPreference(store::TrimSpaces(*row.additional));
    if (!name || !preference) return;
    zone.exchanger_ = Lookup::Found;
    zone.firstExchanger_ = {.preference = *preference,
                            .name = {name->wire().begin(), name->wire().end()},
                            .ttl = *ttl};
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

// A record of one of the types with rows of their own. A row whose value cannot be read makes
// its name's set of that type fail; one whose name cannot be read, or lies outside the zone,
// stands for no name a query can reach.
void ZoneBuilder::AddOwnRecord(std::int64_t type, const StoredRow& row) {
    std::string problem;
    const auto owner = row.name ? records::Name::FromDotted(*row.name, problem) : std::nullopt;
    const auto apex = records::Name::FromDotted(zone_->listed_.name, problem);
    if (!owner || !apex || !owner->isAtOrBelow(*apex)) return;
    const auto dotted = owner->dotted();
    store::ComparableBuffer buffer;
    const auto key = dotted ? store::ComparableName(*dotted, buffer) : std::nullopt;
    if (!key) return;
    const records::Row stored{
        .type = type,
        .name = std::string(*row.name),
        .ip = row.ip ? std::optional<std::string>(*row.ip) : std::nullopt,
        .additional = row.additional ? std::optional<std::string>(*row.additional) : std::nullopt,
        .ttl = row.ttl};
    OwnRecord& record = ownRecords_.emplace_back();
    record.name = std::string(*key);
    record.type = static_cast<std::uint16_t>(type);
    const auto parsed = records::ParseRow(*apex, stored, problem);
    if (!parsed) {
        record.readable = false;
        return;
    }
    record.ttl = parsed->ttl;
    record.rdata = parsed->rdata;
    if (parsed->compressibleName) {
        record.compressibleNameAt = static_cast<std::uint16_t>(*parsed->compressibleName);
    }
}

// Lays out the records of the own types in sets by name and type, each set in row order, and
// hands each name its sets. The zone's arrays are reserved at their final size first, so the
// views into them made along the way stay valid.
void ZoneBuilder::LayOutOwnRecords() {
    IndexedZone& zone = *zone_;
    auto& own = ownRecords_;
    std::stable_sort(own.begin(), own.end(), [](const OwnRecord& a, const OwnRecord& b) {
        return std::tie(a.name, a.type) < std::tie(b.name, b.type);
    });
    const auto startsSet = [&](std::size_t i) {
        return i == 0 || own[i].name != own[i - 1].name || own[i].type != own[i - 1].type;
    };
    std::size_t sets = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (startsSet(i)) ++sets;
        bytes += own[i].rdata.size();
    }
    zone.sets_.reserve(sets);
    zone.records_.reserve(own.size());
    zone.rdata_.reserve(bytes);
    std::size_t nameStart = 0;  // the first set of the name being laid out
    for (std::size_t i = 0; i < own.size(); ++i) {
        const OwnRecord& record = own[i];
        if (startsSet(i)) {
            zone.sets_.push_back({.type = record.type, .ttl = record.ttl, .readable = true,
                                  .records = {zone.records_.data() + zone.records_.size(), 0}});
        }
        responder::RecordSet& set = zone.sets_.back();
        if (!record.readable) {
            set.readable = false;
        } else {
            // A set's records share one TTL (RFC 2181 section 5.2): the lowest of its rows.
            if (!set.records.empty()) set.ttl = std::min(set.ttl, record.ttl);
            const std::uint8_t* rdata = zone.rdata_.data() + zone.rdata_.size();
            zone.rdata_.insert(zone.rdata_.end(), record.rdata.begin(), record.rdata.end());
            zone.records_.push_back({.rdata = {rdata, record.rdata.size()},
                                     .compressibleNameAt = record.compressibleNameAt});
            set.records = {set.records.data(), set.records.size() + 1};
        }
        const bool lastOfName = i + 1 == own.size() || own[i + 1].name != record.name;
        if (!lastOfName) continue;
        const std::span<const responder::RecordSet> ofName(zone.sets_.data() + nameStart,
                                                            zone.sets_.size() - nameStart);
        nameStart = zone.sets_.size();
        // NS records below the apex make a zone cut.
        const bool cut = record.name != zone.listed_.name &&
                         std::any_of(ofName.begin(), ofName.end(), [](const auto& held) {
                             return held.type == records::rrtype::kNs;
                         });
        zone.hasDelegations_ = zone.hasDelegations_ || cut;
        if (responder::NameData* held = zone.names_.FindForChange(record.name)) {
            held->sets = ofName;
            held->delegation = cut;
        } else {
            responder::NameData data;
            data.sets = ofName;
            data.delegation = cut;
            zone.names_.Insert(record.name, data);
        }
    }
    own.clear();
    own.shrink_to_fit();
}

std::shared_ptr<const IndexedZone> ZoneBuilder::Finish(const SerialOrigin& serial) {
    IndexedZone& zone = *zone_;
    zone.readable_ = true;
    zone.serial_ = serial.stored;
    if (!serial.tracked) zone.servedSerial_ = UntrackedSerial(serial, zone.fingerprint_);
    LayOutOwnRecords();
    zone.names_.Seal();
    // The "www." name's address row; a name holding only records of its own types has none.
    const responder::NameData* www = zone.Find("www." + zone.listed_.name);
    if (www && www->address != Lookup::Missing) {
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
