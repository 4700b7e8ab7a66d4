/*
 * Turns each answered message into one log line and holds the number of lines down with a token
 * bucket kept in units of time. Answered asks the bucket first, then reports how many lines were
 * refused since the last report, then writes the line itself. DescribeQuery builds that line by
 * parsing the raw query and reply again. The bucket has no lock, so calls to one QueryLog must not
 * overlap.
 */
#include "daemon/query_log.h"

#include <algorithm>
#include <utility>

#include "metrics/query_counters.h"
#include "responder/query.h"
#include "service/socket_address.h"

namespace corvane::daemon {

// With 100 a second and a burst of 100, an admission costs 10 ms and the bucket holds 1 s, full
// from the start. Zero for either number counts as one, which also avoids a division by zero.
RateLimit::RateLimit(unsigned perSecond, unsigned burst)
    : cost_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
            std::max(perSecond, 1u)),
      capacity_(cost_ * std::max(burst, 1u)),
      credit_(capacity_) {}

bool RateLimit::Admit(Clock::time_point now) {
    // The first call adds nothing, as last_ holds no real time yet. Later, from an empty bucket,
    // 25 ms of quiet pays for two admissions of 10 ms and leaves 5 ms.
    if (started_ && now > last_) credit_ = std::min(capacity_, credit_ + (now - last_));
    started_ = true;
    // Not moved back, so an earlier `now` cannot make the same stretch of time earn credit twice.
    last_ = std::max(last_, now);
    if (credit_ >= cost_) {
        credit_ -= cost_;
        return true;
    }
    ++refused_;
    return false;
}

std::uint64_t RateLimit::TakeRefused() { return std::exchange(refused_, 0); }

namespace {

void AppendName(std::string& out, const responder::QuestionName& name) {
    if (name.labelCount() == 0) {
        out += '.';
        return;
    }
    for (std::size_t i = 0; i < name.labelCount(); ++i) {
        if (i > 0) out += '.';
        // RFC 1035 section 5.1: \. and \\ for those characters, \DDD for any other byte that
        // is not printable (spaces too, which separate the line's fields).
        for (const char c : name.label(i)) {
            // Where char is signed, a byte such as 0xC8 would be negative and give wrong digits
            // without the cast.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '.' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte <= 0x20 || byte >= 0x7F) {
                out += '\\';
                // Three decimal digits, leading zeros included: a space (32) becomes \032.
                out += static_cast<char>('0' + byte / 100);
                out += static_cast<char>('0' + byte / 10 % 10);
                out += static_cast<char>('0' + byte % 10);
            } else {
                out += c;
            }
        }
    }
}

std::string ClassName(std::uint16_t qclass) {
    switch (qclass) {
        case 1: return "IN";
        case 3: return "CH";
        case 4: return "HS";
        case 254: return "NONE";
        case 255: return "ANY";
        default: return "CLASS" + std::to_string(qclass);  // RFC 3597 section 5
    }
}

std::string TypeName(std::uint16_t qtype) {
    const std::size_t slot = metrics::TypeSlot(qtype);
    // Types without a slot of their own share kOtherType, so their number is printed to tell them
    // apart.
    return slot == metrics::kOtherType ? "TYPE" + std::to_string(qtype)
                                       : std::string(metrics::TypeSlotName(slot));
}

std::string PeerText(const sockaddr& peer) {
    service::SocketAddress address;
    // The family sets how many bytes are read: copying a sockaddr_in6's length from a sockaddr_in
    // would run past its end.
    address.length = peer.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&peer), address.length,
                reinterpret_cast<std::uint8_t*>(&address.storage));
    return service::AddressText(address) + "#" + std::to_string(address.port());
}

}  // namespace

std::string DescribeQuery(responder::Transport transport, const sockaddr& peer,
                          std::span<const std::uint8_t> query,
                          std::span<const std::uint8_t> reply) {
    std::string line = transport == responder::Transport::Udp ? "udp " : "tcp ";
    line += PeerText(peer);
    responder::ParsedQuery parsed;
    const responder::ParseOutcome outcome = responder::ParseQuery(query, parsed);
    if (outcome == responder::ParseOutcome::Query) {
        line += ' ';
        AppendName(line, parsed.question.name);
        line += ' ' + ClassName(parsed.question.qclass) + ' ' + TypeName(parsed.question.qtype);
    } else {
        line += " (no question read)";
    }
    line += ": ";
    // An empty reply has no header to read facts from.
    if (reply.empty()) return line + "no reply";
    const metrics::ReplyFacts facts = metrics::ReadReplyFacts(reply);
    line += metrics::RcodeSlotName(facts.rcodeSlot);
    if (facts.truncated) line += ", truncated";
    return line;
}

QueryLog::QueryLog(const Log& log) : log_(log), limit_(kLinesPerSecond, kLinesPerSecond) {}

void QueryLog::Answered(responder::Transport transport, const sockaddr& peer,
                        std::span<const std::uint8_t> query, std::span<const std::uint8_t> reply) {
    // Turned away before any work: under a flood this is all a query costs.
    if (!limit_.Admit(RateLimit::Clock::now())) return;
    // Written ahead of the next line that passes, so the count from a flood that has ended waits
    // for another query.
    if (const std::uint64_t refused = limit_.TakeRefused(); refused > 0) {
        log_.Info(std::to_string(refused) + " query lines left out (at most " +
                  std::to_string(kLinesPerSecond) + " a second)");
    }
    log_.Info(DescribeQuery(transport, peer, query, reply));
}

}  // namespace corvane::daemon
