#include "activity/reply_counters.h"

#include <numeric>

#include "responder/edns.h"
#include "responder/query.h"

namespace corvane::activity {

namespace {

constexpr std::size_t kArcountOffset = 10;

// RFC 6891 section 6.1.2: the OPT record's owner (the root, one byte), TYPE, CLASS (the
// payload size) and TTL, whose first byte is the extended RCODE.
constexpr std::size_t kOptTypeAt = 1;
constexpr std::size_t kOptExtendedRcodeAt = 5;

}  // namespace

unsigned ReplyRcode(std::span<const std::uint8_t> reply) {
    if (reply.size() < responder::kHeaderSize) return 0;
    unsigned rcode = reply[3] & 0x0Fu;
    const bool hasAdditional = (reply[kArcountOffset] | reply[kArcountOffset + 1]) != 0;
    if (hasAdditional && reply.size() >= responder::kHeaderSize + responder::kOptRecordSize) {
        const auto opt = reply.last(responder::kOptRecordSize);
        const unsigned type = unsigned{opt[kOptTypeAt]} << 8 | opt[kOptTypeAt + 1];
        if (opt[0] == 0 && type == responder::rrtype::kOpt) {
            rcode |= unsigned{opt[kOptExtendedRcodeAt]} << 4;
        }
    }
    return rcode;
}

std::uint64_t ReplyTotals::answered() const {
    return std::accumulate(byRcode.begin(), byRcode.end(), std::uint64_t{0});
}

ReplyTotals ReplyTotals::Read(const ReplyCounters& counters) {
    ReplyTotals totals;
    for (std::size_t i = 0; i < kRcodeSlots; ++i) totals.byRcode[i] = counters.byRcode[i].Read();
    totals.unanswered = counters.unanswered.Read();
    return totals;
}

}  // namespace corvane::activity
