#include "tests/support/reply_shape.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "responder/edns.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::testing {

namespace {

namespace flags = responder::flags;
namespace rcode = responder::rcode;
namespace rrtype = responder::rrtype;

constexpr std::uint16_t kRecursionAvailable = 0x0080;
constexpr std::uint16_t kCname = 5;
constexpr std::uint16_t kPtr = 12;
constexpr std::uint16_t kAaaa = 28;
constexpr std::uint16_t kReservedBits = 0x0070;  // Z, AD and CD
constexpr std::size_t kPlainUdpLimit = 512;
constexpr std::uint32_t kDnssecOk = 0x8000;
// The TTL of a negative answer's SOA (RFC 2308): the smaller of its TTL and its MINIMUM.
constexpr std::uint32_t kNegativeTtl = std::min(responder::kZoneTtl, responder::kSoaMinimum);

struct ReplyHeader {
    std::uint16_t id, flags, qdcount, ancount, nscount, arcount;
};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// A plain name at the reader's position: its labels and where each label's length byte stands
// (from the name's start); none when the bytes there are not one.
struct PlainName {
    std::vector<std::string_view> labels;
    std::vector<std::size_t> offsets;
    std::size_t size = 0;  // terminating zero included
};

std::optional<PlainName> ReadPlainName(wire::Reader& reader) {
    PlainName name;
    const std::size_t start = reader.position();
    for (;;) {
        const std::size_t here = reader.position() - start;
        const std::uint8_t length = reader.u8();
        if (!reader.ok() || length > responder::kMaxLabelLength) return std::nullopt;
        if (length == 0) break;
        const auto label = reader.bytes(length);
        if (!reader.ok()) return std::nullopt;
        name.labels.emplace_back(reinterpret_cast<const char*>(label.data()), label.size());
        name.offsets.push_back(here);
    }
    name.size = reader.position() - start;
    if (name.size > responder::kMaxNameLength) return std::nullopt;
    return name;
}

// A possibly compressed name decoded: the offset just past its bytes in place and its labels.
struct DecodedName {
    std::size_t end = 0;
    std::vector<std::string_view> labels;
};

// Decodes the name at `offset` of `message`. None when it is not valid: a pointer that does not
// point backwards or points into the header, a label type other than plain or pointer, or a
// decoded name over 255 bytes.
std::optional<DecodedName> DecodeName(std::span<const std::uint8_t> message, std::size_t offset) {
    DecodedName name;
    std::size_t decoded = 1;
    std::size_t position = offset;
    for (int hops = 0; hops < 128; ++hops) {
        wire::Reader reader(message.subspan(std::min(position, message.size())));
        for (;;) {
            const std::uint8_t length = reader.u8();
            if (!reader.ok()) return std::nullopt;
            if (length == 0) {
                if (name.end == 0) name.end = position + reader.position();
                return name;
            }
            if ((length & 0xC0) == 0xC0) {
                const std::size_t target =
                    static_cast<std::size_t>(length & 0x3F) << 8 | reader.u8();
                const std::size_t here = position + reader.position() - 2;
                if (!reader.ok() || target < responder::kHeaderSize || target >= here) {
                    return std::nullopt;
                }
                if (name.end == 0) name.end = here + 2;
                position = target;
                break;
            }
            if (length > responder::kMaxLabelLength) return std::nullopt;
            decoded += 1u + length;
            if (decoded > responder::kMaxNameLength) return std::nullopt;
            const auto label = reader.bytes(length);
            if (!reader.ok()) return std::nullopt;
            name.labels.emplace_back(reinterpret_cast<const char*>(label.data()), label.size());
        }
    }
    return std::nullopt;
}

// What the records after a query's question declare about EDNS.
struct QueryRecords {
    bool malformed = false;
    bool hasOpt = false;
    std::uint16_t payloadSize = 0;
    std::uint8_t version = 0;
    bool dnssecOk = false;
};

// Skips an owner name in a query's records: labels, possibly ending in a pointer, which is not
// followed. False on a reserved label type, a name over 255 bytes or one cut short.
bool SkipOwner(wire::Reader& reader, bool& root) {
    std::size_t size = 0;
    root = true;
    for (;;) {
        const std::uint8_t length = reader.u8();
        if (!reader.ok()) return false;
        if ((length & 0xC0) == 0xC0) {
            reader.skip(1);
            root = false;
            return reader.ok();
        }
        if (length > responder::kMaxLabelLength) return false;
        size += 1u + length;
        if (size > responder::kMaxNameLength) return false;
        if (length == 0) return true;
        root = false;
        reader.skip(length);
    }
}

QueryRecords ReadQueryRecords(std::span<const std::uint8_t> query, const ReplyHeader& h,
                              std::size_t questionEnd) {
    QueryRecords result;
    wire::Reader reader(query.subspan(questionEnd));
    const unsigned total = unsigned{h.ancount} + h.nscount + h.arcount;
    const unsigned additionalStart = unsigned{h.ancount} + h.nscount;
    for (unsigned i = 0; i < total; ++i) {
        bool root = false;
        const bool named = SkipOwner(reader, root);
        const std::uint16_t type = reader.u16();
        const std::uint16_t klass = reader.u16();
        const std::uint32_t ttl = reader.u32();
        const auto data = reader.bytes(reader.u16());
        if (!named || !reader.ok()) return {.malformed = true};
        if (type != rrtype::kOpt) continue;
        if (i < additionalStart || result.hasOpt || !root) return {.malformed = true};
        wire::Reader options(data);
        while (options.ok() && options.remaining() > 0) {
            options.u16();
            options.skip(options.u16());
        }
        if (!options.ok()) return {.malformed = true};
        result.hasOpt = true;
        result.payloadSize = klass;
        result.version = static_cast<std::uint8_t>(ttl >> 16);
        result.dnssecOk = (ttl & kDnssecOk) != 0;
    }
    return result;
}

// The query's header as a ReplyHeader; its QDCOUNT and the question decide FORMERR.
ReplyHeader ReadHeader(std::span<const std::uint8_t> message) {
    wire::Reader reader(message);
    return {reader.u16(), reader.u16(), reader.u16(), reader.u16(), reader.u16(), reader.u16()};
}

// The records after the question of a QUERY, read once for every check that needs them; none
// when the query must get FORMERR, its question or records being malformed. Sets `questionEnd`
// when the question is well formed.
std::optional<QueryRecords> WellFormedRecords(std::span<const std::uint8_t> query,
                                              const ReplyHeader& q, std::size_t& questionEnd) {
    wire::Reader reader(query);
    reader.skip(responder::kHeaderSize);
    const auto name = ReadPlainName(reader);
    reader.skip(4);
    if (q.qdcount != 1 || !name || !reader.ok()) return std::nullopt;
    questionEnd = reader.position();
    QueryRecords records = ReadQueryRecords(query, q, questionEnd);
    if (records.malformed) return std::nullopt;
    return records;
}

// A reader of the reply's records, which knows the question it follows. The zone's name is a
// suffix of the question's; how many labels it has is learnt from the reply (the SOA's owner),
// the whole question until then.
struct ReplyContext {
    std::span<const std::uint8_t> reply;
    const PlainName& question;
    std::size_t questionEnd;
    std::uint16_t qtype;
    std::size_t zoneLabels = question.labels.size();

