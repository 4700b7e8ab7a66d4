/*
 * Prepares a zone listing for lookup by name and by ID, then finds the zone that a query or caller
 * asks for. Both lookups give a position in the list, and the same position picks the zone from
 * those held beside it, so the two must match in order and length. Without a list, name lookups
 * fail and ID lookups give null.
 */
#include "index/zone_set.h"

#include <algorithm>
#include <unordered_set>

#include "store/names.h"

namespace corvane::index {

using responder::Lookup;

std::vector<ListedZone> FirstOfEachName(std::vector<ListedZone> listed) {
    std::vector<ListedZone> first;
    std::unordered_set<std::string> seen;
    for (auto& zone : listed) {
        if (zone.name.size() > store::kMaxComparableName) continue;
        // A failed insert means an earlier entry took the name: IDs 4, 7 and 9 named a, b and a
        // leave 4 and 7.
        if (seen.insert(zone.name).second) first.push_back(std::move(zone));
    }
    return first;
}

ZoneList::ZoneList(std::vector<ListedZone> listed, std::uint64_t epoch)
    : listed_(std::move(listed)), epoch_(epoch) {
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const std::string& name = listed_[i].name;
        names_.Insert(name, static_cast<std::uint32_t>(i));
        byId_.emplace(listed_[i].id, i);
        // Dots plus one: example.com has one dot and so two labels.
        const auto labels = static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')) + 1;
        maxLabels_ = std::max(maxLabels_, labels);
    }
    names_.Seal();
}

std::optional<std::size_t> ZoneList::ByName(std::string_view comparable) const {
    const std::uint32_t* position = names_.Find(comparable);
    if (!position) return std::nullopt;
    return *position;
}

std::optional<std::size_t> ZoneList::ById(std::int64_t id) const {
    const auto found = byId_.find(id);
    if (found == byId_.end()) return std::nullopt;
    return found->second;
}

ZoneSet::ZoneSet(std::shared_ptr<const ZoneList> list,
                 std::vector<std::shared_ptr<const IndexedZone>> zones)
    : list_(std::move(list)), zones_(std::move(zones)) {}

Lookup ZoneSet::FindZone(std::string_view name, const responder::Zone*& zone) const {
    if (!list_) return Lookup::Failed;
    store::ComparableBuffer buffer;
    const auto key = store::ComparableName(name, buffer);
    const auto position = key ? list_->ByName(*key) : std::nullopt;
    // A name with no comparable form counts as missing too, and the caller's pointer is left
    // untouched.
    if (!position) return Lookup::Missing;
    // The pointer owns nothing: it is good only while this set or another owner keeps the zone.
    zone = zones_[*position].get();
    return Lookup::Found;
}

std::shared_ptr<const IndexedZone> ZoneSet::ZoneById(std::int64_t id) const {
    const auto position = list_ ? list_->ById(id) : std::nullopt;
    return position ? zones_[*position] : nullptr;
}

std::uint64_t ZoneSet::rowCount() const {
    std::uint64_t rows = 0;
    for (const auto& zone : zones_) rows += zone->rowCount();
    return rows;
}

}  // namespace corvane::index
