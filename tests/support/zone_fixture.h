// One zone set holding every kind of stored value the lookups can meet: fallbacks, padded and
// mixed-case names, bad addresses and preferences, exchangers that cannot be written, twins, an
// unreadable zone, and names with quotes, brackets, NUL and non-ASCII bytes. The fuzzers answer
// from it, in memory and from a real database, and the regression tests reuse it.
#pragma once

#include <vector>

#include "tests/support/memory_zones.h"

namespace corvane::testing {

std::vector<MemoryZone> HostileZoneSet();

}  // namespace corvane::testing