    // The pointer to the zone's name in the question.
    [[nodiscard]] std::uint16_t apexPointer() const {
        return static_cast<std::uint16_t>(
            0xC000 |
            (responder::kHeaderSize + question.offsets[question.labels.size() - zoneLabels]));
    }
    // Whether a decoded name is the zone's name or lies under it.
    [[nodiscard]] bool inZone(const DecodedName& name) const {
        if (name.labels.size() < zoneLabels) return false;
        const std::size_t n = question.labels.size();
        for (std::size_t k = 1; k <= zoneLabels; ++k) {
            if (!EqualIgnoringCase(name.labels[name.labels.size() - k], question.labels[n - k])) {
                return false;
            }
        }
        return true;
    }
    // The number of labels of the question's suffix a pointer into the question names; none
    // for a pointer to anything else.
    [[nodiscard]] std::optional<std::size_t> SuffixLabels(std::uint16_t pointer) const {
        if ((pointer & 0xC000) != 0xC000) return std::nullopt;
        const std::size_t offset = pointer & 0x3FFF;
        for (std::size_t i = 0; i < question.labels.size(); ++i) {
            if (responder::kHeaderSize + question.offsets[i] == offset) {
                return question.labels.size() - i;
            }
        }
        return std::nullopt;
    }
};

struct RecordHead {
    std::uint16_t owner, type, klass;
    std::uint32_t ttl;
    std::uint16_t rdlength;
    std::size_t dataStart;
};

// Reads a record's fixed fields; its owner is a pointer in every record this server writes.
std::optional<RecordHead> ReadRecordHead(wire::Reader& reader) {
    RecordHead r{reader.u16(), reader.u16(), reader.u16(), reader.u32(), reader.u16(), 0};
    r.dataStart = reader.position();
    if (!reader.ok() || reader.remaining() < r.rdlength) return std::nullopt;
    reader.skip(r.rdlength);
    return r;
}

std::string CheckSoaData(const ReplyContext& c, const RecordHead& r) {
    const std::size_t end = r.dataStart + r.rdlength;
    const auto primary = DecodeName(c.reply, r.dataStart);
    if (!primary || primary->end > end) return "SOA MNAME does not decode";
    const auto mailbox = DecodeName(c.reply, primary->end);
    if (!mailbox || mailbox->end + 20 != end) return "SOA RNAME or timers do not fill its data";
    if (!c.inZone(*mailbox) || mailbox->labels.size() != c.zoneLabels + 1 ||
        !EqualIgnoringCase(mailbox->labels[0], "hostmaster")) {
        return "SOA RNAME is not hostmaster. under the zone";
    }
    wire::Reader timers(c.reply.subspan(mailbox->end + 4, 16));
    const std::uint32_t refresh = timers.u32(), retry = timers.u32(), expire = timers.u32(),
                        minimum = timers.u32();
    if (refresh != responder::kSoaRefresh || retry != responder::kSoaRetry ||
        expire != responder::kSoaExpire || minimum != responder::kSoaMinimum) {
        return "wrong SOA timers";
    }
    return {};
}

// The SOA's owner names the zone: a suffix of the question, at least one label.
std::string CheckSoa(ReplyContext& c, const RecordHead& r, std::uint32_t ttl) {
    const auto labels = c.SuffixLabels(r.owner);
    if (!labels || *labels == 0) return "SOA not owned by a suffix of the question";
    c.zoneLabels = *labels;
    if (r.type != rrtype::kSoa || r.klass != responder::rrclass::kIn) return "not an SOA of IN";
    if (r.ttl != ttl) return "wrong SOA TTL";
    return CheckSoaData(c, r);
}

// The type of the answer record: an ANY query gets the address.
std::uint16_t AnsweredType(std::uint16_t qtype) {
    return qtype == rrtype::kAny ? rrtype::kA : qtype;
}

// The one answer record for the question, and for NS the glue that may follow it. `glue` is
// the number of additional records that are not the OPT.
std::string CheckAnswer(ReplyContext& c, wire::Reader& reader, std::uint16_t glue) {
    const auto r = ReadRecordHead(reader);
    if (!r) return "answer record cut short";
    if (r->owner != 0xC00C) return "answer does not name the question";
    if (r->type != AnsweredType(c.qtype)) return "answer type is not the question's";
    if (r->klass != responder::rrclass::kIn) return "answer class is not IN";
    if (r->type != rrtype::kNs && glue != 0) return "additional records beside the OPT";
    switch (r->type) {
        case rrtype::kA:
            if (r->ttl != responder::kAddressTtl) return "wrong address TTL";
            return r->rdlength == 4 ? "" : "address data is not 4 bytes";
        case rrtype::kMx: {
            if (r->ttl != responder::kMailExchangerTtl) return "wrong mail-exchanger TTL";
            if (r->rdlength < 3) return "mail-exchanger data too short";
            const auto name = DecodeName(c.reply, r->dataStart + 2);
            if (!name || name->end != r->dataStart + r->rdlength) {
                return "exchanger name does not fill the record's data";
            }
            return {};
        }
        case rrtype::kSoa:
            return CheckSoa(c, *r, responder::kZoneTtl);
        case rrtype::kNs:
            break;
        default:
            return "an answer for a type that has none";
    }
    if (r->ttl != responder::kZoneTtl) return "wrong NS TTL";
    const auto server = DecodeName(c.reply, r->dataStart);
    if (!server || server->end != r->dataStart + r->rdlength) {
        return "name server name does not fill the record's data";
    }
    if (glue == 0) return {};
    if (!c.inZone(*server)) return "glue for a name server outside the zone";
    for (std::uint16_t i = 0; i < glue; ++i) {
        const auto g = ReadRecordHead(reader);
        if (!g) return "glue record cut short";
        if (g->owner != (0xC000 | r->dataStart)) return "glue does not name the name server";
        const bool a = g->type == rrtype::kA && g->rdlength == 4;
        const bool aaaa = g->type == kAaaa && g->rdlength == 16;
        if ((!a && !aaaa) || g->klass != responder::rrclass::kIn) {
            return "glue is not an A or AAAA record";
        }
        if (a && g->ttl != responder::kAddressTtl) return "wrong glue TTL";
    }
    return {};
}

// A record of any type: an owner name that decodes, class IN, its data within the message; for
// the types of RFC 1035 whose data is or ends in a name, that name fills the data.
struct AnyRecord {
    DecodedName owner;
    std::uint16_t type = 0;
    std::size_t dataStart = 0;
    std::size_t dataEnd = 0;
};

std::optional<AnyRecord> ReadAnyRecord(const ReplyContext& c, wire::Reader& reader,
                                       std::string& problem) {
    const auto owner = DecodeName(c.reply, reader.position());
    if (!owner) {
        problem = "a record's owner does not decode";
        return std::nullopt;
    }
    reader.skip(owner->end - reader.position());
    AnyRecord record{*owner, reader.u16(), 0, 0};
    const std::uint16_t klass = reader.u16();
    reader.u32();
    const std::uint16_t length = reader.u16();
    record.dataStart = reader.position();
    reader.skip(length);
    record.dataEnd = record.dataStart + length;
    if (!reader.ok()) {
        problem = "a record cut short";
        return std::nullopt;
    }
    if (klass != responder::rrclass::kIn) {
        problem = "a record's class is not IN";
        return std::nullopt;
    }
    std::optional<std::size_t> nameAt;
    if (record.type == rrtype::kNs || record.type == kCname || record.type == kPtr) nameAt = 0;
    if (record.type == rrtype::kMx) nameAt = 2;
    if (nameAt) {
        const auto name = record.dataStart + *nameAt <= record.dataEnd
                              ? DecodeName(c.reply, record.dataStart + *nameAt)
                              : std::nullopt;
        if (!name || name->end != record.dataEnd) {
            problem = "a record's name does not fill its data";
            return std::nullopt;
        }
    }
    return record;
}

bool SameLabels(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), EqualIgnoringCase);
}

