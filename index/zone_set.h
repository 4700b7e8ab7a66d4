// Every zone of one state of the index, for answering queries. The zone list and the zones are
// shared with the states before and after it that did not read them again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/indexed_zone.h"
#include "index/name_table.h"
#include "responder/query.h"
#include "responder/zone_data.h"

namespace corvane::index {

// The first zone of each name, in the list's order: the one its queries go to. Names longer than
// any query name are left out.
std::vector<ListedZone> FirstOfEachName(std::vector<ListedZone> listed);

// One reading of the zone list, the first zone of each name only, with the zones found by name.
class ZoneList {
public:
    ZoneList(std::vector<ListedZone> listed, std::uint64_t epoch);

    [[nodiscard]] const std::vector<ListedZone>& zones() const { return listed_; }
    // The position of the zone of that name (comparable form) or ID.
    [[nodiscard]] std::optional<std::size_t> ByName(std::string_view comparable) const;
    [[nodiscard]] std::optional<std::size_t> ById(std::int64_t id) const;
    [[nodiscard]] std::size_t maxLabels() const { return maxLabels_; }
    [[nodiscard]] std::uint64_t epoch() const { return epoch_; }

private:
    std::vector<ListedZone> listed_;
    NameTable<std::uint32_t> names_;
    std::unordered_map<std::int64_t, std::size_t> byId_;
    std::size_t maxLabels_ = 0;
    std::uint64_t epoch_;
};

class ZoneSet final : public responder::ZoneSet {
public:
    // A set in which every lookup fails: the zone list could not be read.
    explicit ZoneSet(std::uint64_t epoch = 0) : failedEpoch_(epoch) {}
    // `zones` holds one zone for each of the list's, in the same order.
    ZoneSet(std::shared_ptr<const ZoneList> list,
            std::vector<std::shared_ptr<const IndexedZone>> zones);

    responder::Lookup FindZone(std::string_view name, const responder::Zone*& zone) const override;
    // Without a list every name is looked up, so that every query fails.
    [[nodiscard]] std::size_t maxZoneLabels() const override {
        return list_ ? list_->maxLabels() : responder::kMaxLabels;
    }

    [[nodiscard]] bool listReadable() const { return list_ != nullptr; }
    // Null when the list could not be read.
    [[nodiscard]] const std::shared_ptr<const ZoneList>& list() const { return list_; }
    [[nodiscard]] const std::vector<std::shared_ptr<const IndexedZone>>& zones() const {
        return zones_;
    }
    // The zone of that ID, or null.
    [[nodiscard]] std::shared_ptr<const IndexedZone> ZoneById(std::int64_t id) const;
    // Which reading read the zone list (or failed to).
    [[nodiscard]] std::uint64_t listEpoch() const { return list_ ? list_->epoch() : failedEpoch_; }
    [[nodiscard]] std::uint64_t rowCount() const;

private:
    std::shared_ptr<const ZoneList> list_;
    std::vector<std::shared_ptr<const IndexedZone>> zones_;
    std::uint64_t failedEpoch_ = 0;
};

}  // namespace corvane::index
