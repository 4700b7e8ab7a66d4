#include "zonefile/import_plan.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "records/standard_form.h"
#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::zonefile {

namespace {

using records::Name;
using records::ResourceRecord;
using records::Row;
namespace rrtype = records::rrtype;

// A key equal for records of one name (letter case aside) and type, and with `rdata` for one
// record.
std::string SetKey(const ResourceRecord& record) {
    std::string key = record.owner.key();
    key += static_cast<char>(record.type >> 8);
    key += static_cast<char>(record.type & 0xFF);
    return key;
}

std::string RecordKey(const ResourceRecord& record) {
    std::string key = SetKey(record);
    key.append(record.rdata.begin(), record.rdata.end());
    return key;
}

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

    // Each record to its kind; the same record twice is one record.
    void Sort() {
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const ResourceRecord& record = At(i);
            if (!record.owner.isAtOrBelow(apex_)) {
                List(i, "Its name is outside the zone " + apex_.presentation());
                continue;
            }
            if (!seen.insert(RecordKey(record)).second) {
                skipped_[i] = true;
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
                    } else if (!(soaFields_ = ReadSoa(record))) {
                        List(i, "Its data does not read as an SOA");
                    } else {
                        soa_ = i;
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
                case rrtype::kCname:
                case rrtype::kPtr:
                case rrtype::kTxt:
                case rrtype::kAaaa:
                case rrtype::kSrv:
                case rrtype::kCaa:
                    own_.push_back(i);
                    break;
                default:
                    List(i,
                         "Type " + records::TypeName(record.type) + " is not one Corvane serves");
                    break;
            }
        }
        if (soaFields_) serial_ = soaFields_->numbers[0];
        for (const std::size_t i : addresses_) firstAddress_.try_emplace(At(i).owner.key(), i);
    }

    // The address text and TTL column of an A record.
    static std::pair<std::string, std::optional<std::int64_t>> AddressColumns(
        const ResourceRecord& a) {
        std::string problem;
        const auto row = records::RowFromRecord(a, problem);
        return {records::PresentRdata(rrtype::kA, a.rdata), row ? row->ttl : std::nullopt};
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
        const auto own = firstAddress_.find(primary_.key());
        if (own != firstAddress_.end() && primary_.isAtOrBelow(apex_)) {
            source = primaryAddress_ = own->second;
            std::tie(first.ip, first.ttl) = AddressColumns(At(own->second));
        } else if (!wildcardAddresses_.empty()) {
            std::tie(first.ip, first.ttl) = AddressColumns(At(wildcardAddresses_.front()));
        }
        AddRow(std::move(first), source);
    }

    void AddAddressRows() {
        std::unordered_set<std::string> named = {primary_.key()};
        for (const std::size_t i : addresses_) {
            if (i == primaryAddress_) continue;
            if (!named.insert(At(i).owner.key()).second) {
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
        const auto www = firstAddress_.find(apex_.child("www")->key());
        if (www != firstAddress_.end()) return AddressColumns(At(www->second)).first;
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
        const auto address = firstAddress_.find(exchanger.key());
        if (address != firstAddress_.end()) {
            row->ip = AddressColumns(At(address->second)).first;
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

    void ListWhatTheFormDoesNotHold(const records::StandardForm& form) {
        for (const auto& problem : form.unrepresented) {
            if (const auto source = rowSource_[problem.row]) List(*source, problem.reason);
        }
        std::unordered_map<std::string, std::uint32_t> served;  // record key to its TTL
        std::unordered_map<std::string, std::vector<std::size_t>> sets;
        for (std::size_t k = 0; k < form.records.size(); ++k) {
            served.emplace(RecordKey(form.records[k]), form.records[k].ttl);
            sets[SetKey(form.records[k])].push_back(k);
        }
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (listed_[i] || skipped_[i] || At(i).type == rrtype::kSoa) continue;
            const auto found = served.find(RecordKey(At(i)));
            if (found != served.end()) {
                if (found->second != At(i).ttl) {
                    List(i, "Served with the TTL " + std::to_string(found->second));
                }
                continue;
            }
            const auto set = sets.find(SetKey(At(i)));
            if (set == sets.end()) {
                List(i, "Corvane does not serve it");
                continue;
            }
            std::string instead;
            for (const std::size_t k : set->second) {
                if (!instead.empty()) instead += ", ";
                instead += records::PresentRdata(form.records[k].type, form.records[k].rdata);
            }
            List(i, "Corvane serves " + instead + " there instead");
        }
        if (soa_) ListSoaDifferences();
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
    std::unordered_map<std::string, std::size_t> firstAddress_;  // name's key to its first A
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
