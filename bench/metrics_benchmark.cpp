// What counting costs a query: CountReply on the responder's real replies (the mix of the
// network benchmark's queries: A and MX answers, fallbacks, refusals, with and without EDNS),
// in nanoseconds per reply; and the same on four threads at once, each into a block of its own,
// where the blocks on cache lines of their own keep the threads from slowing each other down.
//
//   build-release/bin/metrics_benchmark [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "metrics/query_counters.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/memory_zones.h"

namespace {

using namespace corvane;

// Replies to a mix of queries like the network benchmark's: 65 % A for names with rows, 15 % A
// answered by a fallback, 15 % MX, 5 % for a zone not served; every other one with EDNS.
std::vector<testing::Bytes> Replies() {
    testing::MemoryZones zones({{"example.com",
                                 {{1, "ns1.example.com", "192.0.2.1"},
                                  {1, "www.example.com", "192.0.2.80"},
                                  {1, "host.example.com", "192.0.2.10"},
                                  {15, "mail.example.com", "192.0.2.25", "10"}}}});
    std::vector<testing::Bytes> replies;
    for (int i = 0; i < 100; ++i) {
        testing::Bytes query = i < 65   ? testing::MakeQuery(1, "host.example.com", 1)
                               : i < 80 ? testing::MakeQuery(1, "other.example.com", 1)
                               : i < 95 ? testing::MakeQuery(1, "example.com", 15)
                                        : testing::MakeQuery(1, "www.example.org", 1);
        if (i % 2 == 1) query = testing::WithOpt(query);
        replies.push_back(testing::Reply(query, zones));
    }
    return replies;
}

void CountReply(benchmark::State& state) {
    static const std::vector<testing::Bytes> replies = Replies();
    static metrics::CounterRegistry registry;
    metrics::QueryCounters* block = nullptr;
    {
        static std::mutex mutex;
        const std::lock_guard lock(mutex);
        block = &registry.NewBlock();
    }
    std::size_t next = 0;
    for (auto _ : state) {
        block->CountReply(responder::Transport::Udp, replies[next]);
        if (++next == replies.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CountReply);
BENCHMARK(CountReply)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