// The records of a name holding records of its own types, or a chain of CNAMEs to them: the
// first owned by the question, each CNAME's target the next one's owner, then the records of the
// type asked for (any one type for ANY), and NODATA's SOA when the chain ends without them.
std::string CheckRecordSet(ReplyContext& c, const ReplyHeader& h, wire::Reader& reader,
                           std::uint16_t others) {
    std::string problem;
    std::vector<std::string_view> owner = c.question.labels;
    std::optional<std::uint16_t> setType;
    bool chain = true;
    for (std::uint16_t i = 0; i < h.ancount; ++i) {
        const auto r = ReadAnyRecord(c, reader, problem);
        if (!r) return problem;
        if (!SameLabels(r->owner.labels, owner)) return "an answer not owned by the name asked";
        if (chain && r->type == kCname && c.qtype != kCname) {
            if (setType) return "a CNAME after other records";
            owner = DecodeName(c.reply, r->dataStart)->labels;
            continue;
        }
        chain = false;
        if (setType && r->type != *setType) return "answers of two types";
        if (c.qtype != rrtype::kAny && r->type != c.qtype) return "an answer of another type";
        setType = r->type;
    }
    if (setType && h.nscount != 0) return "an answer with an authority section";
    if (!setType && h.nscount > 1) return "more than NODATA's SOA in the authority section";
    if (h.nscount == 1) {
        const auto soa = ReadRecordHead(reader);
        problem = soa ? CheckSoa(c, *soa, kNegativeTtl) : "authority SOA cut short";
        if (!problem.empty()) return problem;
    }
    if (others != 0) return "additional records beside the OPT";
    return {};
}

