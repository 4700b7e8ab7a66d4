// The query log of --log-queries: one line for each message answered, at most a fixed number
// a second, so that a flood of queries cannot flood the log (or the disk under it) as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "daemon/log.h"
#include "service/query_observer.h"

namespace corvane::daemon {

// A token bucket: `perSecond` admissions a second on average, up to `burst` at once after a
// quiet time. Counts what it turned away.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(unsigned perSecond, unsigned burst);
    // Whether one more may pass at `now`; times never go back.
    bool Admit(Clock::time_point now);
    // How many were turned away since the last call.
    std::uint64_t TakeRefused();

private:
    // Kept as time, in whole nanoseconds, so that no rounding ever lets one more through or
    // one fewer: each admission costs `cost_` of credit, and credit grows with the time passed
    // up to `capacity_`.
    Clock::duration cost_;
    Clock::duration capacity_;
    Clock::duration credit_;
    Clock::time_point last_{};
    bool started_ = false;
    std::uint64_t refused_ = 0;
};

// "udp 192.0.2.7#40155 www.example.com IN A: NOERROR": the transport, the client, the question
// (its name in the master-file form, every byte outside printable ASCII and every dot or
// backslash inside a label escaped, so that no name can break a line or fake one), and the
// reply's RCODE, "truncated" for TC, or "no reply".
std::string DescribeQuery(responder::Transport transport, const sockaddr& peer,
                          std::span<const std::uint8_t> query,
                          std::span<const std::uint8_t> reply);

class QueryLog final : public service::QueryObserver {
public:
    // The most lines a second, and at once.
    static constexpr unsigned kLinesPerSecond = 100;

    explicit QueryLog(const Log& log);
    void Answered(responder::Transport transport, const sockaddr& peer,
                  std::span<const std::uint8_t> query,
                  std::span<const std::uint8_t> reply) override;

private:
    const Log& log_;
    RateLimit limit_;
};

}  // namespace corvane::daemon
