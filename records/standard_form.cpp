#include "records/standard_form.h"

#include <algorithm>
#include <unordered_set>

#include "responder/address.h"
#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::records {

namespace {

// A record of the form and the row it stands for; none for the fallbacks, which no one row is.
struct Entry {
    ResourceRecord record;
    std::optional<std::size_t> row;
    // For the address of an old-type row that does not read: why. Its name then has no address,
    // whatever later rows of the name hold.
    std::optional<std::string> unreadable;
};

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

ResourceRecord AddressRecord(const Name& owner, std::span<const std::uint8_t> address,
                             std::uint32_t ttl) {
    return {owner, rrtype::kA, ttl, Bytes(address), std::nullopt};
}

// The names every zone has under its apex, made once; none when the apex is too long for them.
struct ZoneNames {
    Name apex, www, wildcard, hostmaster, ns1, mx1;

    static std::optional<ZoneNames> Of(const Name& apex) {
        auto www = apex.child("www");
        auto wildcard = apex.child("*");
        auto hostmaster = apex.child("hostmaster");
        auto ns1 = apex.child("ns1");
        auto mx1 = apex.child("mx1");
        if (!www || !wildcard || !hostmaster || !ns1 || !mx1) return std::nullopt;
        return ZoneNames{apex, *www, *wildcard, *hostmaster, *ns1, *mx1};
    }
};

class FormBuilder {
public:
    FormBuilder(ZoneNames names, std::uint32_t serial, std::span<const Row> rows)
        : names_(std::move(names)), serial_(serial), rows_(rows) {}

    StandardForm Build() {
        ReadRows();
        StandardForm form{names_.apex, {}, {}, {}};
        AddApexRecords(form);
        KeepOwnRecords();
        AddFallbacks();
        form.records.reserve(form.records.size() + kept_.size());
        form.sources.reserve(form.records.capacity());
        ServeByName(form);
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const RowProblem& a, const RowProblem& b) { return a.row < b.row; });
        form.unrepresented = std::move(problems_);
        return form;
    }

