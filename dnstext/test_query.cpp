#include "dnstext/test_query.h"

#include "responder/edns.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::dnstext {

namespace {

constexpr std::uint16_t kAuthenticData = 0x0020;  // RFC 6840 section 5.7: dig asks for it
constexpr std::uint16_t kClassIn = 1;

}  // namespace

// RFC 1035 section 4.1: the header, the question; then the OPT record (RFC 6891 section 6.1.2):
// the root, type OPT, the payload size as its class, a TTL of zero and no data.
std::vector<std::uint8_t> DigQuery(std::uint16_t id, const records::Name& name,
                                   std::uint16_t type) {
    std::vector<std::uint8_t> query(responder::kHeaderSize + name.wire().size() + 4 +
                                    responder::kOptRecordSize);
    wire::Writer out(query);
    out.u16(id);
    out.u16(responder::flags::kRecursionDesired | kAuthenticData);
    out.u16(1);  // QDCOUNT
    out.u16(0);
    out.u16(0);
    out.u16(1);  // ARCOUNT: the OPT record
    out.bytes(name.wire());
    out.u16(type);
    out.u16(kClassIn);
    out.u8(0);
    out.u16(responder::rrtype::kOpt);
    out.u16(responder::kEdnsPayloadSize);
    out.u32(0);
    out.u16(0);
    query.resize(out.size());
    return query;
}

std::vector<std::uint8_t> AskResponder(const responder::ZoneSet& zones,
                                       std::span<const std::uint8_t> query,
                                       responder::Transport transport) {
    std::vector<std::uint8_t> reply(transport == responder::Transport::Udp
                                        ? responder::kMaxUdpReply
                                        : responder::kMaxTcpReply);
    reply.resize(responder::BuildReply(query, zones, reply, transport));
    return reply;
}

}  // namespace corvane::dnstext