// A referral (RFC 1034 section 4.3.2): not authoritative, no answer, the NS records of a name
// between the zone and the question in the authority section, addresses for them as glue.
std::string CheckReferral(ReplyContext& c, const ReplyHeader& h, wire::Reader& reader,
                          std::uint16_t others) {
    if (h.ancount != 0 || h.nscount == 0) return "an answer without AA";
    std::string problem;
    std::optional<std::vector<std::string_view>> cut;
    for (std::uint16_t i = 0; i < h.nscount; ++i) {
        const auto r = ReadAnyRecord(c, reader, problem);
        if (!r) return problem;
        if (r->type != rrtype::kNs) return "a referral's authority record is not NS";
        if (cut && !SameLabels(*cut, r->owner.labels)) return "a referral to two names";
        cut = r->owner.labels;
    }
    const std::size_t n = c.question.labels.size();
    if (cut->size() > n || cut->size() < 2 ||
        !std::equal(cut->begin(), cut->end(), c.question.labels.begin() + static_cast<std::ptrdiff_t>(n - cut->size()),
                    EqualIgnoringCase)) {
        return "a referral to a name that does not hold the question";
    }
    for (std::uint16_t i = 0; i < others; ++i) {
        const auto r = ReadAnyRecord(c, reader, problem);
        if (!r) return problem;
        if (r->type != rrtype::kA && r->type != kAaaa) return "glue is not an A or AAAA record";
    }
    return {};
}

