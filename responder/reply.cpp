#include "responder/reply.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "responder/edns.h"
#include "responder/exchange_name.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::responder {

namespace {

// A pointer to where the question name stands in every reply.
constexpr auto kPointerToQuestion = static_cast<std::uint16_t>(kPointerMark | kQuestionOffset);

// The largest UDP reply to a client that states no size (RFC 1035 section 4.2.1).
constexpr std::size_t kPlainUdpLimit = 512;

// A negative answer may be cached for the smaller of the SOA's TTL and its MINIMUM, so the SOA
// that carries it has that TTL (RFC 2308 section 3).
constexpr std::uint32_t kNegativeTtl = std::min(kZoneTtl, kSoaMinimum);

// Where the header's fields stand.
constexpr std::size_t kFlagsOffset = 2;
constexpr std::size_t kAnswerCountOffset = 6;
constexpr std::size_t kAuthorityCountOffset = 8;
constexpr std::size_t kAdditionalCountOffset = 10;

struct Counts {
    std::uint16_t question = 0;
    std::uint16_t answer = 0;
    std::uint16_t authority = 0;
    std::uint16_t additional = 0;
};

// What the OPT record that may follow a reply's body needs to know of it.
struct Body {
    std::uint16_t additional = 0;
    std::uint8_t extendedRcode = 0;
};

// RD is copied (RFC 1035 section 4.1.1); RA stays clear since this server never recurses. Z, AD
// and CD are never set: this server neither validates nor knows newer flags.
std::uint16_t ReplyFlags(const Header& query, bool authoritative, std::uint16_t rcode) {
    std::uint16_t value = flags::kResponse | (query.flags & flags::kRecursionDesired) | rcode;
    if (authoritative) value |= flags::kAuthoritative;
    return value;
}

void WriteHeader(wire::Writer& out, const Header& query, std::uint16_t replyFlags, Counts counts) {
    out.u16(query.id);
    out.u16(replyFlags);
    out.u16(counts.question);
    out.u16(counts.answer);
    out.u16(counts.authority);
    out.u16(counts.additional);
}

// FORMERR and NOTIMP: the header alone, with the query's opcode, since the rest of the message
// may not be understood.
std::size_t BareReply(std::span<std::uint8_t> out, const Header& query, std::uint16_t rcode) {
    wire::Writer writer(out);
    const auto opcode = static_cast<std::uint16_t>(query.flags & flags::kOpcodeMask);
    WriteHeader(writer, query, static_cast<std::uint16_t>(ReplyFlags(query, false, rcode) | opcode),
                {});
    return writer.ok() ? writer.size() : 0;
}

// The question exactly as received: name bytes, QTYPE and QCLASS.
void WriteQuestion(wire::Writer& out, const Question& question) {
    out.bytes(question.name.wire());
    out.u16(question.qtype);
    out.u16(question.qclass);
}

// REFUSED, SERVFAIL and BADVERS: the question echoed, no records, not authoritative.
Body WriteRefusal(wire::Writer& out, const ParsedQuery& query, std::uint16_t rcode) {
    out.rollback(0);
    WriteHeader(out, query.header, ReplyFlags(query.header, false, rcode), {.question = 1});
    WriteQuestion(out, query.question);
    return {};
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// A served zone's query: the question, the zone it belongs to and how many of the question's
// trailing labels name that zone.
struct ZoneQuery {
    const Question& question;
    const Zone& zone;
    std::size_t zoneLabels;

    // Where the zone's name starts among the question's labels.
    [[nodiscard]] std::size_t apexLabel() const { return question.name.labelCount() - zoneLabels; }
    [[nodiscard]] bool atApex() const { return apexLabel() == 0; }
    // Where the zone's name stands in the question, which every apex record's owner points to.
    [[nodiscard]] std::uint16_t apexPointer() const {
        return static_cast<std::uint16_t>(
            kPointerMark | (kQuestionOffset + question.name.labelOffset(apexLabel())));
    }
    // Whether a name (uncompressed wire form) lies in the zone: its trailing labels are the
    // zone's name as the question spells it, ASCII letter case ignored.
    [[nodiscard]] bool holds(WireName name) const {
        std::array<std::string_view, kMaxLabels> labels;
        std::size_t count = 0;
        for (std::size_t at = 0; at < name.size() && name[at] != 0; at += 1u + name[at]) {
            labels[count++] = {reinterpret_cast<const char*>(name.data() + at + 1), name[at]};
        }
        if (count < zoneLabels) return false;
        for (std::size_t k = 0; k < zoneLabels; ++k) {
            if (!EqualIgnoringCase(labels[count - zoneLabels + k],
                                   question.name.label(apexLabel() + k))) {
                return false;
            }
        }
        return true;
    }
};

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

void WriteAddressRecord(wire::Writer& out, std::uint16_t owner, const AddressAnswer& answer) {
    out.u16(owner);
    out.u16(rrtype::kA);
    out.u16(rrclass::kIn);
    out.u32(answer.ttl);
    out.u16(static_cast<std::uint16_t>(answer.address.size()));
    out.bytes(answer.address);
}

// The address of the question's name: its own row, else the zone's fallback, else 0.0.0.0. A
// name with a "." inside a label has no row of its own, even where its dotted form spells
// another name's: stored names are dotted texts.
bool WriteAddressAnswer(wire::Writer& out, const ZoneQuery& query, const NameData* name,
                        Counts& counts) {
    AddressAnswer answer{.address = {}, .ttl = kAddressTtl};
    const Lookup found = name ? name->address : Lookup::Missing;
    if (found == Lookup::Failed) return false;
    if (found == Lookup::Found) {
        answer = name->addressAnswer;
    } else if (query.zone.FallbackAddress(answer) == Lookup::Failed) {
        return false;
    }
    WriteAddressRecord(out, kPointerToQuestion, answer);
    counts.answer = 1;
    return true;
}

// The zone's first mail exchanger, or "mx1." under the zone with preference 50 when it has none.
bool WriteMailExchangerAnswer(wire::Writer& out, const ZoneQuery& query, Counts& counts) {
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
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kMx);
    out.u16(rrclass::kIn);
    out.u32(answer.ttl);
    out.u16(static_cast<std::uint16_t>(2 + name.size));
    out.u16(answer.preference);
    out.bytes(name.wire());
    counts.answer = 1;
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
    out.u16(query.apexPointer());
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

// The NS record at the apex, with the name server's address as glue when the name lies in the
// zone, since a resolver could not find it otherwise.
bool WriteNameServerAnswer(wire::Writer& out, const ZoneQuery& query, const Apex& apex,
                           Counts& counts) {
    const EncodedName name = CompressAgainstQuestion(query.question.name, apex.nameServer());
    const bool glued = apex.data.hasRows && query.holds(apex.data.nameServer);
    if (glued && apex.data.glue == Lookup::Failed) return false;
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kNs);
    out.u16(rrclass::kIn);
    out.u32(kZoneTtl);
    out.u16(static_cast<std::uint16_t>(name.size));
    const std::size_t nameOffset = out.size();
    out.bytes(name.wire());
    counts.answer = 1;
    if (glued && apex.data.glue == Lookup::Found && nameOffset <= kMaxPointerOffset) {
        // Owned by the NS record's data.
        WriteAddressRecord(out, static_cast<std::uint16_t>(kPointerMark | nameOffset),
                           {.address = apex.data.glueAddress, .ttl = kAddressTtl});
        counts.additional = 1;
    }
    return true;
}

// SOA and NS at the apex; every other type but A and MX, and SOA and NS below the apex, have no
// records: NODATA, with the SOA in the authority section (RFC 2308 section 2.2).
bool WriteApexAnswer(wire::Writer& out, const ZoneQuery& query, Counts& counts) {
    const auto apex = ReadApex(query);
    if (!apex) return false;
    const std::uint16_t qtype = query.question.qtype;
    if (query.atApex() && qtype == rrtype::kSoa) {
        counts.answer = 1;
        return WriteSoa(out, query, *apex, kZoneTtl);
    }
    if (query.atApex() && qtype == rrtype::kNs) {
        return WriteNameServerAnswer(out, query, *apex, counts);
    }
    counts.authority = 1;
    return WriteSoa(out, query, *apex, kNegativeTtl);
}

// ANY gets one record set (RFC 8482 section 4.1): the address, which every name of a served zone
// has, so the reply never claims that a name holding records has none.
bool WriteRecords(wire::Writer& out, const ZoneQuery& query, const NameData* name,
                  Counts& counts) {
    switch (query.question.qtype) {
        case rrtype::kA:
        case rrtype::kAny:
            return WriteAddressAnswer(out, query, name, counts);
        case rrtype::kMx:
            return WriteMailExchangerAnswer(out, query, counts);
        default:
            return WriteApexAnswer(out, query, counts);
    }
}

// Whether `dotted` is `labels` labels joined by ".", none of them holding a "." of its own. A
// label may hold any byte (RFC 2181 section 11), and in the dotted form a "." inside a label looks
// like a label boundary.
bool DotsOnlyBetweenLabels(std::string_view dotted, std::size_t labels) {
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1 == labels;
}

// The served zone of a question: the one named by the question's last two labels, unless one of
// them holds a "." of its own.
struct FoundZone {
    Lookup outcome = Lookup::Missing;
    const Zone* zone = nullptr;
    std::size_t labels = 0;
};

FoundZone FindServedZone(const ZoneSet& zones, const QuestionName& name, std::string_view dotted) {
    constexpr std::size_t kZoneLabels = 2;
    const std::size_t count = name.labelCount();
    if (count < kZoneLabels) return {};
    const std::string_view key = dotted.substr(name.labelOffset(count - kZoneLabels));
    if (!DotsOnlyBetweenLabels(key, kZoneLabels)) return {};
    FoundZone found{.outcome = Lookup::Missing, .zone = nullptr, .labels = kZoneLabels};
    found.outcome = zones.FindZone(key, found.zone);
    return found;
}

Body Respond(wire::Writer& out, const ParsedQuery& query, const ZoneSet& zones) {
    const Question& question = query.question;
    if (question.qclass != rrclass::kIn && question.qclass != rrclass::kAny) {
        return WriteRefusal(out, query, rcode::kRefused);
    }
    // Zones are not transferred. A transfer is refused (RFC 5936 section 2.2.1) rather than
    // given an empty answer, which a secondary would take for a broken transfer.
    if (question.qtype == rrtype::kAxfr || question.qtype == rrtype::kIxfr) {
        return WriteRefusal(out, query, rcode::kRefused);
    }
    std::array<char, kMaxNameLength> dottedBuffer;
    const std::string_view name = DottedName(question.name, dottedBuffer);
    const FoundZone found = FindServedZone(zones, question.name, name);
    switch (found.outcome) {
        case Lookup::Missing:
            return WriteRefusal(out, query, rcode::kRefused);
        case Lookup::Failed:
            return WriteRefusal(out, query, rcode::kServerFailure);
        case Lookup::Found:
            if (!found.zone->readable()) return WriteRefusal(out, query, rcode::kServerFailure);
            break;
    }

    const std::uint16_t answerFlags = ReplyFlags(query.header, true, rcode::kNoError);
    WriteHeader(out, query.header, answerFlags, {.question = 1});
    WriteQuestion(out, question);
    // Without room for its question there is no reply at all; the rollback of records that
    // do not fit must not hide that.
    if (!out.ok()) return {};
    const std::size_t recordsStart = out.size();
    Counts counts{.question = 1};
    const NameData* held = DotsOnlyBetweenLabels(name, question.name.labelCount())
                               ? found.zone->Find(name)
                               : nullptr;
    if (!WriteRecords(out, {question, *found.zone, found.labels}, held, counts)) {
        return WriteRefusal(out, query, rcode::kServerFailure);
    }
    if (!out.ok()) {
        // The records do not fit the transport: header and question with TC, so the client
        // knows to ask again over a transport that takes more.
        out.rollback(recordsStart);
        out.patchU16(kFlagsOffset, static_cast<std::uint16_t>(answerFlags | flags::kTruncated));
        return {};
    }
    out.patchU16(kAnswerCountOffset, counts.answer);
    out.patchU16(kAuthorityCountOffset, counts.authority);
    out.patchU16(kAdditionalCountOffset, counts.additional);
    return {.additional = counts.additional};
}

// The reply's size limit: the transport's, for UDP the client's stated size within 512 and the
// size this server states (RFC 6891 section 6.2.5).
std::size_t ReplyLimit(Transport transport, const EdnsQuery& edns) {
    if (transport == Transport::Tcp) return kMaxTcpReply;
    if (edns.status != EdnsQuery::Status::Present) return kPlainUdpLimit;
    return std::clamp<std::size_t>(edns.payloadSize, kPlainUdpLimit, kEdnsPayloadSize);
}

}  // namespace

