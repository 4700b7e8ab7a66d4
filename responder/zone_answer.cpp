#include "responder/zone_answer.h"

#include <algorithm>
#include <array>
#include <optional>

#include "responder/exchange_name.h"
#include "responder/reply.h"

namespace corvane::responder {

namespace {

namespace type {
inline constexpr std::uint16_t kCname = 5;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kDs = 43;
}  // namespace type

// A pointer to where the question name stands in every reply.
constexpr auto kPointerToQuestion = static_cast<std::uint16_t>(kPointerMark | kQuestionOffset);

// A negative answer may be cached for the smaller of the SOA's TTL and its MINIMUM, so the SOA
// that carries it has that TTL (RFC 2308 section 3).
constexpr std::uint32_t kNegativeTtl = std::min(kZoneTtl, kSoaMinimum);

// CNAME records followed in one answer at most: a loop ends there.
constexpr int kMaxChainLength = 8;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether `dotted` is `labels` labels joined by ".", none of them holding a "." of its own. A
// label may hold any byte (RFC 2181 section 11), and in the dotted form a "." inside a label looks
// like a label boundary.
bool DotsOnlyBetweenLabels(std::string_view dotted, std::size_t labels) {
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1 == labels;
}

// The labels of a name in uncompressed wire form.
struct WireLabels {
    std::array<std::string_view, kMaxLabels> items;
    std::size_t count = 0;
};

WireLabels LabelsOf(WireName name) {
    WireLabels labels;
    for (std::size_t at = 0; at < name.size() && name[at] != 0; at += 1u + name[at]) {
        labels.items[labels.count++] = {reinterpret_cast<const char*>(name.data() + at + 1),
                                        name[at]};
    }
    return labels;
}

// A name in the dotted form the zone's lookups take; none when a label holds a "." of its own
// (no stored name spells it).
struct DottedName {
    std::array<char, kMaxNameLength> text;
    std::size_t size = 0;
    std::array<std::uint8_t, kMaxLabels> labelStarts{};
    std::size_t labelCount = 0;

    [[nodiscard]] std::string_view view() const { return {text.data(), size}; }
    // The name from label `label` on.
    [[nodiscard]] std::string_view from(std::size_t label) const {
        return view().substr(labelStarts[label]);
    }
};

std::optional<DottedName> Dotted(WireName name) {
    const WireLabels labels = LabelsOf(name);
    DottedName dotted;
    for (std::size_t i = 0; i < labels.count; ++i) {
        const std::string_view label = labels.items[i];
        if (label.find('.') != std::string_view::npos) return std::nullopt;
        if (i > 0) dotted.text[dotted.size++] = '.';
        dotted.labelStarts[i] = static_cast<std::uint8_t>(dotted.size);
        std::copy(label.begin(), label.end(), dotted.text.begin() + dotted.size);
        dotted.size += label.size();
    }
    dotted.labelCount = labels.count;
    return dotted;
}

// Where a record's owner name comes from: the question, or a name written out (compressed
// against the question) for the records of a CNAME's target.
struct Owner {
    std::uint16_t pointer = kPointerToQuestion;
    WireName name;  // empty: the pointer

