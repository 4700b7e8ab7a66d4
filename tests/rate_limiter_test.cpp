// The response rate limiter, on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ratelimit/response_limiter.h"
#include "tests/support/allocation_counter.h"

namespace corvane {
namespace {

using ratelimit::Action;
using ratelimit::AnswerKind;
using ratelimit::Clock;
using ratelimit::IpAddress;
using ratelimit::LimiterConfig;
using ratelimit::LimitEvent;
using ratelimit::Prefix;
using ratelimit::ResponseRateLimiter;
using std::chrono::milliseconds;

constexpr std::uint64_t kSeed = 0x5eed;

IpAddress Address(const std::string& text) {
    const auto address = IpAddress::Parse(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(IpAddress{});
}

// A name in wire form, from dotted text.
std::vector<std::uint8_t> Name(const std::string& dotted) {
    std::vector<std::uint8_t> wire;
    std::size_t start = 0;
    while (start < dotted.size()) {
        const auto dot = std::min(dotted.find('.', start), dotted.size());
        wire.push_back(static_cast<std::uint8_t>(dot - start));
        wire.insert(wire.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
                    dotted.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    wire.push_back(0);
    return wire;
}

const std::vector<std::uint8_t> kHost = Name("host.example.com");

ratelimit::OutgoingAnswer AnswerTo(const IpAddress& client,
                                   const std::vector<std::uint8_t>& name = kHost,
                                   AnswerKind kind = AnswerKind::Answer, std::uint16_t qtype = 1) {
    return {.client = client, .kind = kind, .name = name, .qtype = qtype};
}

// Decisions over a run of answers, by kind.
struct Tally {
    int sent = 0;
    int slipped = 0;
    int dropped = 0;

    void Add(Action action) {
        (action == Action::Send ? sent : action == Action::Slip ? slipped : dropped) += 1;
    }
    [[nodiscard]] int limited() const { return slipped + dropped; }
};

Clock::time_point At(milliseconds elapsed) { return Clock::time_point{} + elapsed; }

// One client asking the same question `perSecond` times a second for `seconds` seconds.
Tally Flood(ResponseRateLimiter& limiter, const ratelimit::OutgoingAnswer& answer, int perSecond,
            int seconds, milliseconds start = {}) {
    Tally tally;
    const int queries = perSecond * seconds;
    for (int i = 0; i < queries; ++i) {
        tally.Add(limiter.Decide(answer, At(start + milliseconds(i * 1000 / perSecond))));
    }
    return tally;
}

LimiterConfig WithoutExemptions(LimiterConfig config = {}) {
    config.exempt.clear();
    return config;
}

TEST(ResponseRateLimiter, FullAnswersStayWithinRateTimesTimePlusBurstAndTheRestSlipAsSet) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t burst;  // 0: the rate
        std::uint32_t slip;
    };
    const Case cases[] = {
        {20, 0, 2}, {20, 0, 1}, {20, 0, 0}, {5, 40, 3}, {100, 1, 2}, {1, 0, 10},
    };
    const IpAddress client = Address("192.0.2.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "rate " << c.rate << " burst " << c.burst << " slip " << c.slip);
        LimiterConfig config = WithoutExemptions();
        config.ratePerSecond = c.rate;
        config.burst = c.burst;
        config.slip = c.slip;
        std::vector<LimitEvent> events;
        ResponseRateLimiter limiter(config, kSeed,
                                    [&](const LimitEvent& event) { events.push_back(event); });
        const int seconds = 10;
        const Tally tally = Flood(limiter, AnswerTo(client), 1000, seconds);
        // One episode for the whole flood, whatever the burst.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, LimitEvent::Type::Started);

        const int burst = static_cast<int>(c.burst == 0 ? c.rate : c.burst);
        const int bound = static_cast<int>(c.rate) * seconds + burst;
        EXPECT_LE(tally.sent, bound);
        EXPECT_GE(tally.sent, bound - 1);  // and not much less: the rate is the rate
        const int expectedSlipped = c.slip == 0 ? 0 : tally.limited() / static_cast<int>(c.slip);
        EXPECT_EQ(tally.slipped, expectedSlipped);
        EXPECT_EQ(tally.sent + tally.limited(), 1000 * seconds);
        EXPECT_EQ(limiter.counters().limited, static_cast<std::uint64_t>(tally.limited()));
        EXPECT_EQ(limiter.counters().slipped, static_cast<std::uint64_t>(tally.slipped));
        EXPECT_EQ(limiter.counters().dropped, static_cast<std::uint64_t>(tally.dropped));
    }
}

TEST(ResponseRateLimiter, AClientWithinTheRateIsNeverLimited) {
    ResponseRateLimiter limiter(WithoutExemptions(), kSeed);  // 20 a second
    const Tally tally = Flood(limiter, AnswerTo(Address("192.0.2.1")), 20, 60);
    EXPECT_EQ(tally.sent, 20 * 60);
    EXPECT_EQ(limiter.counters().limited, 0u);
}

TEST(ResponseRateLimiter, ABucketRefillsAtTheRateOnceTheFloodStops) {
    ResponseRateLimiter limiter(WithoutExemptions(), kSeed);  // 20 a second: one each 50 ms
    const auto answer = AnswerTo(Address("192.0.2.1"));
    Flood(limiter, answer, 1000, 2);  // from 0 to 1999 ms
    // Right after the flood one answer is due each interval, and no more.
    EXPECT_EQ(limiter.Decide(answer, At(milliseconds(2000))), Action::Send);
    EXPECT_NE(limiter.Decide(answer, At(milliseconds(2000))), Action::Send);
    EXPECT_NE(limiter.Decide(answer, At(milliseconds(2049))), Action::Send);
    EXPECT_EQ(limiter.Decide(answer, At(milliseconds(2050))), Action::Send);
    // A second after the last full answer the whole burst is back.
    Tally burst;
    for (int i = 0; i < 25; ++i) burst.Add(limiter.Decide(answer, At(milliseconds(3050))));
    EXPECT_EQ(burst.sent, 20);
}

TEST(ResponseRateLimiter, OtherClientsAndOtherAnswersKeepTheirOwnBuckets) {
    ResponseRateLimiter limiter(WithoutExemptions(), kSeed);
    const IpAddress flooder = Address("192.0.2.1");
    const auto flooded = AnswerTo(flooder);
    const auto www = Name("www.example.com");
    struct Other {
        const char* what;
        ratelimit::OutgoingAnswer answer;
    };
    const Other others[] = {
        {"another /24", AnswerTo(Address("192.0.3.1"))},
        {"another name, same prefix", AnswerTo(flooder, www)},
        {"another type, same name", AnswerTo(flooder, kHost, AnswerKind::Answer, 15)},
        {"another kind, same name", AnswerTo(flooder, kHost, AnswerKind::Referral)},
        {"an IPv6 client", AnswerTo(Address("2001:db8::1"))},
    };
    // The flood and each other answer interleave: 1000 a second against 10 a second.
    std::map<std::string, Tally> tallies;
    Tally flood;
    for (int ms = 0; ms < 5000; ++ms) {
        flood.Add(limiter.Decide(flooded, At(milliseconds(ms))));
        if (ms % 100 != 0) continue;
        for (const Other& other : others) {
            tallies[other.what].Add(limiter.Decide(other.answer, At(milliseconds(ms))));
        }
    }
    EXPECT_LE(flood.sent, 20 * 5 + 20);
    for (const Other& other : others) {
        EXPECT_EQ(tallies[other.what].sent, 50) << other.what;
    }
}

TEST(ResponseRateLimiter, AnswersOfOneKindShareABucketWhateverTheirNames) {
    struct Case {
        const char* what;
        AnswerKind kind;
        bool namesShareBucket;  // when the names differ
        bool typesShareBucket;  // when only the types differ
    };
    const Case cases[] = {
        {"answers", AnswerKind::Answer, false, false},
        {"wildcard answers", AnswerKind::Wildcard, false, false},
        {"negative answers", AnswerKind::Negative, false, true},
        {"referrals", AnswerKind::Referral, false, true},
        {"errors", AnswerKind::Error, true, true},
    };
    const IpAddress client = Address("198.51.100.7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LimiterConfig config = WithoutExemptions();
        config.ratePerSecond = 1;
        config.burst = 1;
        // Names in another letter case are the same name.
        {
            ResponseRateLimiter limiter(config, kSeed);
            const auto upper = Name("HOST.Example.COM");
            EXPECT_EQ(limiter.Decide(AnswerTo(client, kHost, c.kind), At({})), Action::Send);
            EXPECT_NE(limiter.Decide(AnswerTo(client, upper, c.kind), At({})), Action::Send);
        }
        {
            ResponseRateLimiter limiter(config, kSeed);
            const auto other = Name("other.example.com");
            EXPECT_EQ(limiter.Decide(AnswerTo(client, kHost, c.kind), At({})), Action::Send);
            EXPECT_EQ(limiter.Decide(AnswerTo(client, other, c.kind), At({})) == Action::Send,
                      !c.namesShareBucket);
        }
        {
            ResponseRateLimiter limiter(config, kSeed);
            EXPECT_EQ(limiter.Decide(AnswerTo(client, kHost, c.kind, 1), At({})), Action::Send);
            EXPECT_EQ(limiter.Decide(AnswerTo(client, kHost, c.kind, 15), At({})) == Action::Send,
                      !c.typesShareBucket);
        }
    }
}

TEST(ResponseRateLimiter, ANegativeFloodOfRandomNamesIsOneBucket) {
    ResponseRateLimiter limiter(WithoutExemptions(), kSeed);
    const IpAddress client = Address("203.0.113.9");
    const auto apex = Name("example.com");
    // The caller names the zone's apex for every negative answer, whatever name was asked.
    Tally tally;
    for (int i = 0; i < 5000; ++i) {
        tally.Add(
            limiter.Decide(AnswerTo(client, apex, AnswerKind::Negative, 1), At(milliseconds(i))));
    }
    EXPECT_LE(tally.sent, 20 * 5 + 20);
    EXPECT_EQ(limiter.bucketsInUse(), 1u);
}

TEST(ResponseRateLimiter, ClientsAreGroupedByTheConfiguredPrefixLengths) {
    struct Case {
        std::uint8_t ipv4Length;
        std::uint8_t ipv6Length;
        const char* first;
        const char* second;
        bool shared;
    };
    const Case cases[] = {
        {24, 56, "192.0.2.1", "192.0.2.254", true},
        {24, 56, "192.0.2.1", "192.0.3.1", false},
        {32, 56, "192.0.2.1", "192.0.2.2", false},
        {16, 56, "192.0.2.1", "192.0.200.1", true},
        {0, 56, "192.0.2.1", "10.1.2.3", true},
        {24, 56, "2001:db8:0:ff::1", "2001:db8:0:1::9", true},
        {24, 56, "2001:db8:0:1ff::1", "2001:db8:0:200::1", false},
        {24, 64, "2001:db8:0:1::1", "2001:db8:0:2::1", false},
        {24, 56, "::ffff:192.0.2.1", "192.0.2.9", true},  // the mapped form is the IPv4 client
        {0, 0, "192.0.2.1", "2001:db8::1", false},        // families never share
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " and " << c.second << " at /"
                                          << int{c.ipv4Length} << " /" << int{c.ipv6Length});
        LimiterConfig config = WithoutExemptions();
        config.ratePerSecond = 1;
        config.burst = 1;
        config.ipv4PrefixLength = c.ipv4Length;
        config.ipv6PrefixLength = c.ipv6Length;
        ResponseRateLimiter limiter(config, kSeed);
        EXPECT_EQ(limiter.Decide(AnswerTo(Address(c.first)), At({})), Action::Send);
        EXPECT_EQ(limiter.Decide(AnswerTo(Address(c.second)), At({})) == Action::Send, !c.shared);
    }
}

TEST(ResponseRateLimiter, RateZeroTurnsLimitingOff) {
    LimiterConfig config = WithoutExemptions();
    config.ratePerSecond = 0;
    ResponseRateLimiter limiter(config, kSeed);
    const Tally tally = Flood(limiter, AnswerTo(Address("192.0.2.1")), 1000, 5);
    EXPECT_EQ(tally.sent, 5000);
    EXPECT_EQ(limiter.bucketsInUse(), 0u);
}

TEST(ResponseRateLimiter, LoopbackIsExemptByDefaultAndLimitedOnceTheListIsEmpty) {
    const char* loopback[] = {"127.0.0.1", "127.200.3.4", "::1", "::ffff:127.0.0.1"};
    for (const char* text : loopback) {
        SCOPED_TRACE(text);
        ResponseRateLimiter exempting(LimiterConfig{}, kSeed);
        EXPECT_EQ(Flood(exempting, AnswerTo(Address(text)), 1000, 2).sent, 2000);
        ResponseRateLimiter limiting(WithoutExemptions(), kSeed);
        EXPECT_LE(Flood(limiting, AnswerTo(Address(text)), 1000, 2).sent, 20 * 2 + 20);
    }
    // An address beside loopback is limited with the default list.
    ResponseRateLimiter limiter(LimiterConfig{}, kSeed);
    EXPECT_LE(Flood(limiter, AnswerTo(Address("::2")), 1000, 2).sent, 60);
}

TEST(ResponseRateLimiter, ExemptPrefixesAreNeverLimitedAndOnlyThey) {
    LimiterConfig config;
    std::string error;
    config.exempt = *ratelimit::ParsePrefixList("192.0.2.0/25, 2001:db8::/32", error);
    ResponseRateLimiter limiter(config, kSeed);
    struct Case {
        const char* client;
        bool exempt;
    };
    const Case cases[] = {{"192.0.2.1", true},  {"192.0.2.127", true},      {"192.0.2.128", false},
                          {"127.0.0.1", false}, {"2001:db8:ffff::1", true}, {"2001:db9::1", false}};
    for (const Case& c : cases) {
        const Tally tally = Flood(limiter, AnswerTo(Address(c.client)), 1000, 2);
        EXPECT_EQ(tally.sent == 2000, c.exempt) << c.client << ": " << tally.sent;
    }
}

TEST(ResponseRateLimiter, SixtyFiveThousandSourcesRecycleTheTableWithoutAllocating) {
    LimiterConfig config = WithoutExemptions();
    config.tableSize = 4096;
    ResponseRateLimiter limiter(config, kSeed);
    const auto flooded = AnswerTo(Address("10.0.0.1"));
    Tally flood;
    Tally sources;
    std::size_t allocations = 0;
    std::size_t mostBuckets = 0;
    {
        const testing::AllocationCounter counter;
        // 65,536 sources in as many /24s, one answer each, with a flood from one more source
        // between them: 10 seconds at about 6,500 answers a second.
        for (int i = 0; i < 65536; ++i) {
            const auto ms = milliseconds(i * 10000 / 65536);
            const auto source = IpAddress::V4(
                {127, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1});
            sources.Add(limiter.Decide(AnswerTo(source), At(ms)));
            flood.Add(limiter.Decide(flooded, At(ms)));
            mostBuckets = std::max(mostBuckets, limiter.bucketsInUse());
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(mostBuckets, 4096u);
    // Each source within its rate; the flood, whose bucket is in use all the time, kept.
    EXPECT_EQ(sources.sent, 65536);
    EXPECT_LE(flood.sent, 20 * 10 + 20);
    EXPECT_GE(flood.sent, 20 * 10);
}

TEST(ResponseRateLimiter, TheLeastRecentlyUsedBucketIsTheOneReused) {
    LimiterConfig config = WithoutExemptions();
    config.tableSize = 2;
    config.ratePerSecond = 1;
    config.burst = 1;
    ResponseRateLimiter limiter(config, kSeed);
    const auto a = AnswerTo(Address("192.0.2.1"));
    const auto b = AnswerTo(Address("198.51.100.1"));
    const auto c = AnswerTo(Address("203.0.113.1"));
    EXPECT_EQ(limiter.Decide(a, At({})), Action::Send);
    EXPECT_EQ(limiter.Decide(b, At({})), Action::Send);
    EXPECT_NE(limiter.Decide(a, At({})), Action::Send);  // a used again: b is the oldest
    EXPECT_EQ(limiter.Decide(c, At({})), Action::Send);  // takes b's entry
    EXPECT_NE(limiter.Decide(a, At({})), Action::Send);  // a remembered
    EXPECT_EQ(limiter.Decide(b, At({})), Action::Send);  // b forgotten: a fresh bucket, c's entry
    EXPECT_NE(limiter.Decide(a, At({})), Action::Send);
    EXPECT_EQ(limiter.bucketsInUse(), 2u);
}

TEST(ResponseRateLimiter, ABucketReportsOnceWhenLimitingStartsAndOnceWhenItEnds) {
    std::vector<LimitEvent> events;
    ResponseRateLimiter limiter(WithoutExemptions(), kSeed,
                                [&](const LimitEvent& event) { events.push_back(event); });
    const auto answer = AnswerTo(Address("192.0.2.77"));
    const Tally tally = Flood(limiter, answer, 1000, 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, LimitEvent::Type::Started);
    EXPECT_EQ(events[0].prefix.ToString(), "192.0.2.0/24");
    EXPECT_EQ(events[0].kind, AnswerKind::Answer);
    EXPECT_EQ(limiter.bucketsLimited(), 1u);

    // Not over while the bucket is still short of its burst.
    limiter.ReportRecovered(At(milliseconds(3500)));
    EXPECT_EQ(events.size(), 1u);
    limiter.ReportRecovered(At(milliseconds(4100)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, LimitEvent::Type::Ended);
    EXPECT_EQ(events[1].prefix.ToString(), "192.0.2.0/24");
    EXPECT_EQ(events[1].limited, static_cast<std::uint64_t>(tally.limited()));
    EXPECT_EQ(events[1].slipped, static_cast<std::uint64_t>(tally.slipped));
    EXPECT_EQ(limiter.bucketsLimited(), 0u);
    limiter.ReportRecovered(At(milliseconds(9000)));
    EXPECT_EQ(events.size(), 2u);

    // A second flood is a second episode, counted afresh.
    Flood(limiter, answer, 1000, 1, milliseconds(10000));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, LimitEvent::Type::Started);
}

TEST(ResponseRateLimiter, ALimitedBucketThatIsReusedOrAnsweredWhenFullEndsToo) {
    std::vector<LimitEvent> events;
    LimiterConfig config = WithoutExemptions();
    config.tableSize = 1;
    ResponseRateLimiter limiter(config, kSeed,
                                [&](const LimitEvent& event) { events.push_back(event); });
    const auto answer = AnswerTo(Address("192.0.2.1"));
    Flood(limiter, answer, 1000, 1);
    ASSERT_EQ(events.size(), 1u);
    // Answered again once full: the episode ends before the answer goes out.
    EXPECT_EQ(limiter.Decide(answer, At(milliseconds(5000))), Action::Send);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, LimitEvent::Type::Ended);

    Flood(limiter, answer, 1000, 1, milliseconds(6000));
    ASSERT_EQ(events.size(), 3u);
    // Another client takes the only entry.
    EXPECT_EQ(limiter.Decide(AnswerTo(Address("198.51.100.1")), At(milliseconds(7000))),
              Action::Send);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].type, LimitEvent::Type::Ended);
    EXPECT_EQ(events[3].prefix.ToString(), "192.0.2.0/24");
    EXPECT_EQ(limiter.bucketsLimited(), 0u);
}

}  // namespace
}  // namespace corvane