private:
    void Note(std::size_t row, std::string reason) {
        problems_.push_back({row, std::move(reason)});
    }

    void ReadRows() {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            if (IsOldType(row.type)) {
                if (!firstOld_) firstOld_ = i;
                if (row.type == rrtype::kMx) mailExchangerRows_.push_back(i);
                ReadAddressRow(i);
                continue;
            }
            std::string problem;
            auto record = ParseRow(names_.apex, row, problem);
            if (!record) {
                Note(i, problem);
            } else if (!record->owner.isAtOrBelow(names_.apex)) {
                Note(i, "Its name " + record->owner.presentation() + " is outside the zone");
            } else {
                own_.push_back({std::move(*record), i, {}});
            }
        }
    }

    // Every old-type row of a name in the zone gives its address; the earliest of each name is
    // the one answered (ServeByName).
    void ReadAddressRow(std::size_t i) {
        const Row& row = rows_[i];
        if (!row.name) {
            if (i != firstOld_) Note(i, "It has no name, so no query ever reaches it");
            return;
        }
        std::string problem;
        auto name = Name::FromDotted(*row.name, problem);
        if (!name) {
            Note(i, "The name: " + problem);
            return;
        }
        // Rows of names outside the zone are name servers' and exchangers' hosts elsewhere.
        if (!name->isAtOrBelow(names_.apex)) return;
        if (!wwwRow_ && name->equals(names_.www)) wwwRow_ = i;
        apexHasAddressRow_ = apexHasAddressRow_ || name->equals(names_.apex);
        wildcardHasAddressRow_ = wildcardHasAddressRow_ || name->equals(names_.wildcard);
        auto record = ParseRowAddress(row, problem);
        if (record) {
            kept_.push_back({std::move(*record), i, {}});
        } else {
            kept_.push_back({{std::move(*name), rrtype::kA, 0, {}, {}}, i, std::move(problem)});
        }
    }

    // The SOA and the apex's NS records: the first old-type row's name, then the targets of
    // the NS rows at the apex.
    void AddApexRecords(StandardForm& form) {
        Name primary = names_.ns1;
        if (firstOld_) {
            const Row& first = rows_[*firstOld_];
            std::string problem = "the name column is NULL";
            auto name =
                first.name ? Name::FromDotted(TrimSpaces(*first.name), problem) : std::nullopt;
            if (name) {
                primary = *name;
            } else {
                Note(*firstOld_, "Its name cannot be the zone's name server (" + problem +
                                     "): ns1. under the zone stands in for it");
            }
        }
        std::array<std::uint8_t, 2 * responder::kMaxNameLength + 20> soa;
        wire::Writer out(soa);
        out.bytes(primary.wire());
        out.bytes(names_.hostmaster.wire());
        for (const std::uint32_t value : {serial_, responder::kSoaRefresh, responder::kSoaRetry,
                                          responder::kSoaExpire, responder::kSoaMinimum}) {
            out.u32(value);
        }
        form.records.push_back(
            {names_.apex, rrtype::kSoa, responder::kZoneTtl, Bytes(out.written()), std::nullopt});
        form.sources.emplace_back();

        std::vector<Name> servers = {primary};
        std::vector<std::optional<std::size_t>> serverRows = {std::nullopt};
        for (const Entry& entry : own_) {
            const ResourceRecord& record = entry.record;
            if (record.type != rrtype::kNs || !record.owner.equals(names_.apex)) continue;
            const auto target = Name::FromWire(record.rdata);
            const bool known = std::any_of(servers.begin(), servers.end(), [&](const Name& server) {
                return server.equals(*target);
            });
            if (!known) {
                servers.push_back(*target);
                serverRows.push_back(entry.row);
            }
            if (record.ttl != responder::kZoneTtl) {
                Note(*entry.row, "Its TTL " + std::to_string(record.ttl) +
                                     ": the apex's NS records are served with 3600");
            }
        }
        for (std::size_t i = 0; i < servers.size(); ++i) {
            form.records.push_back(
                {names_.apex, rrtype::kNs, responder::kZoneTtl, Bytes(servers[i].wire()), 0});
            form.sources.push_back(serverRows[i]);
        }
    }

    // The delegation at or above `name` (strictly above with `strictly`), below the apex.
    [[nodiscard]] std::optional<Name> CutAbove(const Name& name, bool strictly) const {
        if (cuts_.empty()) return std::nullopt;
        const std::size_t apexLabels = names_.apex.labelCount();
        Name at = strictly ? name.parent() : name;
        for (std::size_t labels = at.labelCount(); labels > apexLabels; --labels) {
            if (cuts_.contains(at.key())) return at;
            at = at.parent();
        }
        return std::nullopt;
    }

    void KeepOwnRecords() {
        for (const Entry& entry : own_) {
            const ResourceRecord& record = entry.record;
            if (record.type == rrtype::kNs && !record.owner.equals(names_.apex)) {
                cuts_.insert(record.owner.key());
            }
        }
        for (Entry& entry : own_) {
            const ResourceRecord& record = entry.record;
            const std::size_t row = *entry.row;
            if (record.type == rrtype::kNs) {
                if (record.owner.equals(names_.apex)) continue;  // among the apex's records
                if (auto above = CutAbove(record.owner, true)) {
                    Note(row, "Hidden below the delegation at " + above->presentation());
                    continue;
                }
            } else if (auto cut = CutAbove(record.owner, false);
                       cut && record.type != rrtype::kAaaa) {
                Note(row, "Hidden by the delegation at " + cut->presentation() +
                              ": below it only addresses (glue) are served");
                continue;
            } else if (record.type == rrtype::kCname && record.owner.equals(names_.apex)) {
                Note(row, "A CNAME cannot stand at the apex, beside the zone's SOA and NS records");
                continue;
            }
            kept_.push_back(std::move(entry));
        }
        // Old-type rows below a delegation stay: they are its glue.
    }

    // The fallback address: the "www." row's, else the first old-type row's, else 0.0.0.0.
    std::optional<ResourceRecord> FallbackAddress() {
        const std::optional<std::size_t> source = wwwRow_ ? wwwRow_ : firstOld_;
        if (!source) {
            const std::array<std::uint8_t, 4> none{};
            return AddressRecord(names_.apex, none, responder::kAddressTtl);
        }
        const Row& row = rows_[*source];
        const auto address = responder::ParseStoredAddress(row.ip.value_or(""));
        const bool ttlReads = !row.ttl || (*row.ttl >= 0 && *row.ttl <= std::int64_t{kMaxTtl});
        if (!address || !ttlReads) {
            Note(*source,
                 "Its address or TTL does not read, and it is the zone's fallback "
                 "address: names without an address row of their own get no answer");
            return std::nullopt;
        }
        const auto ttl = row.ttl ? static_cast<std::uint32_t>(*row.ttl) : responder::kAddressTtl;
        return AddressRecord(names_.apex, *address, ttl);
    }

    // The fallbacks as standard records: the apex's A when it has no row of its own, the
    // wildcard A, and the zone's one MX at the apex and the wildcard.
    void AddFallbacks() {
        if (auto fallback = FallbackAddress()) {
            if (!apexHasAddressRow_) kept_.push_back({*fallback, {}, {}});
            if (!wildcardHasAddressRow_) {
                fallback->owner = names_.wildcard;
                kept_.push_back({*fallback, {}, {}});
            }
        }
        std::optional<ResourceRecord> exchanger;
        std::optional<std::size_t> exchangerRow;
        if (mailExchangerRows_.empty()) {
            std::array<std::uint8_t, responder::kMaxNameLength + 2> rdata;
            wire::Writer out(rdata);
            out.u16(50);
            out.bytes(names_.mx1.wire());
            exchanger = ResourceRecord{names_.apex, rrtype::kMx, responder::kMailExchangerTtl,
                                       Bytes(out.written()), 2};
        } else {
            std::string problem;
            exchangerRow = mailExchangerRows_.front();
            exchanger = ParseRow(names_.apex, rows_[*exchangerRow], problem);
            if (!exchanger) {
                Note(mailExchangerRows_.front(),
                     problem + "; it is the zone's mail exchanger, so MX queries get no answer");
            }
            for (std::size_t i = 1; i < mailExchangerRows_.size(); ++i) {
                Note(mailExchangerRows_[i],
                     "A second mail exchanger: MX queries get only the zone's first");
            }
        }
        if (exchanger) {
            kept_.push_back({*exchanger, exchangerRow, {}});
            exchanger->owner = names_.wildcard;
            kept_.push_back({*exchanger, {}, {}});
        }
    }

    // The kept records' indexes in the order of their names, then their types, then their
    // rows; each name's key made once.
    [[nodiscard]] std::vector<std::size_t> CanonicalOrder(std::vector<std::u16string>& keys) const {
        keys.reserve(kept_.size());
        for (const Entry& entry : kept_) keys.push_back(entry.record.owner.canonicalKey());
        std::vector<std::size_t> order(kept_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int names = keys[a].compare(keys[b]);
            return names != 0 ? names < 0 : kept_[a].record.type < kept_[b].record.type;
        });
        return order;
    }

    // Writes the kept records in canonical order, name by name: a CNAME alone at its name
    // (RFC 1034 section 3.6.2), the earliest address row of each name, and the records of a
    // set once each with the lowest TTL of the set.
    void ServeByName(StandardForm& out) {
        std::vector<std::u16string> keys;
        const std::vector<std::size_t> order = CanonicalOrder(keys);
        for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
            end = begin + 1;
            while (end < order.size() && keys[order[end]] == keys[order[begin]]) ++end;
            const auto name = std::span(order).subspan(begin, end - begin);
            const auto cname = std::find_if(name.begin(), name.end(), [&](std::size_t i) {
                return kept_[i].record.type == rrtype::kCname;
            });
            if (cname != name.end()) {
                for (const std::size_t i : name) {
                    if (i == *cname || !kept_[i].row) continue;
                    Note(*kept_[i].row, kept_[i].record.type == rrtype::kA
                                            ? "Its address is hidden by the CNAME at its name"
                                            : "Hidden by the CNAME at its name");
                }
                Serve(kept_[*cname], out);
                continue;
            }
            for (std::size_t first = 0, last = 0; first < name.size(); first = last) {
                last = first + 1;
                const std::uint16_t type = kept_[name[first]].record.type;
                while (last < name.size() && kept_[name[last]].record.type == type) ++last;
                ServeSet(name.subspan(first, last - first), out);
            }
        }
    }

    void ServeSet(std::span<const std::size_t> set, StandardForm& out) {
        Entry& head = kept_[set.front()];
        if (head.record.type == rrtype::kA) {
            // Only the earliest address row of a name answers.
            const std::vector<std::uint8_t> answered = head.record.rdata;
            if (head.unreadable) {
                Note(*head.row, *head.unreadable + ", so its name has no address");
            } else {
                Serve(head, out);
            }
            for (const std::size_t i : set.subspan(1)) {
                if (kept_[i].row &&
                    (head.unreadable || kept_[i].unreadable || kept_[i].record.rdata != answered)) {
                    Note(*kept_[i].row,
                         "Its address is never answered: an earlier row of the same name answers");
                }
            }
            return;
        }
        const std::size_t served = out.records.size();
        // The set's records share one TTL (RFC 2181 section 5.2), the lowest of its rows, as
        // Corvane answers them.
        std::uint32_t ttl = head.record.ttl;
        for (const std::size_t i : set) ttl = std::min(ttl, kept_[i].record.ttl);
        NoteTtl(head, ttl);
        Serve(head, out);
        for (const std::size_t i : set.subspan(1)) {
            Entry& entry = kept_[i];
            const bool duplicate = std::any_of(
                out.records.begin() + static_cast<std::ptrdiff_t>(served), out.records.end(),
                [&](const ResourceRecord& r) { return r.rdata == entry.record.rdata; });
            if (duplicate) {
                if (entry.row) Note(*entry.row, "The same record as an earlier row");
                continue;
            }
            NoteTtl(entry, ttl);
            Serve(entry, out);
        }
    }

    // Gives the entry its set's TTL, and notes its row when that is not its own.
    void NoteTtl(Entry& entry, std::uint32_t ttl) {
        if (entry.record.ttl == ttl) return;
        if (entry.row) {
            Note(*entry.row, "Its TTL " + std::to_string(entry.record.ttl) + " is served as " +
                                 std::to_string(ttl) + ", the lowest of its set");
        }
        entry.record.ttl = ttl;
    }

    // Moves the entry's record to the form.
    void Serve(Entry& entry, StandardForm& out) {
        if (entry.row && entry.record.owner.firstLabel() == "*") {
            Note(*entry.row,
                 "Its name starts with \"*\": a secondary answers every name "
                 "under it without records of its own from it, where Corvane "
                 "answers only the name itself");
        }
        out.records.push_back(std::move(entry.record));
        out.sources.push_back(entry.row);
    }

    ZoneNames names_;
    std::uint32_t serial_;
    std::span<const Row> rows_;

    std::vector<Entry> own_;   // the own-type records of the zone, in row order
    std::vector<Entry> kept_;  // the form's records but the apex's SOA and NS
    std::vector<RowProblem> problems_;
    std::unordered_set<std::string> cuts_;  // delegations' keys
    std::vector<std::size_t> mailExchangerRows_;
    std::optional<std::size_t> firstOld_;
    std::optional<std::size_t> wwwRow_;  // the earliest old-type row named "www." + zone
    bool apexHasAddressRow_ = false;
    bool wildcardHasAddressRow_ = false;
};

}  // namespace

std::optional<StandardForm> MakeStandardForm(std::string_view zoneName, std::uint32_t serial,
                                             std::span<const Row> rows, std::string& problem) {
    std::string nameProblem;
    const auto apex = Name::FromDotted(zoneName, nameProblem);
    if (!apex) {
        problem = "The zone's name: " + nameProblem;
        return std::nullopt;
    }
    auto names = ZoneNames::Of(*apex);
    if (!names) {
        problem = "The zone's name is too long for the names under it (hostmaster., www., *.)";
        return std::nullopt;
    }
    return FormBuilder(std::move(*names), serial, rows).Build();
}

}  // namespace corvane::records
