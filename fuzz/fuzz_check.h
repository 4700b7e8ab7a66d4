// How a fuzzer reports a broken property: the reason on stderr, then a crash that libFuzzer
// records together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::fuzz {

// Takes a view, so that a check that holds costs no string built for its message.
inline void Require(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace corvane::fuzz