std::string CheckOpt(wire::Reader& reader, const QueryRecords& edns, std::uint8_t extended) {
    const std::uint8_t owner = reader.u8();
    const std::uint16_t type = reader.u16();
    const std::uint16_t payload = reader.u16();
    const std::uint8_t extendedRcode = reader.u8();
    const std::uint8_t version = reader.u8();
    const std::uint16_t ednsFlags = reader.u16();
    const std::uint16_t rdlength = reader.u16();
    if (!reader.ok()) return "OPT record cut short";
    if (owner != 0 || type != rrtype::kOpt) {
        return "the last record is not an OPT owned by the root";
    }
    if (payload != responder::kEdnsPayloadSize) return "OPT payload size is not the server's";
    if (extendedRcode != extended) return "wrong extended RCODE";
    if (version != 0) return "OPT version is not 0";
    if (ednsFlags != (edns.dnssecOk ? kDnssecOk : 0)) return "OPT flags are not the DO bit copied";
    if (rdlength != 0) return "OPT with options";
    return {};
}

// Whether the answers are NS records owned by the question: the apex's.
bool NameServersAtQuestion(const wire::Reader& at, std::uint16_t count) {
    wire::Reader reader = at;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto r = ReadRecordHead(reader);
        if (!r || r->owner != 0xC00C || r->type != rrtype::kNs) return false;
    }
    return true;
}

// The apex's NS records, then glue: A and AAAA records each owned by the name of one of them,
// for name servers inside the zone.
std::string CheckNameServers(const ReplyContext& c, wire::Reader& reader, std::uint16_t count,
                             std::uint16_t glue) {
    std::vector<std::pair<std::size_t, DecodedName>> servers;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto r = ReadRecordHead(reader);
        if (r->klass != responder::rrclass::kIn) return "answer class is not IN";
        if (r->ttl != responder::kZoneTtl) return "wrong NS TTL";
        const auto server = DecodeName(c.reply, r->dataStart);
        if (!server || server->end != r->dataStart + r->rdlength) {
            return "name server name does not fill the record's data";
        }
        servers.emplace_back(r->dataStart, *server);
    }
    for (std::uint16_t i = 0; i < glue; ++i) {
        const auto g = ReadRecordHead(reader);
        if (!g) return "glue record cut short";
        const auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& s) {
            return g->owner == (0xC000 | s.first);
        });
        if (server == servers.end()) return "glue does not name a name server";
        if (!c.inZone(server->second)) return "glue for a name server outside the zone";
        const bool a = g->type == rrtype::kA && g->rdlength == 4;
        const bool aaaa = g->type == kAaaa && g->rdlength == 16;
        if ((!a && !aaaa) || g->klass != responder::rrclass::kIn) {
            return "glue is not an A or AAAA record";
        }
        if (a && g->ttl != responder::kAddressTtl) return "wrong glue TTL";
    }
    return {};
}