std::size_t BuildReply(std::span<const std::uint8_t> query, const ZoneSet& zones,
                       std::span<std::uint8_t> out, Transport transport) {
    ParsedQuery parsed;
    switch (ParseQuery(query, parsed)) {
        case ParseOutcome::Drop:
            return 0;
        case ParseOutcome::NotImplemented:
            return BareReply(out, parsed.header, rcode::kNotImplemented);
        case ParseOutcome::FormatError:
            return BareReply(out, parsed.header, rcode::kFormatError);
        case ParseOutcome::Query:
            break;
    }
    const EdnsQuery edns = ReadEdns(parsed);
    if (edns.status == EdnsQuery::Status::Malformed) {
        return BareReply(out, parsed.header, rcode::kFormatError);
    }

    // The body leaves room for the OPT record, which every reply to an EDNS query ends with, a
    // truncated one too.
    const bool withOpt = edns.status == EdnsQuery::Status::Present;
    const std::size_t optSize = withOpt ? kOptRecordSize : 0;
    const std::size_t limit = std::min(out.size(), ReplyLimit(transport, edns));
    if (limit < optSize) return 0;
    wire::Writer body(out.first(limit - optSize));
    Body built;
    if (withOpt && edns.version > 0) {
        // Only version 0 is known: BADVERS, with the version this server speaks (RFC 6891
        // section 6.1.3).
        built = WriteRefusal(body, parsed, rcode::kNoError);
        built.extendedRcode = kBadVersion;
    } else {
        built = Respond(body, parsed, zones);
    }
    if (!body.ok()) return 0;
    if (!withOpt) return body.size();
    body.patchU16(kAdditionalCountOffset, static_cast<std::uint16_t>(built.additional + 1));
    wire::Writer opt(out.subspan(body.size(), optSize));
    WriteOpt(opt, built.extendedRcode, edns.dnssecOk);
    return opt.ok() ? body.size() + opt.size() : 0;
}

}  // namespace corvane::responder
