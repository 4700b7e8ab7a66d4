// One zone of the index: its rows laid out for answering, read once and then only read. A zone
// gives exactly the answers the zone table gives under the store's rules (see the README's "The
// zone database"): names compare ignoring ASCII letter case and trailing spaces, the earliest row
// of a name answers for it, and a value that cannot be read fails the query that reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/name_table.h"
#include "responder/zone_data.h"

namespace corvane::index {

// A zone of the zone list as read: its ID, its name in comparable form, and whether its table is
// there.
struct ListedZone {
    std::int64_t id = 0;
    std::string name;
    bool hasTable = false;
    bool operator==(const ListedZone&) const = default;
};

// One row of a zone table as read, in rowid order. Views are valid during the Add call only.
struct StoredRow {
    bool mailExchanger = false;  // type = 15, as SQL compares it
    std::optional<std::int64_t> type;  // when it is an integer
    std::optional<std::string_view> name;
    std::optional<std::string_view> ip;
    std::optional<std::string_view> additional;
    // Tables with a TTL column: NULL is the type's default; -1 stands for a value no record can
    // have.
    std::optional<std::int64_t> ttl;
};

// What tells two readings of a zone's rows apart: their count and a 128-bit hash of their values
// in order.
struct Fingerprint {
    std::uint64_t rows = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const Fingerprint&) const = default;

    void Add(const StoredRow& row);
};

class IndexedZone;

// Where a zone's SOA serial comes from: the one stored for it, which its triggers raise with
// every change; or, for a zone whose table lacks its triggers (made by another tool), one kept
// in memory that rises with every change a reading finds.
struct SerialOrigin {
    std::optional<std::int64_t> stored;
    bool tracked = true;
    const IndexedZone* previous = nullptr;  // the zone as served before this reading, if any
};

class IndexedZone final : public responder::Zone {
public:
    explicit IndexedZone(ListedZone listed);

    [[nodiscard]] bool readable() const override { return readable_; }
    [[nodiscard]] std::size_t labelCount() const override { return labels_; }
    [[nodiscard]] const responder::NameData* Find(std::string_view name) const override;
    [[nodiscard]] bool hasDelegations() const override { return hasDelegations_; }
    [[nodiscard]] responder::Lookup FallbackAddress(
        responder::AddressAnswer& answer) const override;
    [[nodiscard]] responder::Lookup FirstMailExchanger(
        responder::MailExchangerAnswer& answer) const override;
    [[nodiscard]] responder::Lookup Apex(responder::ApexData& apex) const override;

    // The zone list's entry the zone was read for.
    [[nodiscard]] const ListedZone& listed() const { return listed_; }
    [[nodiscard]] std::int64_t id() const { return listed_.id; }
    [[nodiscard]] const Fingerprint& fingerprint() const { return fingerprint_; }
    [[nodiscard]] std::uint64_t rowCount() const { return fingerprint_.rows; }
    [[nodiscard]] std::optional<std::int64_t> storedSerial() const { return serial_; }
    // The serial its SOA carries now.
    [[nodiscard]] std::uint32_t answeredSerial() const;
    // Which reading made the zone: readings are numbered in the order of the states they read.
    [[nodiscard]] std::uint64_t epoch() const { return epoch_; }

private:
    friend class ZoneBuilder;

    struct Exchanger {
        std::uint16_t preference = 0;
        std::vector<std::uint8_t> name;
        std::uint32_t ttl = 0;
    };

    ListedZone listed_;
    std::size_t labels_;
    bool readable_ = false;
    bool addressesReadable_ = true;
    std::uint64_t epoch_ = 0;
    Fingerprint fingerprint_;
    std::optional<std::int64_t> serial_;
    std::optional<std::uint32_t> servedSerial_;  // a zone without its triggers: kept in memory

    NameTable<responder::NameData> names_;  // by comparable row name
    // The records of the types with rows of their own, which the names' sets view.
    std::vector<responder::RecordSet> sets_;
    std::vector<responder::RecordData> records_;
    std::vector<std::uint8_t> rdata_;
    bool hasDelegations_ = false;
    responder::Lookup fallback_ = responder::Lookup::Missing;
    responder::AddressAnswer fallbackAnswer_;
    responder::Lookup exchanger_ = responder::Lookup::Missing;
    Exchanger firstExchanger_;
    // The first row: the name server of the apex records.
    bool hasRows_ = false;
    responder::Lookup nameServer_ = responder::Lookup::Missing;  // Failed: unreadable name
    std::vector<std::uint8_t> nameServerWire_;
    responder::Lookup glue_ = responder::Lookup::Missing;
    responder::Ipv4Address glueAddress_{};
};

// Builds a zone from its rows, given in rowid order.
class ZoneBuilder {
public:
    ZoneBuilder(ListedZone listed, std::uint64_t epoch);

    void Add(const StoredRow& row);
    // For a table whose columns are not all there: the rows' names and addresses could not be
    // read (every address and the apex records fail), or the first mail exchanger was read by
    // itself (name and preference; none when the zone has none) or could not be read.
    void AddressesUnreadable();
    void FirstMailExchanger(std::optional<std::string_view> name,
                            std::optional<std::string_view> preference);
    void MailExchangerUnreadable();
    std::shared_ptr<const IndexedZone> Finish(const SerialOrigin& serial);

    // A zone that is listed but whose table is missing or could not be read: every query in it
    // fails.
    static std::shared_ptr<const IndexedZone> Unreadable(ListedZone listed, std::uint64_t epoch);

private:
    // A record of a type with rows of its own, until the names' sets are laid out.
    struct OwnRecord {
        std::string name;  // comparable
        std::uint16_t type = 0;
        std::uint32_t ttl = 0;
        std::vector<std::uint8_t> rdata;
        std::uint16_t compressibleNameAt = responder::kNoCompressibleName;
        bool readable = true;
    };

    void AddName(std::string_view name, const StoredRow& row);
    void AddOwnRecord(std::int64_t type, const StoredRow& row);
    void SetExchanger(const StoredRow& row);
    void LayOutOwnRecords();

    std::unique_ptr<IndexedZone> zone_;
    std::vector<OwnRecord> ownRecords_;
    bool first_ = true;
    bool exchangerSeen_ = false;
    std::optional<responder::AddressAnswer> firstAddress_;  // none: the first row's is unreadable
};

}  // namespace corvane::index
