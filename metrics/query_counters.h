// The counters of one serving thread: queries by transport, question type and response code,
// messages given no reply, truncated replies, TCP connections, and the readings of the zones.
//
// Each thread that answers queries owns one block (CounterRegistry::NewBlock) and is the only
// one to write it; the blocks lie on cache lines of their own, so threads counting side by side
// share nothing that is written per query. A reader sums the blocks when asked
// (CounterRegistry::Sum). Counting allocates nothing and takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "metrics/counter.h"
#include "metrics/zone_readings.h"
#include "responder/reply.h"

namespace corvane::metrics {

using responder::Transport;

inline constexpr std::size_t kTransports = 2;
// The question types counted under their own names; every other type is counted as "other",
// and a reply without a question (FORMERR, NOTIMP) as "none".
inline constexpr std::uint16_t kNamedTypes[] = {1,  2,  5,  6,  12, 15, 16,  28,  33,  35, 43,
                                                46, 47, 48, 64, 65, 99, 251, 252, 255, 257};
inline constexpr std::size_t kOtherType = std::size(kNamedTypes);
inline constexpr std::size_t kNoQuestion = kOtherType + 1;
inline constexpr std::size_t kTypeSlots = kNoQuestion + 1;
// RCODEs 0 to 15 from the header and 16 (BADVERS, with the OPT record's upper bits); any
// larger one is counted as "other".
inline constexpr std::size_t kOtherRcode = 17;
inline constexpr std::size_t kRcodeSlots = kOtherRcode + 1;

// The type slot of a question type, the RCODE slot of a response code.
std::size_t TypeSlot(std::uint16_t qtype);
std::size_t RcodeSlot(unsigned rcode);
// Their names as the metrics show them: "A", "other", "none"; "NOERROR", "BADVERS", "other".
std::string_view TypeSlotName(std::size_t slot);
std::string_view RcodeSlotName(std::size_t slot);

// What counting needs of a reply: read from its header, its question and, for the extended
// RCODE, its OPT record (RFC 6891 section 6.1.3).
struct ReplyFacts {
    std::size_t typeSlot = kNoQuestion;
    std::size_t rcodeSlot = 0;
    bool truncated = false;
};
// `reply` is one that this server built; a message it cannot read through is counted with what
// could be read (its header's RCODE, no question).
ReplyFacts ReadReplyFacts(std::span<const std::uint8_t> reply);

struct alignas(kCacheLine) QueryCounters {
    // Queries answered.
    std::array<std::array<std::array<Counter, kRcodeSlots>, kTypeSlots>, kTransports> answered;
    // Messages received that got no reply (too short, a response, larger than any message).
    std::array<Counter, kTransports> unanswered;
    // Replies cut to their question with TC set, for the client to ask again over TCP.
    std::array<Counter, kTransports> truncated;
    Counter tcpAccepted;
    Counter tcpClosed;
    ZoneReadingCounters zoneReadings;

    // The reply to one query, or its lack (an empty reply).
    void CountReply(Transport transport, std::span<const std::uint8_t> reply) {
        const auto t = static_cast<std::size_t>(transport);
        if (reply.empty()) {
            unanswered[t].Add();
            return;
        }
        const ReplyFacts facts = ReadReplyFacts(reply);
        answered[t][facts.typeSlot][facts.rcodeSlot].Add();
        if (facts.truncated) truncated[t].Add();
    }
};

// The counters of every block added up, as plain numbers.
struct QueryTotals {
    std::array<std::array<std::array<std::uint64_t, kRcodeSlots>, kTypeSlots>, kTransports>
        answered{};
    std::array<std::uint64_t, kTransports> unanswered{};
    std::array<std::uint64_t, kTransports> truncated{};
    std::uint64_t tcpAccepted = 0;
    std::uint64_t tcpClosed = 0;
    std::uint64_t zoneReadings = 0;
    std::uint64_t zoneReadingFailures = 0;
    std::uint64_t zonesRead = 0;
    std::uint64_t zoneReadingNanoseconds = 0;

    void Add(const QueryCounters& block);
};

class CounterRegistry {
public:
    // A new block for the calling thread to count into, zero; it lives as long as the registry.
    QueryCounters& NewBlock();
    // Every block added up; may run on any thread while the owners count.
    [[nodiscard]] QueryTotals Sum() const;

private:
    mutable std::mutex mutex_;  // guards the list, never a counter
    std::vector<std::unique_ptr<QueryCounters>> blocks_;
};

}  // namespace corvane::metrics
