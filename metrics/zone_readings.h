// Counters of the readings of the zone database into the in-memory index that the service
// answers from. The index records into one block of its own (CounterRegistry::NewBlock), one
// reading at a time whichever thread read, so that each counter keeps a single writer.
#pragma once

#include <chrono>
#include <cstddef>

#include "metrics/counter.h"

namespace corvane::metrics {

struct ZoneReadingCounters {
    Counter readings;        // readings begun, whether they read every zone or a few
    Counter failures;        // readings that could not read the file
    Counter zonesRead;       // zones read, over all readings
    Counter nanoseconds;     // time spent reading, over all readings

    // One reading that took `took` and read `zones` zones; `failed` when it could not read.
    void Record(std::chrono::nanoseconds took, std::size_t zones, bool failed) {
        readings.Add();
        if (failed) failures.Add();
        zonesRead.Add(zones);
        nanoseconds.Add(took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0);
    }
};

}  // namespace corvane::metrics
