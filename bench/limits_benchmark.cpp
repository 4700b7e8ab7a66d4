// The per-answer cost of the limits, without sockets: a rate limiter decision for clients within
// the rate (every bucket found: one client, whose bucket stays in the cache, and 10,000), for a
// flood from 100,000 sources (every answer a new bucket, the oldest reused), for an exempt client,
// and a cookie checked for a client cookie alone and for a valid server cookie. To be weighed
// against BuildReply's cost per query (reply_benchmark).
//
//   build-release/bin/limits_benchmark [--benchmark_filter=Limiter] [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "cookies/server_cookies.h"
#include "ratelimit/response_limiter.h"

namespace {

using namespace corvane;
using ratelimit::Clock;
using ratelimit::IpAddress;

// host.example.com in wire form.
constexpr std::array<std::uint8_t, 18> kName = {4,   'h', 'o', 's', 't', 7,   'e', 'x', 'a',
                                                'm', 'p', 'l', 'e', 3,   'c', 'o', 'm', 0};

std::vector<IpAddress> Sources(std::uint32_t count) {
    std::vector<IpAddress> sources;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each in a /24 of its own, outside loopback.
        sources.push_back(
            IpAddress::V4({static_cast<std::uint8_t>(10 + (i >> 16)),
                           static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1}));
    }
    return sources;
}

// `sources` clients answered in turn, the clock moving so that each stays within its rate when
// `withinRate`, or standing still (a flood) otherwise.
void Decide(benchmark::State& state, std::uint32_t sourceCount, bool withinRate) {
    ratelimit::LimiterConfig config;
    const auto sources = Sources(sourceCount);
    ratelimit::ResponseRateLimiter limiter(config, 0x5eed);
    Clock::time_point now{};
    std::size_t next = 0;
    for (auto _ : state) {
        const auto action = limiter.Decide({.client = sources[next],
                                            .kind = ratelimit::AnswerKind::Answer,
                                            .name = kName,
                                            .qtype = 1},
                                           now);
        benchmark::DoNotOptimize(action);
        if (++next == sources.size()) {
            next = 0;
            // A second between each client's answers: well within 20 a second.
            if (withinRate) now += std::chrono::seconds(1);
        }
    }
    state.counters["buckets"] = static_cast<double>(limiter.bucketsInUse());
    state.counters["limited"] = static_cast<double>(limiter.counters().limited);
}

void BM_LimiterWithinRateOneClient(benchmark::State& state) { Decide(state, 1, true); }
void BM_LimiterWithinRate10000Clients(benchmark::State& state) { Decide(state, 10000, true); }
void BM_LimiterFlood100000Sources(benchmark::State& state) { Decide(state, 100000, false); }

void BM_LimiterExemptClient(benchmark::State& state) {
    ratelimit::ResponseRateLimiter limiter(ratelimit::LimiterConfig{}, 0x5eed);
    const IpAddress loopback = IpAddress::V4({127, 0, 0, 1});
    for (auto _ : state) {
        benchmark::DoNotOptimize(limiter.Decide(
            {.client = loopback, .kind = ratelimit::AnswerKind::Answer, .name = kName},
            Clock::time_point{}));
    }
}

// The COOKIE option of a query: code 10, its length, the data.
std::vector<std::uint8_t> Option(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> option(4 + data.size());
    option[1] = 10;
    option[3] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), option.begin() + 4);
    return option;
}

void CheckCookie(benchmark::State& state, bool withServerCookie) {
    cookies::ServerCookies server({.current = cookies::NewSecret()});
    const std::array<std::uint8_t, 4> address = {192, 0, 2, 1};
    const std::uint32_t now = 1'700'000'000;
    const std::array<std::uint8_t, 8> client = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> option = Option(client);
    if (withServerCookie) {
        const auto reply = server.Check(cookies::ReadCookie(option), address, now).reply.wire();
        option = Option(reply.subspan(4));
    }
    const auto received = cookies::ReadCookie(option);
    for (auto _ : state) {
        const auto check = server.Check(received, address, now);
        benchmark::DoNotOptimize(check);
    }
}

void BM_CookieClientOnly(benchmark::State& state) { CheckCookie(state, false); }
void BM_CookieValidServerCookie(benchmark::State& state) { CheckCookie(state, true); }

BENCHMARK(BM_LimiterWithinRateOneClient);
BENCHMARK(BM_LimiterWithinRate10000Clients);
BENCHMARK(BM_LimiterFlood100000Sources);
BENCHMARK(BM_LimiterExemptClient);
BENCHMARK(BM_CookieClientOnly);
BENCHMARK(BM_CookieValidServerCookie);

}  // namespace

BENCHMARK_MAIN();
