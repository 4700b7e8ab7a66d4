#include "zonefile/import_plan.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "records/standard_form.h"
#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::zonefile {

namespace {

using records::Name;
using records::ResourceRecord;
using records::Row;
namespace rrtype = records::rrtype;

// 64-bit FNV-1a over a name with its letters made small, so that names that compare equal
// hash equal, then over more bytes. Tables keyed by it check the records themselves, for the
// rare hashes that collide.
class Hash {
public:
    Hash& name(const Name& name) {
        for (const std::uint8_t byte : name.wire()) {
            add(static_cast<std::uint8_t>(records::LowerAscii(static_cast<char>(byte))));
        }
        return *this;
    }
    Hash& type(std::uint16_t type) {
        add(static_cast<std::uint8_t>(type >> 8));
        add(static_cast<std::uint8_t>(type));
        return *this;
    }
    Hash& bytes(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) add(byte);
        return *this;
    }
    [[nodiscard]] std::uint64_t value() const { return value_; }

private:
    void add(std::uint8_t byte) { value_ = (value_ ^ byte) * 0x100000001b3; }
    std::uint64_t value_ = 0xcbf29ce484222325;
};

// Records of one name, type and RDATA are the same record, whatever their TTLs.
std::uint64_t RecordHash(const ResourceRecord& record) {
    return Hash().name(record.owner).type(record.type).bytes(record.rdata).value();
}

bool SameRecord(const ResourceRecord& a, const ResourceRecord& b) {
    return a.type == b.type && a.rdata == b.rdata && a.owner.equals(b.owner);
}

using HashIndex = std::unordered_multimap<std::uint64_t, std::size_t>;

