#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ratelimit/response_limiter.h"

namespace corvane::daemon {

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 53;
    std::filesystem::path database;  // empty: data.mdb next to the executable
    bool init = false;
    bool help = false;
    // Given on the command line, these take the place of the database's settings for the run.
    std::optional<std::uint32_t> rateLimit;  // answers a second; 0 turns limiting off
    std::optional<std::uint32_t> rateLimitSlip;
    std::optional<std::vector<ratelimit::Prefix>> rateLimitExempt;  // empty: none exempt
};

// Reads the command line (without the program name). On a bad argument returns none and sets
// `error` to a one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

// The limiter's settings with the command line's in place of those it gives.
void ApplyRateLimitOptions(const Options& options, ratelimit::LimiterConfig& config);

inline constexpr const char* kUsage =
    "usage: corvaned [--address A] [--port P] [--database FILE]\n"
    "                [--rate-limit N] [--rate-limit-slip K] [--rate-limit-exempt PREFIXES]\n"
    "       corvaned --init [--database FILE]\n";

}  // namespace corvane::daemon
