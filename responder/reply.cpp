#include "responder/reply.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "responder/address.h"
#include "responder/exchange_name.h"
#include "responder/preference.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::responder {

namespace {

// A pointer to offset 12, where the question name stands in every reply.
constexpr std::uint16_t kPointerToQuestion = 0xC00C;

struct Counts {
    std::uint16_t question = 0;
    std::uint16_t answer = 0;
};

// RD is copied (RFC 1035 section 4.1.1); RA stays clear since this server never recurses.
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
    out.u16(0);
    out.u16(0);
}

// FORMERR and NOTIMP: the header alone, with the query's opcode, since the question may not be
// understood.
std::size_t WriteBareHeader(wire::Writer& out, const Header& query, std::uint16_t rcode) {
    const auto opcode = static_cast<std::uint16_t>(query.flags & flags::kOpcodeMask);
    WriteHeader(out, query, static_cast<std::uint16_t>(ReplyFlags(query, false, rcode) | opcode), {});
    return out.size();
}

// The question exactly as received: name bytes, QTYPE and QCLASS.
void WriteQuestion(wire::Writer& out, const Question& question) {
    out.bytes(question.name.wire());
    out.u16(question.qtype);
    out.u16(question.qclass);
}

// REFUSED and SERVFAIL: the question echoed, no records, not authoritative.
std::size_t WriteRefusal(wire::Writer& out, const ParsedQuery& query, std::uint16_t rcode) {
    out.rollback(0);
    WriteHeader(out, query.header, ReplyFlags(query.header, false, rcode), {.question = 1});
    WriteQuestion(out, query.question);
    return out.size();
}

enum class AnswerOutcome { Written, None, Failed };

// The texts the lookups fill in. They are kept from query to query, so that once they have held
// the longest texts seen, answering a query allocates no memory.
struct LookupTexts {
    std::string ip;
    std::string exchanger;
    std::string preference;
};

LookupTexts& ReusedTexts() {
    thread_local LookupTexts texts;
    return texts;
}

AnswerOutcome WriteAddressAnswer(wire::Writer& out, ZoneLookup& zones, std::string_view zoneKey,
                                 std::string_view name) {
    std::string& ipText = ReusedTexts().ip;
    ipText.clear();
    std::array<std::uint8_t, 4> address{};  // 0.0.0.0 for a zone without rows
    switch (zones.LookupAddress(zoneKey, name, ipText)) {
        case Lookup::Failed:
            return AnswerOutcome::Failed;
        case Lookup::Missing:
            break;
        case Lookup::Found: {
            auto parsed = ParseStoredAddress(ipText);
            if (!parsed) return AnswerOutcome::Failed;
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
    return AnswerOutcome::Written;
}

// The zone's first mail exchanger, or "mx1." under the zone with preference 50 when it has none.
AnswerOutcome WriteMailExchangerAnswer(wire::Writer& out, ZoneLookup& zones,
                                       const QuestionName& question, std::string_view zoneKey) {
    LookupTexts& texts = ReusedTexts();
    std::string& exchanger = texts.exchanger;
    std::string& preferenceText = texts.preference;
    exchanger.clear();
    preferenceText.clear();
    switch (zones.LookupMailExchanger(zoneKey, exchanger, preferenceText)) {
        case Lookup::Failed:
            return AnswerOutcome::Failed;
        case Lookup::Missing:
            exchanger.assign("mx1.").append(zoneKey);
            preferenceText.assign("50");
            break;
        case Lookup::Found:
            break;
    }
    const auto preference = ParseStoredPreference(preferenceText);
    const auto name = EncodeExchangeName(question, exchanger);
    if (!preference || !name) return AnswerOutcome::Failed;
    out.u16(kPointerToQuestion);
    out.u16(rrtype::kMx);
    out.u16(rrclass::kIn);
    out.u32(kMailExchangerTtl);
    out.u16(static_cast<std::uint16_t>(2 + name->size));
    out.u16(*preference);
    out.bytes(name->wire());
    return AnswerOutcome::Written;
}

AnswerOutcome WriteAnswer(wire::Writer& out, const Question& question, ZoneLookup& zones,
                          std::string_view zoneKey, std::string_view name) {
    switch (question.qtype) {
        case rrtype::kA:
            return WriteAddressAnswer(out, zones, zoneKey, name);
        case rrtype::kMx:
            return WriteMailExchangerAnswer(out, zones, question.name, zoneKey);
        default:
            return AnswerOutcome::None;
    }
}

std::size_t Respond(wire::Writer& out, const ParsedQuery& query, ZoneLookup& zones) {
    const Question& question = query.question;
    if (question.qclass != rrclass::kIn && question.qclass != rrclass::kAny) {
        return WriteRefusal(out, query, rcode::kRefused);
    }
    std::array<char, kMaxNameLength> dottedBuffer;
    const std::string_view name = DottedName(question.name, dottedBuffer);
    const auto zoneKey = ZoneKey(question.name, name);
    if (!zoneKey) return WriteRefusal(out, query, rcode::kRefused);

    switch (zones.ZoneExists(*zoneKey)) {
        case Lookup::Missing:
            return WriteRefusal(out, query, rcode::kRefused);
        case Lookup::Failed:
            return WriteRefusal(out, query, rcode::kServerFailure);
        case Lookup::Found:
            break;
    }

    WriteHeader(out, query.header, ReplyFlags(query.header, true, rcode::kNoError), {.question = 1});
    WriteQuestion(out, question);
    const std::size_t answerStart = out.size();
    switch (WriteAnswer(out, question, zones, *zoneKey, name)) {
        case AnswerOutcome::Failed:
            return WriteRefusal(out, query, rcode::kServerFailure);
        case AnswerOutcome::None:
            return out.size();
        case AnswerOutcome::Written:
            break;
    }
    if (!out.ok()) {
        // The answer does not fit the transport: header and question with TC, so the client
        // knows to ask again over a transport that takes more.
        out.rollback(answerStart);
        out.patchU16(2, static_cast<std::uint16_t>(
                            ReplyFlags(query.header, true, rcode::kNoError) | flags::kTruncated));
        return out.size();
    }
    out.patchU16(6, 1);  // ANCOUNT
    return out.size();
}

}  // namespace

std::size_t BuildReply(std::span<const std::uint8_t> datagram, ZoneLookup& zones,
                       std::span<std::uint8_t> out) {
    wire::Writer writer(out);
    ParsedQuery query;
    switch (ParseQuery(datagram, query)) {
        case ParseOutcome::Drop:
            return 0;
        case ParseOutcome::NotImplemented:
            return WriteBareHeader(writer, query.header, rcode::kNotImplemented);
        case ParseOutcome::FormatError:
            return WriteBareHeader(writer, query.header, rcode::kFormatError);
        case ParseOutcome::Query:
            break;
    }
    const std::size_t size = Respond(writer, query, zones);
    return writer.ok() ? size : 0;
}

}  // namespace corvane::responder
