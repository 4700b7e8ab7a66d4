// How a fuzzer reports a broken property: the reason on stderr, then a crash that libFuzzer
// records together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::fuzz {

inline void Require(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::abort();
}

}  // namespace corvane::fuzz
