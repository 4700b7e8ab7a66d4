#include "records/standard_form.h"

#include <algorithm>
#include <unordered_map>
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
        std::vector<ResourceRecord> apexRecords = ApexRecords();
        KeepOwnRecords();
        AddFallbacks();
        KeepCnamesAlone();
        NoteWildcardNames();
        MakeSetsAgree();
        std::stable_sort(kept_.begin(), kept_.end(), [](const Entry& a, const Entry& b) {
            const int order = CanonicalCompare(a.record.owner, b.record.owner);
            return order != 0 ? order < 0 : a.record.type < b.record.type;
        });
        StandardForm form{names_.apex, std::move(apexRecords), {}};
        form.records.reserve(form.records.size() + kept_.size());
        for (auto& entry : kept_) form.records.push_back(std::move(entry.record));
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const RowProblem& a, const RowProblem& b) { return a.row < b.row; });
        form.unrepresented = std::move(problems_);
        return form;
    }

  private:
    // The earliest old-type row of a name in the zone, and its A record when it has one.
    struct FirstAddress {
        std::size_t row;
        std::optional<std::size_t> kept;  // its index in kept_
    };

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
                own_.push_back({std::move(*record), i});
            }
        }
    }

    void ReadAddressRow(std::size_t i) {
        const Row& row = rows_[i];
        if (!row.name) {
            if (i != firstOld_) Note(i, "It has no name, so no query ever reaches it");
            return;
        }
        std::string problem;
        const auto name = Name::FromDotted(*row.name, problem);
        if (!name) {
            Note(i, "The name: " + problem);
            return;
        }
        // Rows of names outside the zone are name servers' and exchangers' hosts elsewhere.
        if (!name->isAtOrBelow(names_.apex)) return;
        auto record = ParseRowAddress(row, problem);
        const auto [first, isFirst] = firstAddress_.try_emplace(name->key(), FirstAddress{i, {}});
        if (!isFirst) {
            const auto& earlier = first->second.kept;
            if (!record || !earlier || kept_[*earlier].record.rdata != record->rdata) {
                Note(i, "Its address is never answered: an earlier row of the same name answers");
            }
            return;
        }
        if (name->equals(names_.www) && !wwwRow_) wwwRow_ = i;
        if (!record) {
            Note(i, problem + ", so its name has no address");
            return;
        }
        first->second.kept = kept_.size();
        kept_.push_back({std::move(*record), i});
    }

    // The SOA and the apex's NS records: the first old-type row's name, then the targets of
    // the NS rows at the apex.
    std::vector<ResourceRecord> ApexRecords() {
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
        std::vector<ResourceRecord> records;
        std::array<std::uint8_t, 2 * responder::kMaxNameLength + 20> soa;
        wire::Writer out(soa);
        out.bytes(primary.wire());
        out.bytes(names_.hostmaster.wire());
        for (const std::uint32_t value : {serial_, responder::kSoaRefresh, responder::kSoaRetry,
                                          responder::kSoaExpire, responder::kSoaMinimum}) {
            out.u32(value);
        }
        records.push_back(
            {names_.apex, rrtype::kSoa, responder::kZoneTtl, Bytes(out.written()), std::nullopt});

        std::vector<Name> servers = {primary};
        for (const Entry& entry : own_) {
            const ResourceRecord& record = entry.record;
            if (record.type != rrtype::kNs || !record.owner.equals(names_.apex)) continue;
            const auto target = Name::FromWire(record.rdata);
            const bool known = std::any_of(servers.begin(), servers.end(), [&](const Name& server) {
                return server.equals(*target);
            });
            if (!known) servers.push_back(*target);
            if (record.ttl != responder::kZoneTtl) {
                Note(*entry.row, "Its TTL " + std::to_string(record.ttl) +
                                     ": the apex's NS records are served with 3600");
            }
        }
        for (const Name& server : servers) {
            records.push_back(
                {names_.apex, rrtype::kNs, responder::kZoneTtl, Bytes(server.wire()), 0});
        }
        return records;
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
            if (!firstAddress_.contains(names_.apex.key())) kept_.push_back({*fallback, {}});
            if (!firstAddress_.contains(names_.wildcard.key())) {
                fallback->owner = names_.wildcard;
                kept_.push_back({*fallback, {}});
            }
        }
        std::optional<ResourceRecord> exchanger;
        if (mailExchangerRows_.empty()) {
            std::array<std::uint8_t, responder::kMaxNameLength + 2> rdata;
            wire::Writer out(rdata);
            out.u16(50);
            out.bytes(names_.mx1.wire());
            exchanger = ResourceRecord{names_.apex, rrtype::kMx, responder::kMailExchangerTtl,
                                       Bytes(out.written()), 2};
        } else {
            std::string problem;
            exchanger = ParseRow(names_.apex, rows_[mailExchangerRows_.front()], problem);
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
            kept_.push_back({*exchanger, {}});
            exchanger->owner = names_.wildcard;
            kept_.push_back({*exchanger, {}});
        }
    }

    // A CNAME stands alone at its name (RFC 1034 section 3.6.2): the first one stays, with
    // nothing else beside it.
    void KeepCnamesAlone() {
        std::unordered_map<std::string, std::size_t> cnames;  // name's key to its CNAME in kept_
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].record.type == rrtype::kCname)
                cnames.try_emplace(kept_[i].record.owner.key(), i);
        }
        if (cnames.empty()) return;
        std::vector<Entry> alone;
        alone.reserve(kept_.size());
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            Entry& entry = kept_[i];
            const auto cname = cnames.find(entry.record.owner.key());
            if (cname == cnames.end() || cname->second == i) {
                alone.push_back(std::move(entry));
            } else if (entry.row) {
                Note(*entry.row, entry.record.type == rrtype::kA
                                     ? "Its address is hidden by the CNAME at its name"
                                     : "Hidden by the CNAME at its name");
            }
        }
        kept_ = std::move(alone);
    }

    void NoteWildcardNames() {
        for (const Entry& entry : kept_) {
            if (entry.row && entry.record.owner.firstLabel() == "*") {
                Note(*entry.row,
                     "Its name starts with \"*\": a secondary answers every name "
                     "under it without records of its own from it, where Corvane "
                     "answers only the name itself");
            }
        }
    }

    // The records of a set (one name, one type) share the TTL of its first (RFC 2181 section
    // 5.2), and each is there once.
    void MakeSetsAgree() {
        std::unordered_map<std::string, std::size_t> firstOfSet;
        std::vector<Entry> agreed;
        agreed.reserve(kept_.size());
        for (Entry& entry : kept_) {
            std::string key = entry.record.owner.key();
            key += static_cast<char>(entry.record.type >> 8);
            key += static_cast<char>(entry.record.type & 0xFF);
            const auto [first, isFirst] = firstOfSet.try_emplace(std::move(key), agreed.size());
            if (!isFirst) {
                const ResourceRecord& head = agreed[first->second].record;
                const bool duplicate =
                    std::any_of(agreed.begin() + static_cast<std::ptrdiff_t>(first->second),
                                agreed.end(), [&](const Entry& other) {
                                    return other.record.type == entry.record.type &&
                                           other.record.owner.equals(entry.record.owner) &&
                                           other.record.rdata == entry.record.rdata;
                                });
                if (duplicate) {
                    if (entry.row) Note(*entry.row, "The same record as an earlier row");
                    continue;
                }
                if (entry.record.ttl != head.ttl) {
                    if (entry.row) {
                        Note(*entry.row, "Its TTL " + std::to_string(entry.record.ttl) +
                                             " is served as " + std::to_string(head.ttl) +
                                             ", the TTL of the first record of its set");
                    }
                    entry.record.ttl = head.ttl;
                }
            }
            agreed.push_back(std::move(entry));
        }
        kept_ = std::move(agreed);
    }

    ZoneNames names_;
    std::uint32_t serial_;
    std::span<const Row> rows_;

    std::vector<Entry> own_;   // the own-type records of the zone, in row order
    std::vector<Entry> kept_;  // the form's records but the apex's SOA and NS
    std::vector<RowProblem> problems_;
    std::unordered_map<std::string, FirstAddress> firstAddress_;  // by name's key
    std::unordered_set<std::string> cuts_;                        // delegations' keys
    std::vector<std::size_t> mailExchangerRows_;
    std::optional<std::size_t> firstOld_;
    std::optional<std::size_t> wwwRow_;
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