std::string OneLine(const ResourceRecord& record, const Name& origin) {
    std::string text = records::PresentRecord(record, origin);
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// The name at `offset` in the record's RDATA to its end.
std::optional<Name> NameIn(const ResourceRecord& record, std::size_t offset) {
    if (record.rdata.size() < offset) return std::nullopt;
    return Name::FromWire(std::span(record.rdata).subspan(offset));
}

// RFC 1035 section 3.3.13.
struct Soa {
    Name primary, mailbox;
    std::array<std::uint32_t, 5> numbers;  // serial, refresh, retry, expire, minimum
};

std::optional<Soa> ReadSoa(const ResourceRecord& record) {
    std::span<const std::uint8_t> rdata(record.rdata);
    std::size_t size = 0;
    auto primary = Name::ReadWire(rdata, size);
    if (!primary) return std::nullopt;
    rdata = rdata.subspan(size);
    auto mailbox = Name::ReadWire(rdata, size);
    if (!mailbox || rdata.size() - size != 20) return std::nullopt;
    wire::Reader in(rdata.subspan(size));
    Soa soa{std::move(*primary), std::move(*mailbox), {}};
    for (auto& number : soa.numbers) number = in.u32();
    return soa;
}

// Whether the RDATA of a type this reads field by field holds its fields: the scanner's always
// do, and the names and numbers taken from them below need no further check.
bool ReadsAsItsType(const ResourceRecord& record) {
    switch (record.type) {
        case rrtype::kA:
            return record.rdata.size() == 4;
        case rrtype::kNs:
            return NameIn(record, 0).has_value();
        case rrtype::kMx:
            return NameIn(record, 2).has_value();
        case rrtype::kSoa:
            return ReadSoa(record).has_value();
        default:
            return true;  // read by the row it becomes, which lists what does not read
    }
}

std::uint16_t Preference(const ResourceRecord& mx) {
    return static_cast<std::uint16_t>(mx.rdata[0] << 8 | mx.rdata[1]);
}

class Planner {
public:
    Planner(const Name& apex, const Name& wildcard, std::span<const FileRecord> records)
        : apex_(apex),
          wildcard_(wildcard),
          records_(records),
          listed_(records.size(), false),
          skipped_(records.size(), false) {}

    std::optional<ImportPlan> Plan(std::string zoneName, std::string& error) {
        Sort();
        AddFirstRow();
        AddAddressRows();
        AddMailExchangerRow();
        AddOwnRows();
        std::string problem;
        const auto form = records::MakeStandardForm(zoneName, serial_.value_or(0), rows_, problem);
        if (!form) {
            error = problem;
            return std::nullopt;
        }
        ListWhatTheFormDoesNotHold(*form);
        std::stable_sort(
            listing_.begin(), listing_.end(),
            [](const ListedRecord& a, const ListedRecord& b) { return a.line < b.line; });
        return ImportPlan{std::move(zoneName), std::move(rows_), serial_, std::move(listing_)};
    }

private:
    const ResourceRecord& At(std::size_t i) const { return records_[i].record; }

    void List(std::size_t i, std::string reason) {
        if (listed_[i]) return;
        listed_[i] = true;
        listing_.push_back({records_[i].line, OneLine(At(i), apex_), std::move(reason)});
    }

    void AddRow(Row row, std::optional<std::size_t> source) {
        rows_.push_back(std::move(row));
        rowSource_.push_back(source);
    }

    // The file's record found under `hash` in `index` that `same` takes for the one sought.
    template <typename Same>
    std::optional<std::size_t> Find(const HashIndex& index, std::uint64_t hash, Same&& same) const {
        const auto [first, last] = index.equal_range(hash);
        for (auto at = first; at != last; ++at) {
            if (same(at->second)) return at->second;
        }
        return std::nullopt;
    }

    // The name's first A record in the file.
    [[nodiscard]] std::optional<std::size_t> FirstAddress(const Name& name) const {
        return Find(firstAddress_, Hash().name(name).value(),
                    [&](std::size_t i) { return At(i).owner.equals(name); });
    }

    // Each record to its kind; the same record twice is one record.
    void Sort() {
        HashIndex seen;
        seen.reserve(records_.size());
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const ResourceRecord& record = At(i);
            if (!record.owner.isAtOrBelow(apex_)) {
                List(i, "Its name is outside the zone " + apex_.presentation());
                continue;
            }
            const std::uint64_t hash = RecordHash(record);
            if (Find(seen, hash, [&](std::size_t j) { return SameRecord(At(j), record); })) {
                skipped_[i] = true;
                continue;
            }
            seen.emplace(hash, i);
            if (!ReadsAsItsType(record)) {
                List(i, "Its data does not read as " + records::TypeName(record.type));
                continue;
            }
            const bool atApex = record.owner.equals(apex_);
            const bool atWildcard = record.owner.equals(wildcard_);
            switch (record.type) {
                case rrtype::kSoa:
                    if (!atApex) {
                        List(i, "An SOA below the zone's apex");
                    } else if (soa_) {
                        List(i, "A second SOA");
                    } else {
                        soa_ = i;
                        soaFields_ = ReadSoa(record);
                    }
                    break;
                case rrtype::kA:
                    (atWildcard ? wildcardAddresses_ : addresses_).push_back(i);
                    break;
                case rrtype::kMx:
                    if (atApex || atWildcard) {
                        (atApex ? apexExchangers_ : wildcardExchangers_).push_back(i);
                    } else {
                        List(i,
                             "An MX below the apex: Corvane answers every name's MX queries "
                             "with the zone's one mail exchanger");
                    }
                    break;
                case rrtype::kNs:
                    (atApex ? apexServers_ : own_).push_back(i);
                    break;
                default:
                    if (records::IsOwnRecordType(record.type)) {
                        own_.push_back(i);
                    } else {
                        List(i, "Type " + records::TypeName(record.type) +
                                    " is not one Corvane serves");
                    }
                    break;
            }
        }
        if (soaFields_) serial_ = soaFields_->numbers[0];
        firstAddress_.reserve(addresses_.size());
        for (const std::size_t i : addresses_) {
            if (!FirstAddress(At(i).owner))
                firstAddress_.emplace(Hash().name(At(i).owner).value(), i);
        }
    }

    // The address text and TTL column of an A record.
    static std::pair<std::string, std::optional<std::int64_t>> AddressColumns(
        const ResourceRecord& a) {
        std::optional<std::int64_t> ttl;
        if (a.ttl != records::DefaultTtl(rrtype::kA)) ttl = a.ttl;
        return {records::PresentRdata(rrtype::kA, a.rdata), ttl};
    }

    // The zone's name server, named by the SOA, with its address: its own A record, else the
    // wildcard's, which is then the zone's fallback address.
    void AddFirstRow() {
        primary_ = *apex_.child("ns1");
        if (soaFields_) {
            primary_ = soaFields_->primary;
        } else if (!apexServers_.empty()) {
            primary_ = *NameIn(At(apexServers_.front()), 0);
        }
        auto dotted = primary_.dotted();
        if (!dotted) {
            if (soa_) List(*soa_, "Its primary name server cannot be a row's name");
            primary_ = *apex_.child("ns1");
            dotted = primary_.dotted();
        }
        Row first{rrtype::kA, *dotted, "0.0.0.0", {}, {}};
        std::optional<std::size_t> source = soa_;
        const auto own = FirstAddress(primary_);
        if (own && primary_.isAtOrBelow(apex_)) {
            source = primaryAddress_ = *own;
            std::tie(first.ip, first.ttl) = AddressColumns(At(*own));
        } else if (!wildcardAddresses_.empty()) {
            std::tie(first.ip, first.ttl) = AddressColumns(At(wildcardAddresses_.front()));
        }
        AddRow(std::move(first), source);
    }

    void AddAddressRows() {
        for (const std::size_t i : addresses_) {
            if (i == primaryAddress_) continue;
            if (FirstAddress(At(i).owner) != i || At(i).owner.equals(primary_)) {
                List(i, "A second address of its name: Corvane answers address queries with one");
                continue;
            }
            AddOwnRow(i);
        }
        for (std::size_t k = 1; k < wildcardAddresses_.size(); ++k) {
            List(wildcardAddresses_[k],
                 "A second address of its name: Corvane answers address queries with one");
        }
    }

    // The address of names without one: the www. row's, else the first row's.
    [[nodiscard]] std::string FallbackAddress() const {
        if (const auto www = FirstAddress(*apex_.child("www")))
            return AddressColumns(At(*www)).first;
        return rows_.front().ip.value_or("");
    }

    void AddMailExchangerRow() {
        const auto& candidates = apexExchangers_.empty() ? wildcardExchangers_ : apexExchangers_;
        if (candidates.empty()) return;
        const std::size_t best = *std::min_element(
            candidates.begin(), candidates.end(),
            [&](std::size_t a, std::size_t b) { return Preference(At(a)) < Preference(At(b)); });
        for (const std::size_t i : apexExchangers_) {
            if (i == best) continue;
            List(i, "A second MX: Corvane answers MX queries with one exchanger, " +
                        records::PresentRdata(rrtype::kMx, At(best).rdata));
        }
        if (IsTheDefaultExchanger(At(best))) return;
        std::string problem;
        auto row = records::RowFromRecord(At(best), problem);
        if (!row) {
            List(best, problem);
            return;
        }
        // The exchanger's own address, else the one its name gets without a row.
        const Name exchanger = *NameIn(At(best), 2);
        if (const auto address = FirstAddress(exchanger)) {
            row->ip = AddressColumns(At(*address)).first;
        } else if (exchanger.isAtOrBelow(apex_)) {
            row->ip = FallbackAddress();
        }
        AddRow(std::move(*row), best);
    }

    // The MX a zone without mail-exchanger rows has, 50 and "mx1." under the zone: a row for it
    // would make the exchanger's name a row's too, which the zone without one does not have.
    [[nodiscard]] bool IsTheDefaultExchanger(const ResourceRecord& mx) const {
        std::vector<std::uint8_t> standard = {0, 50};
        const Name mx1 = *apex_.child("mx1");
        standard.insert(standard.end(), mx1.wire().begin(), mx1.wire().end());
        return mx.rdata == standard && mx.ttl == responder::kMailExchangerTtl;
    }

    void AddOwnRow(std::size_t i) {
        std::string problem;
        auto row = records::RowFromRecord(At(i), problem);
        if (row) {
            AddRow(std::move(*row), i);
        } else {
            List(i, problem);
        }
    }

    void AddOwnRows() {
        for (const std::size_t i : apexServers_) {
            // The first row is the zone's first name server.
            if (!NameIn(At(i), 0)->equals(primary_)) AddOwnRow(i);
        }
        for (const std::size_t i : own_) AddOwnRow(i);
    }

    // A record of the file is served as it stands when the form holds it, with its TTL: most
    // are found through the row made of them, the rest (the first NS, the fallbacks) among the
    // form's records that no one row stands for.
    void ListWhatTheFormDoesNotHold(const records::StandardForm& form) {
        for (const auto& problem : form.unrepresented) {
            if (const auto source = rowSource_[problem.row]) List(*source, problem.reason);
        }
        std::vector<bool> found(records_.size(), false);
        HashIndex unsourced;
        for (std::size_t k = 0; k < form.records.size(); ++k) {
            const ResourceRecord& served = form.records[k];
            const auto row = form.sources[k];
            const auto i = row ? rowSource_[*row] : std::nullopt;
            if (!row) unsourced.emplace(RecordHash(served), k);
            if (!i || !SameRecord(At(*i), served)) continue;
            found[*i] = true;
            CompareTtl(*i, served);
        }
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (found[i] || listed_[i] || skipped_[i] || At(i).type == rrtype::kSoa) continue;
            const auto k = Find(unsourced, RecordHash(At(i)),
                                [&](std::size_t j) { return SameRecord(form.records[j], At(i)); });
            if (k) {
                CompareTtl(i, form.records[*k]);
            } else {
                ListInstead(i, form);
            }
        }
        if (soa_) ListSoaDifferences();
    }

    void CompareTtl(std::size_t i, const ResourceRecord& served) {
        if (served.ttl != At(i).ttl) List(i, "Served with the TTL " + std::to_string(served.ttl));
    }

    // What the form holds at the record's name and type instead of it.
    void ListInstead(std::size_t i, const records::StandardForm& form) {
        std::string instead;
        for (const ResourceRecord& served : form.records) {
            if (served.type != At(i).type || !served.owner.equals(At(i).owner)) continue;
            if (!instead.empty()) instead += ", ";
            instead += records::PresentRdata(served.type, served.rdata);
        }
        List(i, instead.empty() ? "Corvane does not serve it"
                                : "Corvane serves " + instead + " there instead");
    }

    // The SOA's values but its primary and serial are Corvane's own.
    void ListSoaDifferences() {
        std::vector<std::string> differences;
        const Name hostmaster = *apex_.child("hostmaster");
        if (!soaFields_->mailbox.equals(hostmaster)) {
            differences.push_back("its mailbox is served as " + hostmaster.presentation());
        }
        const std::array<std::uint32_t, 4> timers = {responder::kSoaRefresh, responder::kSoaRetry,
                                                     responder::kSoaExpire, responder::kSoaMinimum};
        if (!std::equal(timers.begin(), timers.end(), soaFields_->numbers.begin() + 1)) {
            differences.push_back("its timers are served as 3600 900 1209600 300");
        }
        if (At(*soa_).ttl != responder::kZoneTtl) {
            differences.push_back("its TTL is served as 3600");
        }
        const bool primaryServes =
            std::any_of(apexServers_.begin(), apexServers_.end(),
                        [&](std::size_t i) { return NameIn(At(i), 0)->equals(primary_); });
        if (!apexServers_.empty() && !primaryServes) {
            differences.push_back("its primary " + primary_.presentation() +
                                  " is served as a name server of the zone too");
        }
        if (differences.empty()) return;
        std::string reason = "Corvane's own SOA values stand: ";
        for (std::size_t k = 0; k < differences.size(); ++k) {
            reason += (k == 0 ? "" : "; ") + differences[k];
        }
        List(*soa_, reason);
    }

    const Name& apex_;
    const Name& wildcard_;
    std::span<const FileRecord> records_;
    std::vector<bool> listed_;
    std::vector<bool> skipped_;  // the same as an earlier record
    std::vector<ListedRecord> listing_;

    std::optional<std::size_t> soa_;
    std::optional<Soa> soaFields_;
    std::optional<std::uint32_t> serial_;
    std::vector<std::size_t> addresses_, wildcardAddresses_, apexExchangers_, wildcardExchangers_,
        apexServers_, own_;
    HashIndex firstAddress_;  // each name's first A record, by the name's hash
    Name primary_;
    std::optional<std::size_t> primaryAddress_;

    std::vector<Row> rows_;
    std::vector<std::optional<std::size_t>> rowSource_;  // the record each row stands for
};

}  // namespace

std::optional<ImportPlan> PlanImport(const records::Name& apex, std::span<const FileRecord> records,
                                     std::string& error) {
    auto zoneName = apex.dotted();
    const auto wildcard = apex.child("*");
    if (!zoneName || apex.isRoot() || !wildcard) {
        error = "The zone's name " + apex.presentation() + " cannot be a zone's name here";
        return std::nullopt;
    }
    return Planner(apex, *wildcard, records).Plan(std::move(*zoneName), error);
}

}  // namespace corvane::zonefile
