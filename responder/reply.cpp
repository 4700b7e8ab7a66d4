#include "responder/reply.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "responder/address.h"
#include "responder/edns.h"
#include "responder/exchange_name.h"
#include "responder/preference.h"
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

// The texts the lookups fill in. They are kept from query to query, so that once they have held
// the longest texts seen, answering a query allocates no memory.
struct LookupTexts {
    std::string ip;
    std::string exchanger;
    std::string preference;
    ZoneApex apex;
    std::string mailbox;  // the SOA's RNAME
};

LookupTexts& ReusedTexts() {
    thread_local LookupTexts texts;
    return texts;
}

// A served zone's query: the question, its zone key (a view into the dotted name) and the name
// whose row answers an address query; apexPointer() gives where the zone's name stands in the
// question, which every apex record's owner points to.
struct ZoneQuery {
    const Question& question;
    std::string_view zoneKey;
    std::string_view addressName;

    [[nodiscard]] bool atApex() const { return question.name.labelCount() == 2; }
    [[nodiscard]] std::uint16_t apexPointer() const {
        const QuestionName& q = question.name;
        return static_cast<std::uint16_t>(kPointerMark |
                                          (kQuestionOffset + q.labelOffset(q.labelCount() - 2)));
    }
    // Whether a stored dotted name (one final dot allowed) lies in the zone: the zone's name
    // itself or a name under it, ASCII letter case ignored.
    [[nodiscard]] bool holds(std::string_view stored) const {
        if (!stored.empty() && stored.back() == '.') stored.remove_suffix(1);
        if (stored.size() < zoneKey.size()) return false;
        const std::size_t head = stored.size() - zoneKey.size();
        return EqualIgnoringCase(stored.substr(head), zoneKey) &&
               (head == 0 || stored[head - 1] == '.');
    }
};

bool WriteAddressAnswer(wire::Writer& out, ZoneLookup& zones, const ZoneQuery& query,
                        Counts& counts) {
    std::string& ipText = ReusedTexts().ip;
    ipText.clear();
    std::array<std::uint8_t, 4> address{};  // 0.0.0.0 for a zone without rows
    switch (zones.LookupAddress(query.zoneKey, query.addressName, ipText)) {
        case Lookup::Failed:
            return false;
        case Lookup::Missing:
            break;
        case Lookup::Found: {
            auto parsed = ParseStoredAddress(ipText);
            if (!parsed) return false;
            address = *parsed;
            break;
        }
    }
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kA);
    out.u16(rrclass::kIn);
    out.u32(kAddressTtl);
    out.u16(static_cast<std::uint16_t>(address.size()));
    out.bytes(address);
    counts.answer = 1;
    return true;
}

// The zone's first mail exchanger, or "mx1." under the zone with preference 50 when it has none.
bool WriteMailExchangerAnswer(wire::Writer& out, ZoneLookup& zones, const ZoneQuery& query,
                              Counts& counts) {
    LookupTexts& texts = ReusedTexts();
    std::string& exchanger = texts.exchanger;
    std::string& preferenceText = texts.preference;
    exchanger.clear();
    preferenceText.clear();
    switch (zones.LookupMailExchanger(query.zoneKey, exchanger, preferenceText)) {
        case Lookup::Failed:
            return false;
        case Lookup::Missing:
            exchanger.assign("mx1.").append(query.zoneKey);
            preferenceText.assign("50");
            break;
        case Lookup::Found:
            break;
    }
    const auto preference = ParseStoredPreference(preferenceText);
    const auto name = EncodeExchangeName(query.question.name, exchanger);
    if (!preference || !name) return false;
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kMx);
    out.u16(rrclass::kIn);
    out.u32(kMailExchangerTtl);
    out.u16(static_cast<std::uint16_t>(2 + name->size));
    out.u16(*preference);
    out.bytes(name->wire());
    counts.answer = 1;
    return true;
}

// What the apex records are made of: the zone's first row names its name server; a zone without
// rows has "ns1." under the zone and no stored address for it. Views into the reused texts.
struct Apex {
    std::string_view nameServer;
    std::optional<std::string_view> nameServerIp;
    std::uint32_t serial = 0;
};

std::optional<Apex> ReadApex(ZoneLookup& zones, std::string_view zoneKey) {
    ZoneApex& stored = ReusedTexts().apex;
    stored.nameServer.clear();
    stored.nameServerIp.clear();
    switch (zones.LookupApex(zoneKey, stored)) {
        case Lookup::Failed:
            return std::nullopt;
        case Lookup::Missing:
            stored.nameServer.assign("ns1.").append(zoneKey);
            return Apex{stored.nameServer, std::nullopt, stored.serial};
        case Lookup::Found:
            break;
    }
    return Apex{stored.nameServer, stored.nameServerIp, stored.serial};
}