// Whether the one answer is an A, MX or SOA record owned by the question, of the type asked for
// (an A for ANY): what the strict checks of the zone's rows' answers take.
bool LegacyAnswer(const ReplyContext& c, const wire::Reader& at) {
    wire::Reader reader = at;
    const auto r = ReadRecordHead(reader);
    if (!r || r->owner != 0xC00C) return false;
    if (c.qtype == rrtype::kAny) return r->type == rrtype::kA;
    return r->type == c.qtype &&
           (r->type == rrtype::kA || r->type == rrtype::kMx || r->type == rrtype::kSoa);
}

// The OPT record of a query that gets FORMERR or NOTIMP, when it can be read: after the
// questions its header counts, each a plain name with type and class.
std::optional<QueryRecords> ReadableOpt(std::span<const std::uint8_t> query, const ReplyHeader& q) {
    wire::Reader reader(query);
    reader.skip(responder::kHeaderSize);
    for (unsigned i = 0; i < q.qdcount; ++i) {
        if (!ReadPlainName(reader)) return std::nullopt;
        reader.skip(4);
        if (!reader.ok()) return std::nullopt;
    }
    const QueryRecords records = ReadQueryRecords(query, q, reader.position());
    if (records.malformed || !records.hasOpt) return std::nullopt;
    return records;
}

// The records after the question, for a reply that is not FORMERR or NOTIMP.
std::string CheckRecords(ReplyContext& c, const ReplyHeader& h, const QueryRecords& edns) {
    const std::uint16_t code = h.flags & 0x000F;
    const bool authoritative = (h.flags & flags::kAuthoritative) != 0;
    const bool truncated = (h.flags & flags::kTruncated) != 0;
    const bool badVersion = edns.hasOpt && edns.version > 0;
    const std::uint16_t optCount = edns.hasOpt ? 1 : 0;
    if (h.arcount < optCount) return "no OPT in the reply to a query with one";
    const std::uint16_t others = static_cast<std::uint16_t>(h.arcount - optCount);

    wire::Reader reader(c.reply);
    reader.skip(c.questionEnd);
    const bool bare = h.ancount == 0 && h.nscount == 0 && others == 0;
    std::string problem;
    if (badVersion) {
        if (code != rcode::kNoError) return "BADVERS with an RCODE in the header";
        if (authoritative || truncated) return "BADVERS with AA or TC";
        if (!bare) return "BADVERS with records";
    } else if (code == rcode::kRefused || code == rcode::kServerFailure) {
        if (authoritative || truncated) return "REFUSED/SERVFAIL with AA or TC";
        if (!bare) return "REFUSED/SERVFAIL with records";
    } else if (code != rcode::kNoError) {
        return "an unexpected RCODE";
    } else if (c.qtype == rrtype::kAxfr || c.qtype == rrtype::kIxfr) {
        return "a zone transfer not refused";
    } else if (truncated) {
        if (!bare) return "TC with records";
        if (!authoritative && code == rcode::kNoError) {
            // The truncated form of a referral keeps its flags.
        }
    } else if (!authoritative) {
        problem = CheckReferral(c, h, reader, others);
    } else if (h.ancount == 1 && h.nscount == 0 && LegacyAnswer(c, reader)) {
        // One record of the types every name answers, as the zone's rows always have.
        problem = CheckAnswer(c, reader, others);
    } else if (h.ancount == 0 && h.nscount == 1 && others == 0) {
        const auto soa = ReadRecordHead(reader);
        problem = soa ? CheckSoa(c, *soa, kNegativeTtl) : "authority SOA cut short";
    } else if (h.ancount >= 1 && c.qtype == rrtype::kNs && h.nscount == 0 &&
               NameServersAtQuestion(reader, h.ancount)) {
        problem = CheckNameServers(c, reader, h.ancount, others);
    } else {
        problem = CheckRecordSet(c, h, reader, others);
    }
    if (!problem.empty()) return problem;
    if (edns.hasOpt) {
        problem = CheckOpt(reader, edns, badVersion ? responder::kBadVersion : std::uint8_t{0});
        if (!problem.empty()) return problem;
    }
    return reader.ok() && reader.remaining() == 0 ? "" : "bytes after the last record";
}

