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
#include "responder/zone_answer.h"

namespace corvane::responder {

namespace {

// The largest UDP reply to a client that states no size (RFC 1035 section 4.2.1).
constexpr std::size_t kPlainUdpLimit = 512;

// Where the header's fields stand.
constexpr std::size_t kFlagsOffset = 2;
constexpr std::size_t kAnswerCountOffset = 6;
constexpr std::size_t kAuthorityCountOffset = 8;
constexpr std::size_t kAdditionalCountOffset = 10;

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

// The OPT record of a query that is not answered (another opcode, not one question), when its
// records can be read: the questions its header counts, plain names, then its records.
EdnsQuery OptOfUnansweredQuery(std::span<const std::uint8_t> datagram, const Header& header) {
    wire::Reader reader(datagram);
    reader.skip(kHeaderSize);
    for (unsigned i = 0; i < header.qdcount; ++i) {
        QuestionName name;
        if (!name.Read(reader)) return {.status = EdnsQuery::Status::Malformed};
        reader.skip(4);  // type and class
    }
    if (!reader.ok()) return {.status = EdnsQuery::Status::Malformed};
    ParsedQuery rest;
    rest.header = header;
    rest.rest = datagram.subspan(reader.position());
    return ReadEdns(rest);
}

// FORMERR and NOTIMP: the header alone, with the query's opcode, since the rest of the message
// may not be understood; but an OPT record when the query's could be read, as every reply to a
// query with one must carry (RFC 6891 section 6.1.1).
std::size_t BareReply(std::span<std::uint8_t> out, const Header& query, std::uint16_t rcode,
                      const EdnsQuery& edns = {}) {
    wire::Writer writer(out);
    const auto opcode = static_cast<std::uint16_t>(query.flags & flags::kOpcodeMask);
    const bool withOpt = edns.status == EdnsQuery::Status::Present;
    WriteHeader(writer, query, static_cast<std::uint16_t>(ReplyFlags(query, false, rcode) | opcode),
                {.additional = static_cast<std::uint16_t>(withOpt ? 1 : 0)});
    if (withOpt) WriteOpt(writer, 0, edns.dnssecOk);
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

// Whether `dotted` is `labels` labels joined by ".", none of them holding a "." of its own. A
// label may hold any byte (RFC 2181 section 11), and in the dotted form a "." inside a label looks
// like a label boundary.
bool DotsOnlyBetweenLabels(std::string_view dotted, std::size_t labels) {
    return static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1 == labels;
}

// The served zone of a question: the one whose name is the longest label-wise suffix of the
// question's name. Suffixes whose dotted form has a "." inside a label are no zone's name.
struct FoundZone {
    Lookup outcome = Lookup::Missing;
    const Zone* zone = nullptr;
    std::size_t labels = 0;
};

FoundZone FindServedZone(const ZoneSet& zones, const QuestionName& name, std::string_view dotted) {
    const std::size_t count = name.labelCount();
    for (std::size_t labels = std::min(count, zones.maxZoneLabels()); labels >= 1; --labels) {
        const std::string_view suffix = dotted.substr(name.labelOffset(count - labels));
        if (!DotsOnlyBetweenLabels(suffix, labels)) continue;
        FoundZone found{.outcome = Lookup::Missing, .zone = nullptr, .labels = labels};
        found.outcome = zones.FindZone(suffix, found.zone);
        if (found.outcome != Lookup::Missing) return found;
    }
    return {};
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

    std::uint16_t answerFlags = ReplyFlags(query.header, true, rcode::kNoError);
    WriteHeader(out, query.header, answerFlags, {.question = 1});
    WriteQuestion(out, question);
    // Without room for its question there is no reply at all; the rollback of records that
    // do not fit must not hide that.
    if (!out.ok()) return {};
    const std::size_t recordsStart = out.size();
    Counts counts{.question = 1};
    const ZoneAnswer answer =
        WriteZoneAnswer(out, {question, name, *found.zone, found.labels}, counts);
    if (!answer.written) return WriteRefusal(out, query, rcode::kServerFailure);
    if (!answer.authoritative) {
        answerFlags = ReplyFlags(query.header, false, rcode::kNoError);
        out.patchU16(kFlagsOffset, answerFlags);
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
            return BareReply(out, parsed.header, rcode::kNotImplemented,
                             OptOfUnansweredQuery(query, parsed.header));
        case ParseOutcome::FormatError:
            return BareReply(out, parsed.header, rcode::kFormatError,
                             OptOfUnansweredQuery(query, parsed.header));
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