// The SOA record, owned by the zone's name: MNAME the name server, RNAME "hostmaster." under
// the zone, both compressed against the question.
bool WriteSoa(wire::Writer& out, const ZoneQuery& query, const Apex& apex, std::uint32_t ttl) {
    std::string& mailboxText = ReusedTexts().mailbox;
    mailboxText.assign("hostmaster.").append(query.zoneKey);
    const auto primary = EncodeExchangeName(query.question.name, apex.nameServer);
    const auto mailbox = EncodeExchangeName(query.question.name, mailboxText);
    if (!primary || !mailbox) return false;
    out.u16(query.apexPointer());
    out.u16(rrtype::kSoa);
    out.u16(rrclass::kIn);
    out.u32(ttl);
    out.u16(static_cast<std::uint16_t>(primary->size + mailbox->size + 5 * 4));
    out.bytes(primary->wire());
    out.bytes(mailbox->wire());
    out.u32(apex.serial);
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
    const auto name = EncodeExchangeName(query.question.name, apex.nameServer);
    if (!name) return false;
    std::optional<std::array<std::uint8_t, 4>> glue;
    if (apex.nameServerIp && query.holds(apex.nameServer)) {
        glue = ParseStoredAddress(*apex.nameServerIp);
        if (!glue) return false;
    }
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kNs);
    out.u16(rrclass::kIn);
    out.u32(kZoneTtl);
    out.u16(static_cast<std::uint16_t>(name->size));
    const std::size_t nameOffset = out.size();
    out.bytes(name->wire());
    counts.answer = 1;
    if (glue && nameOffset <= kMaxPointerOffset) {
        out.u16(static_cast<std::uint16_t>(kPointerMark | nameOffset));  // the NS record's data
        out.u16(rrtype::kA);
        out.u16(rrclass::kIn);
        out.u32(kAddressTtl);
        out.u16(static_cast<std::uint16_t>(glue->size()));
        out.bytes(*glue);
        counts.additional = 1;
    }
    return true;
}

// SOA and NS at the apex; every other type but A and MX, and SOA and NS below the apex, have no
// records: NODATA, with the SOA in the authority section (RFC 2308 section 2.2).
bool WriteApexAnswer(wire::Writer& out, ZoneLookup& zones, const ZoneQuery& query,
                     Counts& counts) {
    const auto apex = ReadApex(zones, query.zoneKey);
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
bool WriteRecords(wire::Writer& out, ZoneLookup& zones, const ZoneQuery& query,
                  Counts& counts) {
    switch (query.question.qtype) {
        case rrtype::kA:
        case rrtype::kAny:
            return WriteAddressAnswer(out, zones, query, counts);
        case rrtype::kMx:
            return WriteMailExchangerAnswer(out, zones, query, counts);
        default:
            return WriteApexAnswer(out, zones, query, counts);
    }
}

// Whether `dotted` is `labels` labels joined by ".", none of them holding a "." of its own. A
// label may hold any byte (RFC 2181 section 11), and in the dotted form a "." inside a label looks
// like a label boundary.
bool DotsOnlyBetweenLabels(std::string_view dotted, std::size_t labels) {
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1 == labels;
}

// The zone's "www." name, which the address lookup answers as it answers a name without a row of
// its own: the "www." row, else the zone's first row.
std::string_view WwwName(std::string_view zoneKey, std::array<char, kMaxNameLength>& buffer) {
    constexpr std::string_view kWww = "www.";
    // A zone key is two labels and the "." between them.
    static_assert(kWww.size() + 2 * kMaxLabelLength + 1 <= kMaxNameLength);
    std::copy(kWww.begin(), kWww.end(), buffer.begin());
    std::copy(zoneKey.begin(), zoneKey.end(), buffer.begin() + kWww.size());
    return {buffer.data(), kWww.size() + zoneKey.size()};
}

Body Respond(wire::Writer& out, const ParsedQuery& query, ZoneLookup& zones) {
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
    const auto zoneKey = ZoneKey(question.name, name);
    // Two labels of which one holds a "." are not the zone named by the same dotted text.
    if (!zoneKey || !DotsOnlyBetweenLabels(*zoneKey, 2)) {
        return WriteRefusal(out, query, rcode::kRefused);
    }

    switch (zones.ZoneExists(*zoneKey)) {
        case Lookup::Missing:
            return WriteRefusal(out, query, rcode::kRefused);
        case Lookup::Failed:
            return WriteRefusal(out, query, rcode::kServerFailure);
        case Lookup::Found:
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
    // Stored names are dotted texts, so a name with a "." inside a label has no row of its own,
    // even where its dotted form spells another name's.
    std::array<char, kMaxNameLength> wwwBuffer;
    const std::string_view addressName =
        DotsOnlyBetweenLabels(name, question.name.labelCount()) ? name
                                                                : WwwName(*zoneKey, wwwBuffer);
    if (!WriteRecords(out, zones, {question, *zoneKey, addressName}, counts)) {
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

std::size_t BuildReply(std::span<const std::uint8_t> query, ZoneLookup& zones,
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
