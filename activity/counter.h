// One counter, written by a single thread and read by any.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane::activity {

// Only the thread that owns it adds to it, so an add is a plain load and store with no locked
// instruction; the atomic lets another thread read it at any moment without a data race, and a
// relaxed load or store costs what a plain one does.
class Counter {
public:
    void Add(std::uint64_t n = 1) {
        value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint64_t Read() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

}  // namespace corvane::activity
