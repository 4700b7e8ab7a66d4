#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/log.h"
#include "ratelimit/response_limiter.h"

namespace corvane::daemon {

// An address and port given as one value, A:P or [A]:P for IPv6.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
};

struct Options {
    // Each served on UDP and TCP, on the one port; none given: 127.0.0.1.
    std::vector<std::string> addresses;
    std::uint16_t port = 53;
    std::filesystem::path database;  // empty: the default (see DefaultDatabase)
    // The user to switch to once the sockets are bound; empty: stay who started it.
    std::string user;
    LogLevel logLevel = LogLevel::Info;
    bool logQueries = false;
    // Where the counters are served over HTTP; none: not at all.
    std::optional<Endpoint> metrics;
    bool init = false;
    bool help = false;
    // Given on the command line, these take the place of the database's settings for the run.
    std::optional<std::uint32_t> rateLimit;  // answers a second; 0 turns limiting off
    std::optional<std::uint32_t> rateLimitSlip;
    std::optional<std::vector<ratelimit::Prefix>> rateLimitExempt;  // empty: none exempt
    // --import FILE [--zone NAME] [--replace] [--strict], and --export ZONE.
    std::optional<std::filesystem::path> importFile;
    std::optional<std::string> zone;
    bool replace = false;
    bool strict = false;
    std::optional<std::string> exportZone;

    [[nodiscard]] std::vector<std::string> servedAddresses() const {
        return addresses.empty() ? std::vector<std::string>{"127.0.0.1"} : addresses;
    }
};

// Reads the command line (without the program name). On a bad argument returns none and sets
// `error` to a one-line reason. Only the text is checked here: whether an address is this
// machine's, a user exists or a port is free is for the start to find out.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

// The text of --help, naming the database used when none is given.
std::string Usage(const std::filesystem::path& defaultDatabase);

// The limiter's settings with the command line's in place of those it gives.
void ApplyRateLimitOptions(const Options& options, ratelimit::LimiterConfig& config);

}  // namespace corvane::daemon