std::string CheckBody(std::span<const std::uint8_t> query, std::span<const std::uint8_t> reply,
                      const ReplyHeader& h, responder::Transport transport) {
    const std::uint16_t code = h.flags & 0x000F;
    const unsigned opcode = (h.flags & flags::kOpcodeMask) >> flags::kOpcodeShift;
    const unsigned queryOpcode = (query[2] >> 3) & 0x0F;
    const ReplyHeader q = ReadHeader(query);
    std::size_t questionEnd = 0;
    std::optional<QueryRecords> records;
    if (queryOpcode == 0) records = WellFormedRecords(query, q, questionEnd);
    const bool formatError = queryOpcode == 0 && !records;

    if (code == rcode::kFormatError || code == rcode::kNotImplemented) {
        const auto opt = ReadableOpt(query, q);
        const std::size_t size = responder::kHeaderSize + (opt ? responder::kOptRecordSize : 0);
        if (reply.size() != size) return "FORMERR/NOTIMP is not the header alone (and an OPT)";
        if (h.qdcount != 0 || h.ancount != 0 || h.nscount != 0 || h.arcount != (opt ? 1 : 0)) {
            return "FORMERR/NOTIMP with counts";
        }
        if (opt) {
            wire::Reader reader(reply);
            reader.skip(responder::kHeaderSize);
            const std::string problem = CheckOpt(reader, *opt, 0);
            if (!problem.empty()) return problem;
        }
        if (opcode != queryOpcode) return "FORMERR/NOTIMP without the query's opcode";
        if ((h.flags & (flags::kAuthoritative | flags::kTruncated)) != 0) {
            return "FORMERR/NOTIMP with AA or TC";
        }
        if ((code == rcode::kNotImplemented) != (queryOpcode != 0)) {
            return "NOTIMP and opcode disagree";
        }
        if (code == rcode::kFormatError && !formatError) return "FORMERR for a well-formed query";
        return {};
    }
    if (queryOpcode != 0) return "no NOTIMP for an opcode other than QUERY";
    if (formatError) return "no FORMERR for a malformed query";
    if (opcode != 0) return "a question reply with an opcode other than QUERY";
    if (h.qdcount != 1) return "QDCOUNT is not 1";

    wire::Reader reader(reply);
    reader.skip(responder::kHeaderSize);
    const auto name = ReadPlainName(reader);
    reader.skip(4);
    if (!name || !reader.ok()) return "question is not a plain name with type and class";
    if (reader.position() != questionEnd ||
        !std::equal(reply.begin() + responder::kHeaderSize,
                    reply.begin() + static_cast<std::ptrdiff_t>(questionEnd),
                    query.begin() + responder::kHeaderSize)) {
        return "question is not echoed as received";
    }
    const QueryRecords& edns = *records;
    if (transport == responder::Transport::Udp) {
        const std::size_t limit =
            edns.hasOpt ? std::clamp<std::size_t>(edns.payloadSize, kPlainUdpLimit,
                                                  responder::kEdnsPayloadSize)
                        : kPlainUdpLimit;
        if (reply.size() > limit) return "a UDP reply over the client's size";
    } else if (reply.size() > responder::kMaxTcpReply) {
        return "a TCP reply over 65535 bytes";
    }
    if (edns.hasOpt && reply.size() < questionEnd + responder::kOptRecordSize) {
        return "no room for the OPT";
    }
    const std::uint16_t qtype =
        static_cast<std::uint16_t>(reply[questionEnd - 4] << 8 | reply[questionEnd - 3]);
    ReplyContext context{reply, *name, questionEnd, qtype};
    return CheckRecords(context, h, edns);
}

}  // namespace

std::string CheckReplyShape(std::span<const std::uint8_t> query,
                            std::span<const std::uint8_t> reply,
                            responder::Transport transport) {
    const bool dropped = query.size() < responder::kHeaderSize || (query[2] & 0x80) != 0;
    if (dropped) return reply.empty() ? "" : "a reply to a datagram that gets none";
    if (reply.empty()) return "no reply to a datagram that gets one";

    if (reply.size() < responder::kHeaderSize) return "reply shorter than a header";
    const ReplyHeader h = ReadHeader(reply);
    if (reply[0] != query[0] || reply[1] != query[1]) return "reply ID is not the query's";
    if ((h.flags & flags::kResponse) == 0) return "QR clear";
    if ((h.flags & flags::kRecursionDesired) != (query[2] & 0x01) << 8) return "RD not copied";
    if ((h.flags & kRecursionAvailable) != 0) return "RA set";
    if ((h.flags & kReservedBits) != 0) return "Z, AD or CD set";
    return CheckBody(query, reply, h, transport);
}

}  // namespace corvane::testing
