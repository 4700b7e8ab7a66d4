/*
 * Sorts each reply into a type slot and an RCODE slot by parsing its wire form, and adds up the
 * counter blocks of the threads. Slots are plain array indexes, and the same numbers lead back to
 * the names shown in the metrics. The registry owns the blocks: its lock covers adding a block and
 * walking the list, while the counters themselves are read as their owners write them.
 */
#include "metrics/query_counters.h"

#include <algorithm>

#include "responder/edns.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace corvane::metrics {

namespace {

// Must keep the order of kNamedTypes, since a slot indexes both; the assertion below compares only
// their lengths.
constexpr std::string_view kNamedTypeNames[] = {
    "A",     "NS",   "CNAME",  "SOA",  "PTR",   "MX",  "TXT",  "AAAA", "SRV", "NAPTR", "DS",
    "RRSIG", "NSEC", "DNSKEY", "SVCB", "HTTPS", "SPF", "IXFR", "AXFR", "ANY", "CAA"};
static_assert(std::size(kNamedTypeNames) == std::size(kNamedTypes));

// RFC 6895 section 2.3; 12 to 15 are unassigned.
constexpr std::string_view kRcodeNames[] = {
    "NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP",  "REFUSED",
    "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE", "DSOTYPENI",
    "RCODE12",  "RCODE13", "RCODE14",  "RCODE15",  "BADVERS", "other"};
static_assert(std::size(kRcodeNames) == kRcodeSlots);

// Skips a name that may end in a compression pointer (RFC 1035 section 4.1.4).
void SkipName(wire::Reader& in) {
    // The bound leaves room for kMaxLabels labels and the closing zero byte; a name that has not
    // ended by then fails the reader.
    for (std::size_t labels = 0; in.ok() && labels <= responder::kMaxLabels; ++labels) {
        const std::uint8_t length = in.u8();
        if (length == 0) return;
        // Two set top bits mark a pointer of two bytes. It ends the name, so its target need not
        // be followed to find what comes next.
        if ((length & 0xC0) == 0xC0) {
            in.skip(1);
            return;
        }
        in.skip(length);
    }
    in.fail();
}

}  // namespace

// Type 28 is found at index 7, where kNamedTypeNames has AAAA.
std::size_t TypeSlot(std::uint16_t qtype) {
    const auto* found = std::find(std::begin(kNamedTypes), std::end(kNamedTypes), qtype);
    return found == std::end(kNamedTypes)
               ? kOtherType
               : static_cast<std::size_t>(found - std::begin(kNamedTypes));
}

// 16 keeps its own slot, while 17 and everything above share slot 17.
std::size_t RcodeSlot(unsigned rcode) { return rcode < kOtherRcode ? rcode : kOtherRcode; }

std::string_view TypeSlotName(std::size_t slot) {
    if (slot < kOtherType) return kNamedTypeNames[slot];
    return slot == kOtherType ? "other" : "none";
}

std::string_view RcodeSlotName(std::size_t slot) {
    return kRcodeNames[std::min(slot, kOtherRcode)];
}

ReplyFacts ReadReplyFacts(std::span<const std::uint8_t> reply) {
    ReplyFacts facts;
    wire::Reader in(reply);
    in.skip(2);  // ID
    const std::uint16_t flags = in.u16();
    const std::uint16_t qdcount = in.u16();
    const std::uint16_t ancount = in.u16();
    const std::uint16_t nscount = in.u16();
    const std::uint16_t arcount = in.u16();
    // A reply cut short within its header keeps the defaults: no question, RCODE slot 0, not
    // truncated.
    if (!in.ok()) return facts;
    unsigned rcode = flags & 0x000F;
    facts.truncated = (flags & responder::flags::kTruncated) != 0;
    if (qdcount > 0) {
        SkipName(in);
        const std::uint16_t qtype = in.u16();
        in.skip(2);  // class
        if (in.ok()) facts.typeSlot = TypeSlot(qtype);
    }
    // The upper eight bits of the RCODE are in the OPT record's TTL field, which only a reply
    // to an EDNS query has, in its additional section.
    const unsigned records = unsigned{ancount} + nscount + arcount;
    // Records vary in length, so the answer and authority records must be stepped over to reach
    // the additional ones. Without additional records the walk is skipped, and a failed read ends
    // it with the header's RCODE kept.
    for (unsigned i = 0; i < records && arcount > 0 && in.ok(); ++i) {
        SkipName(in);
        const std::uint16_t type = in.u16();
        in.skip(2);  // class
        const std::uint32_t ttl = in.u32();
        const std::uint16_t length = in.u16();
        in.skip(length);
        if (in.ok() && i >= unsigned{ancount} + nscount && type == responder::rrtype::kOpt) {
            // The top TTL byte goes above the header's four bits: 1 there and 0 in the header give
            // 16, BADVERS.
            rcode |= (ttl >> 24) << 4;
            break;
        }
    }
    facts.rcodeSlot = RcodeSlot(rcode);
    return facts;
}

// Adds to what is already there, so each block must be passed only once per set of totals.
void QueryTotals::Add(const QueryCounters& block) {
    for (std::size_t t = 0; t < kTransports; ++t) {
        for (std::size_t type = 0; type < kTypeSlots; ++type) {
            for (std::size_t rcode = 0; rcode < kRcodeSlots; ++rcode) {
                answered[t][type][rcode] += block.answered[t][type][rcode].Read();
            }
        }
        unanswered[t] += block.unanswered[t].Read();
        truncated[t] += block.truncated[t].Read();
    }
    tcpAccepted += block.tcpAccepted.Read();
    tcpClosed += block.tcpClosed.Read();
    zoneReadings += block.zoneReadings.readings.Read();
    zoneReadingFailures += block.zoneReadings.failures.Read();
    zonesRead += block.zoneReadings.zonesRead.Read();
    zoneReadingNanoseconds += block.zoneReadings.nanoseconds.Read();
}

QueryCounters& CounterRegistry::NewBlock() {
    auto block = std::make_unique<QueryCounters>();
    const std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    // The block is held by pointer, so the reference stays good when the list grows and moves its
    // elements.
    return *blocks_.back();
}

QueryTotals CounterRegistry::Sum() const {
    QueryTotals totals;
    // Keeps the list from growing during the walk; counters may still advance, so the totals are
    // not a snapshot of one instant.
    const std::lock_guard lock(mutex_);
    for (const auto& block : blocks_) totals.Add(*block);
    return totals;
}

}  // namespace corvane::metrics
