#include "daemon/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "ratelimit/values.h"

namespace corvane::daemon {

namespace {

std::optional<in_addr> ParseIpv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
}

std::optional<std::uint16_t> ParsePort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool TakesValue(const std::string& flag) {
    return flag == "--address" || flag == "--port" || flag == "--database" ||
           flag == "--rate-limit" || flag == "--rate-limit-slip" || flag == "--rate-limit-exempt";
}

// The rate limiting options; false with `error` set for a bad value.
bool ParseRateLimitOption(const std::string& flag, const std::string& value, Options& options,
                          std::string& error) {
    if (flag == "--rate-limit") {
        options.rateLimit = ratelimit::ParseWholeNumber(value, ratelimit::kMaxRate);
        if (!options.rateLimit) {
            error = "--rate-limit takes answers a second from 0 (off) to " +
                    std::to_string(ratelimit::kMaxRate) + ", not '" + value + "'";
        }
        return options.rateLimit.has_value();
    }
    if (flag == "--rate-limit-slip") {
        options.rateLimitSlip = ratelimit::ParseWholeNumber(value, ratelimit::kMaxSlip);
        if (!options.rateLimitSlip) {
            error = "--rate-limit-slip takes a number from 0 to " +
                    std::to_string(ratelimit::kMaxSlip) + ", not '" + value + "'";
        }
        return options.rateLimitSlip.has_value();
    }
    std::string reason;
    options.rateLimitExempt = ratelimit::ParsePrefixList(value, reason);
    if (!options.rateLimitExempt) error = "--rate-limit-exempt: " + reason;
    return options.rateLimitExempt.has_value();
}

}  // namespace

void ApplyRateLimitOptions(const Options& options, ratelimit::LimiterConfig& config) {
    if (options.rateLimit) config.ratePerSecond = *options.rateLimit;
    if (options.rateLimitSlip) config.slip = *options.rateLimitSlip;
    if (options.rateLimitExempt) config.exempt = *options.rateLimitExempt;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    bool served = false;  // an option of the service given, which --init does not take
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--init") {
            options.init = true;
            continue;
        }
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            continue;
        }
        if (!TakesValue(flag)) {
            error = "unknown argument '" + flag + "'";
            return std::nullopt;
        }
        if (i + 1 == arguments.size()) {
            error = flag + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (flag == "--address") {
            const auto address = ParseIpv4(value);
            if (!address) {
                error = "--address takes an IPv4 address in dotted decimal, not '" + value + "'";
                return std::nullopt;
            }
            // Bound to every address, the socket would send each reply from whichever address
            // the route picks, and a client drops a reply that does not come from the address
            // it asked.
            if (address->s_addr == htonl(INADDR_ANY)) {
                error = "--address takes one of this machine's addresses, not 0.0.0.0";
                return std::nullopt;
            }
            options.address = value;
            served = true;
        } else if (flag == "--port") {
            auto port = ParsePort(value);
            if (!port) {
                error = "--port takes a number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
            options.port = *port;
            served = true;
        } else if (flag.starts_with("--rate-limit")) {
            if (!ParseRateLimitOption(flag, value, options, error)) return std::nullopt;
            served = true;
        } else {
            if (value.empty()) {
                error = "--database needs a file name";
                return std::nullopt;
            }
            options.database = value;
        }
    }
    if (options.init && served) {
        error = "--init takes only --database";
        return std::nullopt;
    }
    return options;
}

}  // namespace corvane::daemon
