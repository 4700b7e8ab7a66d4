/*
 * Turns each served message and its reply into a count and, while logging is on, a record in the
 * ring of recent queries. Answered is the way in: it counts first, then fills a QueryRecord from
 * the clock, the peer's socket address, the question and the reply, and adds it last. Counters and
 * ring each allow one writer, so one thread alone may call it.
 */
#include "activity/query_activity.h"

#include <netinet/in.h>

#include <cstring>
#include <ctime>

#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::activity {

namespace {

std::int64_t UnixNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// An IPv4 address fills the first 4 of the 16 bytes and the rest stay zero. For another family
// only the family number is kept, with a zero address and port.
void CopyPeer(const sockaddr& peer, QueryRecord& record) {
    record.family = static_cast<std::uint8_t>(peer.sa_family);
    if (peer.sa_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(peer);
        std::memcpy(record.address.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
        record.port = ntohs(ipv4.sin_port);
    } else if (peer.sa_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(peer);
        std::memcpy(record.address.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
        record.port = ntohs(ipv6.sin6_port);
    }
}

}  // namespace

// RFC 1035 section 4.1: the header, then the question's name and type.
bool ReadQuestion(std::span<const std::uint8_t> query, QueryRecord& record) {
    wire::Reader in(query);
    // Skips the ID and flags; the question count follows at offset 4. The 6 bytes after it are the
    // other three counts, so 4 + 2 + 6 = 12 ends the header and the name comes next.
    in.skip(4);
    const std::uint16_t qdcount = in.u16();
    in.skip(6);
    responder::QuestionName name;
    if (!in.ok() || qdcount == 0 || !name.Read(in)) return false;
    const std::uint16_t qtype = in.u16();
    if (!in.ok()) return false;
    // The record is touched only from here on, once name and type were both read, so a query cut
    // off inside its type leaves nameLength at 0.
    const auto wire = name.wire();
    record.nameLength = static_cast<std::uint8_t>(wire.size());
    std::memcpy(record.name.data(), wire.data(), wire.size());
    record.qtype = qtype;
    return true;
}

void QueryActivity::Answered(responder::Transport transport, const sockaddr& peer,
                             std::span<const std::uint8_t> query,
                             std::span<const std::uint8_t> reply) {
    counters_.Count(reply);
    if (!logging_.load(std::memory_order_relaxed)) return;
    QueryRecord record;
    record.unixNanoseconds = UnixNanoseconds();
    record.transport = transport;
    CopyPeer(peer, record);
    // The result is not needed: a message without a readable question is still logged, with
    // nameLength 0.
    ReadQuestion(query, record);
    record.answered = !reply.empty();
    // An empty reply gives 0 here, the same as NOERROR, so a reader must look at answered first.
    record.rcode = static_cast<std::uint16_t>(ReplyRcode(reply));
    recent_.Add(record);
}

}  // namespace corvane::activity
