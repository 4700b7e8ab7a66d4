// Counts the allocations made through operator new while a counter is alive, so that a test can
// show that a path allocates nothing. A test program that uses it links
// support/allocation_counter.cpp, which replaces the global operator new; one counter at a time.
#pragma once

#include <cstddef>

namespace corvane::testing {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations since the counter was made.
    [[nodiscard]] std::size_t count() const;
};

}  // namespace corvane::testing
