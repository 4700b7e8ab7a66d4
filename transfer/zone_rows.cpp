/*
 * Keeps a zone's rows in a map by rowid, with side indexes by name key and for the old, MX and NS
 * types, and turns journal changes into the difference they make. Add and Remove change the map
 * and the indexes together, so the indexes hold just the rowids the map holds. Apply gathers the
 * names the changes can reach, plays the changes forward, takes the rows of those names, plays
 * them back to take the earlier rows, then plays them forward again and compares the two small
 * forms. The changes must come in journal order, since each has to fit the rows the one before it
 * left.
 */
#include "transfer/zone_rows.h"

#include "store/schema.h"

namespace corvane::transfer {

namespace {

// A change with no type counts as type 0. A type stored as text that reads as fifteen becomes the
// number 15, so that the row lands among the mail exchangers.
records::Row RowOf(const store::JournalChange& change) {
    std::int64_t type = change.type.value_or(0);
    if (change.typeIsText && change.typeFifteen) type = 15;
    return {type, change.name, change.ip, change.additional, change.ttl};
}

bool SameRow(const records::Row& a, const records::Row& b) {
    return a.type == b.type && a.name == b.name && a.ip == b.ip && a.additional == b.additional &&
           a.ttl == b.ttl;
}

}  // namespace

ZoneRows::ZoneRows(const std::string& zoneName, const std::vector<NumberedRow>& rows)
    : zoneName_(zoneName) {
    for (const NumberedRow& row : rows) Add(row.rowId, row.row);
}

// Two rows share a name when their names read as one (records::Name::FromDotted): ASCII letters
// small, the blanks after it and one final dot left out. Made without reading the name, since it
// runs for every row of a zone once.
std::string ZoneRows::KeyOf(const records::Row& row) const {
    if (!row.name) return {};
    std::string_view text = records::TrimTrailingSpaces(*row.name);
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::string key(text);
    for (char& c : key) c = records::LowerAscii(c);
    return key;
}

bool ZoneRows::Add(std::int64_t rowId, const records::Row& row) {
    // A rowid already held is refused before an index is touched, so a failed Add leaves nothing
    // to clean up.
    if (!rows_.emplace(rowId, row).second) return false;
    byName_[KeyOf(row)].insert(rowId);
    if (records::IsOldType(row.type)) oldTypes_.insert(rowId);
    if (row.type == records::rrtype::kMx) exchangers_.insert(rowId);
    if (row.type == records::rrtype::kNs) nameServers_.insert(rowId);
    return true;
}

// The journaled row must equal the held one in every field. A mismatch means the journal and the
// rows have parted, and nothing is changed.
bool ZoneRows::Remove(std::int64_t rowId, const records::Row& row) {
    const auto found = rows_.find(rowId);
    if (found == rows_.end() || !SameRow(found->second, row)) return false;
    const std::string key = KeyOf(row);
    if (auto named = byName_.find(key); named != byName_.end()) {
        named->second.erase(rowId);
        if (named->second.empty()) byName_.erase(named);
    }
    oldTypes_.erase(rowId);
    exchangers_.erase(rowId);
    nameServers_.erase(rowId);
    rows_.erase(found);
    return true;
}

bool ZoneRows::Do(const store::JournalChange& change, bool undo) {
    if (!change.rowId) return false;
    // Undoing swaps the two operations: an added row is removed, and any other change is added
    // back.
    const bool adding = (change.change == store::kRowAdded) != undo;
    return adding ? Add(*change.rowId, RowOf(change)) : Remove(*change.rowId, RowOf(change));
}

std::vector<NumberedRow> ZoneRows::All() const {
    std::vector<NumberedRow> all;
    all.reserve(rows_.size());
    for (const auto& [rowId, row] : rows_) all.push_back({rowId, row});
    return all;
}

void ZoneRows::AddZoneWideNames(std::set<std::string>& names) const {
    // Only the lowest rowid of each of these two sets counts, as the form uses just the first such
    // row; every NS row counts.
    for (const auto* rows : {&oldTypes_, &exchangers_}) {
        if (!rows->empty()) names.insert(KeyOf(rows_.at(*rows->begin())));
    }
    for (const std::int64_t rowId : nameServers_) names.insert(KeyOf(rows_.at(rowId)));
}

std::vector<NumberedRow> ZoneRows::Reduced(const std::set<std::string>& names) const {
    // A set drops rowids chosen twice and yields them in ascending order, the row order MakeForm
    // is given elsewhere too.
    std::set<std::int64_t> chosen(nameServers_.begin(), nameServers_.end());
    if (!oldTypes_.empty()) chosen.insert(*oldTypes_.begin());
    if (!exchangers_.empty()) chosen.insert(*exchangers_.begin());
    for (const std::string& name : names) {
        if (const auto named = byName_.find(name); named != byName_.end()) {
            chosen.insert(named->second.begin(), named->second.end());
        }
    }
    std::vector<NumberedRow> rows;
    rows.reserve(chosen.size());
    for (const std::int64_t rowId : chosen) rows.push_back({rowId, rows_.at(rowId)});
    return rows;
}

std::optional<Difference> ZoneRows::Apply(const std::vector<store::JournalChange>& changes,
                                          std::uint32_t oldSerial, std::uint32_t newSerial) {
    std::set<std::string> names;
    for (const auto& change : changes) {
        if (change.type == records::rrtype::kNs) return std::nullopt;
        names.insert(KeyOf(RowOf(change)));
    }
    const records::Row apex{records::rrtype::kA, zoneName_, {}, {}, {}};
    const std::string apexKey = KeyOf(apex);
    names.insert(apexKey);
    names.insert("www." + apexKey);
    names.insert("*." + apexKey);
    // Called before and again after the changes, because they can move the first row. If rows 5
    // and 9 are of an old type and 5 is removed, the names of both must be in the set for both
    // reductions.
    AddZoneWideNames(names);
    std::size_t done = 0;
    // `done` counts the changes applied so far, so this takes back just those, the last one first.
    const auto undoDone = [&] {
        while (done > 0) Do(changes[--done], true);
    };
    for (; done < changes.size(); ++done) {
        if (!Do(changes[done], false)) {
            undoDone();
            return std::nullopt;
        }
    }
    AddZoneWideNames(names);
    const std::vector<NumberedRow> after = Reduced(names);
    // The same final set of names must select both sides, and it is complete only after the
    // changes; hence the rows go back for `before` and forward once more.
    undoDone();
    const std::vector<NumberedRow> before = Reduced(names);
    for (done = 0; done < changes.size(); ++done) Do(changes[done], false);
    const auto from = MakeForm(zoneName_, oldSerial, before);
    const auto to = MakeForm(zoneName_, newSerial, after);
    if (!from || !to) return std::nullopt;
    return Compare(*from, *to);
}

}  // namespace corvane::transfer