    void Write(wire::Writer& out, const Question& question) const {
        if (name.empty()) {
            out.u16(pointer);
        } else {
            out.bytes(CompressAgainstQuestion(question.name, name).wire());
        }
    }
};

// Whether a name (uncompressed wire form) lies in the zone: its trailing labels are the zone's
// name as the question spells it, ASCII letter case ignored.
bool InZone(const ZoneQuery& query, WireName name) {
    const WireLabels labels = LabelsOf(name);
    if (labels.count < query.zoneLabels) return false;
    for (std::size_t k = 0; k < query.zoneLabels; ++k) {
        if (!EqualIgnoringCase(labels.items[labels.count - query.zoneLabels + k],
                               query.question.name.label(query.apexLabel() + k))) {
            return false;
        }
    }
    return true;
}

// A name made of one label and the zone's name as the question spells it ("mx1.", "ns1.",
// "hostmaster."), in wire form; none when it would be longer than a name may be.
std::optional<EncodedName> UnderZone(const ZoneQuery& query, std::string_view label) {
    EncodedName name;
    wire::Writer out(name.bytes);
    out.u8(static_cast<std::uint8_t>(label.size()));
    out.bytes(label);
    const WireName wire = query.question.name.wire();
    out.bytes(wire.subspan(query.question.name.labelOffset(query.apexLabel())));
    if (!out.ok()) return std::nullopt;
    name.size = out.size();
    return name;
}

// Where the zone's name stands in the question, which every apex record's owner points to.
std::uint16_t ApexPointer(const ZoneQuery& query) {
    return static_cast<std::uint16_t>(
        kPointerMark | (kQuestionOffset + query.question.name.labelOffset(query.apexLabel())));
}

void WriteAddressRecord(wire::Writer& out, const Owner& owner, const Question& question,
                        const AddressAnswer& answer) {
    owner.Write(out, question);
    out.u16(rrtype::kA);
    out.u16(rrclass::kIn);
    out.u32(answer.ttl);
    out.u16(static_cast<std::uint16_t>(answer.address.size()));
    out.bytes(answer.address);
}

// One record of a set: its data, with the name it may end in compressed against the question.
void WriteRecord(wire::Writer& out, const Owner& owner, const Question& question,
                 const RecordSet& set, const RecordData& record) {
    owner.Write(out, question);
    out.u16(set.type);
    out.u16(rrclass::kIn);
    out.u32(set.ttl);
    if (record.compressibleNameAt == kNoCompressibleName ||
        record.compressibleNameAt > record.rdata.size()) {
        out.u16(static_cast<std::uint16_t>(record.rdata.size()));
        out.bytes(record.rdata);
        return;
    }
    const auto fixed = record.rdata.first(record.compressibleNameAt);
    const EncodedName name = CompressAgainstQuestion(
        question.name, record.rdata.subspan(record.compressibleNameAt));
    out.u16(static_cast<std::uint16_t>(fixed.size() + name.size));
    out.bytes(fixed);
    out.bytes(name.wire());
}

bool WriteSet(wire::Writer& out, const Owner& owner, const Question& question,
              const RecordSet& set, std::uint16_t& count) {
    if (!set.readable) return false;
    for (const RecordData& record : set.records) {
        WriteRecord(out, owner, question, set, record);
        ++count;
    }
    return true;
}

// The address of a name: its own row, else the zone's fallback, else 0.0.0.0.
bool WriteAddressAnswer(wire::Writer& out, const ZoneQuery& query, const Owner& owner,
                        const NameData* name, Counts& counts) {
    AddressAnswer answer{.address = {}, .ttl = kAddressTtl};
    const Lookup found = name ? name->address : Lookup::Missing;
    if (found == Lookup::Failed) return false;
    if (found == Lookup::Found) {
        answer = name->addressAnswer;
    } else if (query.zone.FallbackAddress(answer) == Lookup::Failed) {
        return false;
    }
    WriteAddressRecord(out, owner, query.question, answer);
    ++counts.answer;
    return true;
}

// The zone's first mail exchanger, or "mx1." under the zone with preference 50 when it has none.
bool WriteMailExchangerAnswer(wire::Writer& out, const ZoneQuery& query, const Owner& owner,
                              Counts& counts) {
    MailExchangerAnswer answer;
    std::optional<EncodedName> fallback;
    switch (query.zone.FirstMailExchanger(answer)) {
        case Lookup::Failed:
            return false;
        case Lookup::Missing:
            fallback = UnderZone(query, "mx1");
            if (!fallback) return false;
            answer = {.preference = 50, .exchange = fallback->wire(), .ttl = kMailExchangerTtl};
            break;
        case Lookup::Found:
            break;
    }
    const EncodedName name = CompressAgainstQuestion(query.question.name, answer.exchange);
    owner.Write(out, query.question);
    out.u16(rrtype::kMx);
    out.u16(rrclass::kIn);
    out.u32(answer.ttl);
    out.u16(static_cast<std::uint16_t>(2 + name.size));
    out.u16(answer.preference);
    out.bytes(name.wire());
    ++counts.answer;
    return true;
}

// What the apex records are made of: the zone's first row names its name server; a zone without
// rows has "ns1." under the zone and no glue.
struct Apex {
    ApexData data;
    std::optional<EncodedName> defaultNameServer;  // "ns1." under the zone
    [[nodiscard]] WireName nameServer() const {
        return data.hasRows ? data.nameServer : defaultNameServer->wire();
    }
};

std::optional<Apex> ReadApex(const ZoneQuery& query) {
    Apex apex;
    if (query.zone.Apex(apex.data) == Lookup::Failed) return std::nullopt;
    if (!apex.data.hasRows) {
        apex.defaultNameServer = UnderZone(query, "ns1");
        if (!apex.defaultNameServer) return std::nullopt;
    }
    return apex;
}

// The SOA record, owned by the zone's name: MNAME the name server, RNAME "hostmaster." under
// the zone, both compressed against the question.
bool WriteSoa(wire::Writer& out, const ZoneQuery& query, const Apex& apex, std::uint32_t ttl) {
    const auto mailboxName = UnderZone(query, "hostmaster");
    if (!mailboxName) return false;
    const EncodedName primary = CompressAgainstQuestion(query.question.name, apex.nameServer());
    const EncodedName mailbox = CompressAgainstQuestion(query.question.name, mailboxName->wire());
    out.u16(ApexPointer(query));
    out.u16(rrtype::kSoa);
    out.u16(rrclass::kIn);
    out.u32(ttl);
    out.u16(static_cast<std::uint16_t>(primary.size + mailbox.size + 5 * 4));
    out.bytes(primary.wire());
    out.bytes(mailbox.wire());
    out.u32(apex.data.serial);
    out.u32(kSoaRefresh);
    out.u32(kSoaRetry);
    out.u32(kSoaExpire);
    out.u32(kSoaMinimum);
    return true;
}

// No records of the type at the name: the zone's SOA in the authority section (RFC 2308 section
// 2.2).
bool WriteNoData(wire::Writer& out, const ZoneQuery& query, Counts& counts) {
    const auto apex = ReadApex(query);
    if (!apex) return false;
    ++counts.authority;
    return WriteSoa(out, query, *apex, kNegativeTtl);
}

// The addresses a resolver needs for a name server in the zone, as additional records owned by
// the name as written at `nameOffset`: its address row's A record and its AAAA records.
bool WriteGlue(wire::Writer& out, const ZoneQuery& query, WireName server, std::size_t nameOffset,
               Counts& counts) {
    if (!InZone(query, server) || nameOffset > kMaxPointerOffset) return true;
    const auto dotted = Dotted(server);
    const NameData* held = dotted ? query.zone.Find(dotted->view()) : nullptr;
    if (!held) return true;
    const Owner owner{.pointer = static_cast<std::uint16_t>(kPointerMark | nameOffset), .name = {}};
    if (held->address == Lookup::Found) {
        WriteAddressRecord(out, owner, query.question, held->addressAnswer);
        ++counts.additional;
    }
    const RecordSet* aaaa = held->Find(type::kAaaa);
    return !aaaa || WriteSet(out, owner, query.question, *aaaa, counts.additional);
}

bool SameName(WireName a, WireName b) {
    const WireLabels x = LabelsOf(a);
    const WireLabels y = LabelsOf(b);
    if (x.count != y.count) return false;
    for (std::size_t i = 0; i < x.count; ++i) {
        if (!EqualIgnoringCase(x.items[i], y.items[i])) return false;
    }
    return true;
}

// The apex's NS records: the first row's name server, with its address as glue when it lies in
// the zone, since a resolver could not find it otherwise; then the apex's NS rows, each with
// its addresses from the zone.
bool WriteNameServerAnswer(wire::Writer& out, const ZoneQuery& query, const Apex& apex,
                           const NameData* held, Counts& counts) {
    const EncodedName name = CompressAgainstQuestion(query.question.name, apex.nameServer());
    const bool glued = apex.data.hasRows && InZone(query, apex.data.nameServer);
    if (glued && apex.data.glue == Lookup::Failed) return false;
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kNs);
    out.u16(rrclass::kIn);
    out.u32(kZoneTtl);
    out.u16(static_cast<std::uint16_t>(name.size));
    const std::size_t nameOffset = out.size();
    out.bytes(name.wire());
    counts.answer = 1;
    const RecordSet* rows = held ? held->Find(rrtype::kNs) : nullptr;
    if (rows && !rows->readable) return false;
    // Where each further name server's name stands in the reply, for its glue.
    std::array<std::size_t, 16> offsets{};
    std::array<WireName, 16> servers{};
    std::size_t further = 0;
    for (const RecordData& record : rows ? rows->records : std::span<const RecordData>()) {
        if (SameName(record.rdata, apex.nameServer()) || further == offsets.size()) continue;
        const EncodedName server = CompressAgainstQuestion(query.question.name, record.rdata);
        out.u16(kPointerToQuestion);
        out.u16(rrtype::kNs);
        out.u16(rrclass::kIn);
        out.u32(kZoneTtl);
        out.u16(static_cast<std::uint16_t>(server.size));
        offsets[further] = out.size();
        servers[further++] = record.rdata;
        out.bytes(server.wire());
        ++counts.answer;
    }
    if (glued && apex.data.glue == Lookup::Found && nameOffset <= kMaxPointerOffset) {
        // Owned by the NS record's data.
        const Owner owner{.pointer = static_cast<std::uint16_t>(kPointerMark | nameOffset),
                          .name = {}};
        WriteAddressRecord(out, owner, query.question,
                           {.address = apex.data.glueAddress, .ttl = kAddressTtl});
        counts.additional = 1;
    }
    if (glued) {
        const auto dotted = Dotted(apex.data.nameServer);
        const NameData* first = dotted ? query.zone.Find(dotted->view()) : nullptr;
        const RecordSet* aaaa = first ? first->Find(type::kAaaa) : nullptr;
        const Owner owner{.pointer = static_cast<std::uint16_t>(kPointerMark | nameOffset),
                          .name = {}};
        if (aaaa && nameOffset <= kMaxPointerOffset &&
            !WriteSet(out, owner, query.question, *aaaa, counts.additional)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < further; ++i) {
        if (!WriteGlue(out, query, servers[i], offsets[i], counts)) return false;
    }
    return true;
}

// SOA and NS at the apex; NODATA for every other type there and below.
bool WriteApexAnswer(wire::Writer& out, const ZoneQuery& query, const NameData* held,
                     Counts& counts) {
    const std::uint16_t qtype = query.question.qtype;
    if (!query.atApex() || (qtype != rrtype::kSoa && qtype != rrtype::kNs)) {
        return WriteNoData(out, query, counts);
    }
    const auto apex = ReadApex(query);
    if (!apex) return false;
    if (qtype == rrtype::kNs) return WriteNameServerAnswer(out, query, *apex, held, counts);
    counts.answer = 1;
    return WriteSoa(out, query, *apex, kZoneTtl);
}

// A name without records of its own types answers as the zone's rows always have. ANY gets
// one record set (RFC 8482 section 4.1): the address, which every such name has, so the reply
// never claims that a name holding records has none.
bool WriteRowAnswer(wire::Writer& out, const ZoneQuery& query, const Owner& owner,
                    const NameData* held, Counts& counts) {
    switch (query.question.qtype) {
        case rrtype::kA:
        case rrtype::kAny:
            return WriteAddressAnswer(out, query, owner, held, counts);
        case rrtype::kMx:
            return WriteMailExchangerAnswer(out, query, owner, counts);
        default:
            return WriteApexAnswer(out, query, held, counts);
    }
}

// A name holding records of its own types exists (RFC 1034 section 3.1): a type it lacks gets
// NODATA, and the zone's fallbacks answer it no longer, but at the apex, which always keeps the
// zone's address and mail exchanger.
bool WriteOwnAnswer(wire::Writer& out, const ZoneQuery& query, const Owner& owner,
                    const NameData& held, bool atApex, Counts& counts) {
    const std::uint16_t qtype = query.question.qtype;
    const bool hasAddress = held.address != Lookup::Missing || atApex;
    switch (qtype) {
        case rrtype::kA:
            if (hasAddress) return WriteAddressAnswer(out, query, owner, &held, counts);
            return WriteNoData(out, query, counts);
        case rrtype::kMx:
            if (atApex) return WriteMailExchangerAnswer(out, query, owner, counts);
            return WriteNoData(out, query, counts);
        case rrtype::kSoa:
        case rrtype::kNs:
            if (atApex) return WriteApexAnswer(out, query, &held, counts);
            break;
        case rrtype::kAny:
            if (hasAddress) return WriteAddressAnswer(out, query, owner, &held, counts);
            return WriteSet(out, owner, query.question, held.sets.front(), counts.answer);
        default:
            break;
    }
    const RecordSet* set = held.Find(qtype);
    if (!set) return WriteNoData(out, query, counts);
    return WriteSet(out, owner, query.question, *set, counts.answer);
}

// The answer at one name of the zone: its own records, or the rows' answer.
bool WriteNameAnswer(wire::Writer& out, const ZoneQuery& query, const Owner& owner,
                     const NameData* held, bool atApex, Counts& counts) {
    if (held && !held->sets.empty()) {
        return WriteOwnAnswer(out, query, owner, *held, atApex, counts);
    }
    return WriteRowAnswer(out, query, owner, held, counts);
}

// The zone cut closest to the apex at or above a name below the apex, and where it stands
// among the name's labels; none when the name is not delegated.
struct Cut {
    const NameData* name = nullptr;
    std::size_t label = 0;
};

std::optional<Cut> FindCut(const ZoneQuery& query, std::string_view dotted,
                           const QuestionName& labels) {
    for (std::size_t label = query.apexLabel(); label-- > 0;) {
        const std::string_view suffix = dotted.substr(labels.labelOffset(label));
        if (!DotsOnlyBetweenLabels(suffix, labels.labelCount() - label)) continue;
        const NameData* held = query.zone.Find(suffix);
        if (held && held->delegation) return Cut{held, label};
    }
    return std::nullopt;
}

// A referral to the delegated zone (RFC 1034 section 4.3.2, step 3b): not authoritative, the
// cut's NS records in the authority section and their addresses from the zone as glue.
bool WriteReferral(wire::Writer& out, const ZoneQuery& query, const Cut& cut, Counts& counts) {
    const RecordSet* servers = cut.name->Find(rrtype::kNs);
    if (!servers || !servers->readable) return false;
    const Owner owner{.pointer = static_cast<std::uint16_t>(
                          kPointerMark |
                          (kQuestionOffset + query.question.name.labelOffset(cut.label))),
                      .name = {}};
    std::array<std::size_t, 16> offsets{};
    std::size_t written = 0;
    for (const RecordData& record : servers->records) {
        owner.Write(out, query.question);
        out.u16(rrtype::kNs);
        out.u16(rrclass::kIn);
        out.u32(servers->ttl);
        const EncodedName name = CompressAgainstQuestion(query.question.name, record.rdata);
        out.u16(static_cast<std::uint16_t>(name.size));
        if (written < offsets.size()) offsets[written++] = out.size();
        out.bytes(name.wire());
        ++counts.authority;
    }
    for (std::size_t i = 0; i < written; ++i) {
        if (!WriteGlue(out, query, servers->records[i].rdata, offsets[i], counts)) return false;
    }
    return true;
}

// A CNAME at the name (RFC 1034 section 4.3.2, step 3a): its record, then, for a target in the
// zone, the target's answer, following further CNAMEs up to a bound.
bool WriteChain(wire::Writer& out, const ZoneQuery& query, const NameData& first, Counts& counts) {
    const NameData* held = &first;
    Owner owner;
    for (int link = 0;; ++link) {
        const RecordSet* cname = held->Find(type::kCname);
        if (!cname || !cname->readable || cname->records.empty()) return false;
        const RecordData& record = cname->records.front();
        const RecordSet only{.type = cname->type, .ttl = cname->ttl, .readable = true,
                             .records = {&record, 1}};
        if (!WriteSet(out, owner, query.question, only, counts.answer)) return false;
        const WireName target = record.rdata;
        const auto dotted = Dotted(target);
        if (link + 1 == kMaxChainLength || !InZone(query, target) || !dotted) return true;
        // A target at or below a zone cut is the delegated zone's to answer.
        for (std::size_t label = dotted->labelCount - query.zoneLabels; label-- > 0;) {
            const NameData* above = query.zone.Find(dotted->from(label));
            if (above && above->delegation) return true;
        }
        owner = Owner{.pointer = 0, .name = target};
        held = query.zone.Find(dotted->view());
        const bool targetAtApex = dotted->labelCount == query.zoneLabels;
        if (held && !targetAtApex && held->Find(type::kCname) &&
            query.question.qtype != type::kCname) {
            continue;
        }
        // The target's own answer; its NODATA carries the SOA as any other does.
        return WriteNameAnswer(out, query, owner, held, targetAtApex, counts);
    }
}

}  // namespace

ZoneAnswer WriteZoneAnswer(wire::Writer& out, const ZoneQuery& query, Counts& counts) {
    const QuestionName& name = query.question.name;
    // Stored names are dotted texts, so a name with a "." inside a label has no row of its own,
    // even where its dotted form spells another name's.
    const NameData* held = DotsOnlyBetweenLabels(query.dotted, name.labelCount())
                               ? query.zone.Find(query.dotted)
                               : nullptr;
    const std::uint16_t qtype = query.question.qtype;
    if (!query.atApex() && query.zone.hasDelegations()) {
        if (const auto cut = FindCut(query, query.dotted, name)) {
            // The parent answers for DS at the cut itself (RFC 4035 section 3.1.4.1).
            if (cut->label == 0 && qtype == type::kDs) {
                return {.written = WriteNoData(out, query, counts), .authoritative = true};
            }
            return {.written = WriteReferral(out, query, *cut, counts), .authoritative = false};
        }
    }
    if (held && !query.atApex() && qtype != type::kCname && held->Find(type::kCname)) {
        return {.written = WriteChain(out, query, *held, counts), .authoritative = true};
    }
    return {.written = WriteNameAnswer(out, query, Owner{}, held, query.atApex(), counts),
            .authoritative = true};
}

}  // namespace corvane::responder
