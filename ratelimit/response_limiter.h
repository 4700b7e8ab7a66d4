// Response rate limiting for answers sent over UDP.
//
// A server that answers every datagram is a tool for reflection: an attacker sends small queries
// with a victim's source address and the server sends the victim larger answers. So answers are
// counted per client prefix (an IPv4 /24, an IPv6 /56) and per kind of answer, in a token bucket
// of a rate per second and a burst; beyond it an answer is limited: every slip-th limited answer
// goes out truncated instead (TC, so a real client asks again over TCP, where no forged source
// gets an answer), the others are dropped. Answers of one kind are those a flood would repeat:
// the same name and type, the negative answers of one zone, the errors to one prefix.
//
// One limiter belongs to one thread: no locks, nothing shared. Its table of buckets is a fixed
// number of entries allocated when it is made; when it is full the entry used least recently is
// reused, so a flood from any number of sources never grows it, and a decision never allocates.
// The time comes from the caller, read once per batch of datagrams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ratelimit/address.h"

namespace corvane::ratelimit {

using Clock = std::chrono::steady_clock;

// What kind of answer is about to be sent, and so which other answers it is counted with. Each
// kind says what the caller passes as the answer's name.
enum class AnswerKind : std::uint8_t {
    Answer,    // records of the name asked: the query name, and the type counts too
    Wildcard,  // records that do not depend on the name asked (a wildcard, a zone's fallback
               // record): the name that holds them, and the type counts too
    Negative,  // NXDOMAIN or NODATA: the zone's apex, whatever name or type was asked, so that
               // random names do not each get a bucket of their own
    Referral,  // a delegation: the delegated name
    Error,     // REFUSED, FORMERR, SERVFAIL, NOTIMP, BADVERS: no name, one bucket per prefix
};

// The answer about to be sent.
struct OutgoingAnswer {
    IpAddress client;
    AnswerKind kind = AnswerKind::Answer;
    // Any form of the name (the wire form as received is cheapest); ASCII letters compare
    // without case. Ignored for Error.
    std::span<const std::uint8_t> name;
    std::uint16_t qtype = 0;  // counts for Answer and Wildcard only
};

enum class Action : std::uint8_t {
    Send,  // within the rate, exempt, or limiting is off: the full answer
    Slip,  // limited, and this one goes out truncated: header and question, TC set
    Drop,  // limited: no reply at all
};

struct LimiterConfig {
    // Answers a second per prefix and kind; 0 turns limiting off.
    std::uint32_t ratePerSecond = 20;
    // Answers that may go out at once beyond the rate, the bucket's depth; 0 means the rate.
    std::uint32_t burst = 0;
    // Every slip-th limited answer is truncated, the others dropped; 1 truncates every limited
    // answer and drops none, 0 drops them all.
    std::uint32_t slip = 2;
    std::uint8_t ipv4PrefixLength = 24;
    std::uint8_t ipv6PrefixLength = 56;
    // Buckets kept at most (at least 1).
    std::uint32_t tableSize = 65536;
    // Clients that are never limited. Loopback by default, so that a resolver on the same machine
    // is not limited; the empty list exempts nothing.
    std::vector<Prefix> exempt = DefaultExempt();

    static std::vector<Prefix> DefaultExempt();
};

struct LimiterCounters {
    std::uint64_t limited = 0;  // answers beyond the rate: slipped + dropped
    std::uint64_t slipped = 0;
    std::uint64_t dropped = 0;
};

// A bucket starting or ending to be limited, for one log line each. Never once per query: a
// bucket starts when its first answer is limited, and ends once none of its answers has been
// limited for a second (or when its entry is reused for another bucket).
struct LimitEvent {
    enum class Type : std::uint8_t { Started, Ended };
    Type type = Type::Started;
    Prefix prefix;
    AnswerKind kind = AnswerKind::Answer;
    // Ended only: the answers limited, and of them slipped, while it lasted.
    std::uint64_t limited = 0;
    std::uint64_t slipped = 0;
};

class ResponseRateLimiter {
public:
    using EventSink = std::function<void(const LimitEvent&)>;

    // Allocates the whole table. `hashSeed` keys the table's hash, so that a client cannot
    // choose names that crowd one slot; give it a random value.
    ResponseRateLimiter(const LimiterConfig& config, std::uint64_t hashSeed, EventSink events = {});

    // Whether the answer goes out in full, truncated or not at all, counted at `now`. Calls the
    // event sink when a bucket starts to be limited, or when reusing an entry ends one.
    Action Decide(const OutgoingAnswer& answer, Clock::time_point now);

    // Reports the end of every limited bucket with no answer limited in the second before `now`.
    // Call it now and then (once a second, or once per batch: it looks at limited buckets only),
    // so that a flood that stopped is reported ended without waiting for another answer to it.
    void ReportRecovered(Clock::time_point now);

    [[nodiscard]] const LimiterCounters& counters() const { return counters_; }
    [[nodiscard]] const LimiterConfig& config() const { return config_; }
    // Entries holding a bucket, at most config().tableSize.
    [[nodiscard]] std::size_t bucketsInUse() const { return used_; }
    // Buckets being limited now.
    [[nodiscard]] std::size_t bucketsLimited() const { return limitedCount_; }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Bucket {
        std::uint64_t key = 0;
        // The theoretical arrival time of the generic cell rate algorithm, in nanoseconds of the
        // clock: an answer goes out in full while it is at most the burst's tolerance ahead of
        // now, and each full answer moves it one interval on.
        std::int64_t due = 0;
        std::int64_t lastLimited = 0;  // when its last answer was limited, while limited
        Prefix prefix;
        AnswerKind kind = AnswerKind::Answer;
        bool limited = false;
        std::uint32_t chainNext = kNone;  // the next bucket in the same hash slot
        std::uint32_t newer = kNone;      // neighbours by last use
        std::uint32_t older = kNone;
        std::uint32_t nextLimited = kNone;  // neighbours among the limited buckets
        std::uint32_t previousLimited = kNone;
        std::uint32_t limitedAnswers = 0;  // this episode
        std::uint32_t slippedAnswers = 0;
    };

    [[nodiscard]] bool Exempt(const IpAddress& client) const;
    [[nodiscard]] Prefix PrefixOf(const IpAddress& client) const;
    [[nodiscard]] std::uint64_t KeyOf(const Prefix& prefix, const OutgoingAnswer& answer) const;
    std::uint32_t Find(std::uint64_t key, const Prefix& prefix, AnswerKind kind);
    std::uint32_t Claim(std::uint64_t key, const Prefix& prefix, AnswerKind kind, std::int64_t now);
    void Unchain(std::uint32_t index);
    void UnlinkByUse(std::uint32_t index);
    void MakeNewest(std::uint32_t index);
    void StartLimiting(std::uint32_t index);
    void EndLimiting(std::uint32_t index);
    Action Limit(std::uint32_t index, std::int64_t now);

    LimiterConfig config_;
    std::uint64_t seed_;
    EventSink events_;
    std::int64_t interval_;   // nanoseconds between answers at the rate, rounded up
    std::int64_t tolerance_;  // how far `due` may run ahead of now: (burst - 1) intervals
    // Zeroed memory from the system, whose pages take memory only once a bucket is claimed in
    // them: a large table costs only what a flood has filled of it.
    struct Free {
        void operator()(void* memory) const;
    };
    std::unique_ptr<Bucket[], Free> buckets_;
    std::size_t capacity_ = 0;
    // Hash slot to its first bucket's index + 1, so that zero (all of them at first) is none:
    // kNone + 1 wraps to 0.
    std::unique_ptr<std::uint32_t[], Free> slots_;
    std::uint64_t slotMask_ = 0;
    std::size_t used_ = 0;
    std::uint32_t newest_ = kNone;
    std::uint32_t oldest_ = kNone;
    std::uint32_t firstLimited_ = kNone;
    std::size_t limitedCount_ = 0;
    LimiterCounters counters_;
};

}  // namespace corvane::ratelimit
