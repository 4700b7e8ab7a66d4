/*
 * Turns the command line into one Options value, or into a one-line reason when an argument is
 * bad. ParseOptions walks the arguments once, left to right, checks values before it stores them,
 * and stops at the first failure. Rules about which options go together wait until the walk is
 * over, because they need the whole line; they rest on a list of the serving options seen. No file
 * or socket is opened here, so a path, a user name or a zone name is only checked for being
 * non-empty. ApplyRateLimitOptions is a separate step that lays the rate limit options over a
 * configuration the caller holds.
 */
#include "daemon/options.h"

#include <algorithm>
#include <charconv>

#include "ratelimit/values.h"
#include "service/socket_address.h"

namespace corvane::daemon {

namespace {

// The whole text must be one decimal number: "53x" stops before the end and is refused, as are "",
// "-1" and "65536". Zero passes, since it asks for a free port.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A:P, or [A]:P for an IPv6 address, whose colons would otherwise run into the port's.
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    std::string address;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        // In "[::1]:9153" the bracket closes at index 4, so the address is the 3 characters from
        // index 1, "::1", and the port starts at index 6, past "]:".
        address = text.substr(1, close - 1);
        if (address.find(':') == std::string::npos) return std::nullopt;
        port = std::string_view(text).substr(close + 2);
    } else {
        const auto colon = text.find(':');
        // A second colon means an IPv6 address without brackets, such as "::1:9153", where the
        // port could not be told from the address.
        if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
            return std::nullopt;
        }
        address = text.substr(0, colon);
        port = std::string_view(text).substr(colon + 1);
    }
    const auto number = ParsePort(port);
    if (!number || !service::ParseIpAddress(address)) return std::nullopt;
    return Endpoint{address, *number};
}

// Checks one --address value against the ones given before it; an empty result means it is
// taken.
std::string CheckServedAddress(const std::string& value, const std::vector<std::string>& before) {
    const auto address = service::ParseIpAddress(value);
    if (!address) {
        return "--address takes an IPv4 address (dotted decimal) or an IPv6 address, not '" +
               value + "'";
    }
    // Bound to every address, a UDP socket would send each reply from whichever address the
    // route picks, and a client drops a reply that does not come from the address it asked.
    if (address->isUnspecified()) {
        return "--address takes one of this machine's addresses, not " + value +
               "; give --address once for each address to serve";
    }
    for (const std::string& earlier : before) {
        // Parsed addresses are compared, not their text, so "::1" and "0:0:0:0:0:0:0:1" count as
        // the same one. The earlier values can be dereferenced unchecked because ParseOptions adds
        // a value to the list only after it has passed this function.
        if (*service::ParseIpAddress(earlier) == *address) {
            return "--address " + value + " is given twice";
        }
    }
    return {};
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
    // The caller sends only the three --rate-limit names here, so what is left is
    // --rate-limit-exempt. A fourth such option would need its own branch above, or its value
    // would be read as a prefix list.
    std::string reason;
    options.rateLimitExempt = ratelimit::ParsePrefixList(value, reason);
    if (!options.rateLimitExempt) error = "--rate-limit-exempt: " + reason;
    return options.rateLimitExempt.has_value();
}

}  // namespace

// An option that was not given leaves the configuration's own value alone. The tests ask whether a
// value is present, not whether it is nonzero, so "--rate-limit 0" does replace a configured rate
// and turns limiting off.
void ApplyRateLimitOptions(const Options& options, ratelimit::LimiterConfig& config) {
    if (options.rateLimit) config.ratePerSecond = *options.rateLimit;
    if (options.rateLimitSlip) config.slip = *options.rateLimitSlip;
    if (options.rateLimitExempt) config.exempt = *options.rateLimitExempt;
}

// --import and --export each go alone, with --database; --zone, --replace and --strict go with
// --import only.
bool ZoneFileFlagsFit(const Options& options, bool served, std::string& error) {
    // `served` tells whether any option meant for serving was given. With both --import and
    // --export on the line, the message names --import.
    const bool importing = options.importFile.has_value();
    const bool exporting = options.exportZone.has_value();
    if ((importing || exporting) && (options.init || served || (importing && exporting))) {
        error = std::string(importing ? "--import" : "--export") + " takes only " +
                (importing ? "--zone, --replace, --strict and " : "") + "--database";
        return false;
    }
    if (!importing && (options.zone || options.replace || options.strict)) {
        error = "--zone, --replace and --strict go with --import";
        return false;
    }
    return true;
}

// A repeated option keeps its last value, so "--port 53 --port 5353" leaves 5353; --address
// instead adds to a list. `error` is set whenever the result is empty.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    // Options that only serving takes, which --init refuses.
    std::vector<std::string> servingOptions;
    auto fail = [&](std::string reason) -> std::optional<Options> {
        error = std::move(reason);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--init") {
            options.init = true;
            continue;
        }
        if (flag == "--help" || flag == "-h") {
            // Only noted here: the walk goes on, so a bad argument after --help still fails
            // instead of showing the usage.
            options.help = true;
            continue;
        }
        if (flag == "--log-queries") {
            options.logQueries = true;
            servingOptions.push_back(flag);
            continue;
        }
        if (flag == "--replace" || flag == "--strict") {
            (flag == "--replace" ? options.replace : options.strict) = true;
            continue;
        }
        static constexpr const char* kWithValue[] = {
            "--address",   "--port",    "--database",   "--user",
            "--log-level", "--metrics", "--rate-limit", "--rate-limit-slip",
            "--rate-limit-exempt", "--import", "--zone", "--export"};
        // Unknown names are refused before the next argument is looked at, so a mistyped last flag
        // is reported as unknown and not as lacking a value. An option that takes a value needs
        // both an entry in this list and a branch below.
        if (std::find(std::begin(kWithValue), std::end(kWithValue), flag) == std::end(kWithValue)) {
            return fail("unknown argument '" + flag + "'");
        }
        if (i + 1 == arguments.size()) return fail(flag + " needs a value");
        // Whatever follows is the value, even when it looks like a flag: in "--port --init",
        // "--init" goes to ParsePort, which refuses it. Moving `i` on keeps the value from being
        // read as a flag next time round.
        const std::string& value = arguments[++i];
        // These three stay out of servingOptions: ZoneFileFlagsFit refuses an import or export
        // when that list has entries, so adding them would make every import and export fail.
        if (flag == "--import" || flag == "--zone" || flag == "--export") {
            if (value.empty()) return fail(flag + " needs a value");
            if (flag == "--import") options.importFile = value;
            if (flag == "--zone") options.zone = value;
            if (flag == "--export") options.exportZone = value;
        } else if (flag == "--address") {
            // The check runs before the value joins the list, or each address would be found to
            // repeat itself.
            if (auto problem = CheckServedAddress(value, options.addresses); !problem.empty()) {
                return fail(std::move(problem));
            }
            options.addresses.push_back(value);
            servingOptions.push_back(flag);
        } else if (flag == "--port") {
            const auto port = ParsePort(value);
            if (!port) return fail("--port takes a number from 0 to 65535, not '" + value + "'");
            options.port = *port;
            servingOptions.push_back(flag);
        } else if (flag == "--database") {
            // An empty path is how Options says that no database was named, and main then takes
            // the default; an empty value must not pass for that.
            if (value.empty()) return fail("--database needs a file name");
            options.database = value;
        } else if (flag == "--user") {
            if (value.empty()) return fail("--user needs a user name");
            options.user = value;
            // The name is not looked up here, so an unknown user gets through parsing.
            servingOptions.push_back(flag);
        } else if (flag.starts_with("--rate-limit")) {
            // The helper has already put its reason in `error`, so this returns without `fail`,
            // which would overwrite it.
            if (!ParseRateLimitOption(flag, value, options, error)) return std::nullopt;
            servingOptions.push_back(flag);
        } else if (flag == "--log-level") {
            // The log level is not counted as a serving option, so it can be combined with --init,
            // --import and --export.
            const auto level = ParseLogLevel(value);
            if (!level) {
                return fail("--log-level takes error, warning, info or debug, not '" + value + "'");
            }
            options.logLevel = *level;
        } else {
            // Only --metrics is left: the list above has let no other name through.
            auto endpoint = ParseEndpoint(value);
            if (!endpoint) {
                return fail("--metrics takes an address and a port, A:P or [A]:P for IPv6 "
                            "(such as 127.0.0.1:9153), not '" +
                            value + "'");
            }
            options.metrics = std::move(endpoint);
            servingOptions.push_back(flag);
        }
    }
    // The list keeps the order of the command line, so the message names the first offending
    // option. --init together with --import or --export passes this test and is refused by the
    // next one.
    if (options.init && !servingOptions.empty()) {
        return fail("--init takes only --database, not " + servingOptions.front());
    }
    if (!ZoneFileFlagsFit(options, !servingOptions.empty(), error)) return std::nullopt;
    return options;
}

std::string Usage(const std::filesystem::path& defaultDatabase) {
    // Neighbouring literals join before any + is applied, so both + operators have the path's
    // std::string on one side.
    return "usage: corvaned [--address A] [--port P] [--database FILE] [--user NAME]\n"
           "                [--log-level LEVEL] [--log-queries] [--metrics A:P]\n"
           "                [--rate-limit N] [--rate-limit-slip K] [--rate-limit-exempt PREFIXES]\n"
           "       corvaned --init [--database FILE]\n"
           "       corvaned --import FILE [--zone NAME] [--replace] [--strict] [--database FILE]\n"
           "       corvaned --export ZONE [--database FILE]\n"
           "\n"
           "Serves the zones of an SQLite zone database over DNS, on UDP and TCP.\n"
           "\n"
           "  --address A      serve on A, an IPv4 or IPv6 address of this machine (default\n"
           "                   127.0.0.1); give it once for each address to serve\n"
           "  --port P         the port of every address, 0 for a free one (default 53)\n"
           "  --database FILE  the zone database (default " + defaultDatabase.string() + ")\n"
           "  --user NAME      started as root: switch to the user NAME and its group once the\n"
           "                   ports are bound\n"
           "  --log-level L    log error, warning, info (the default) or debug lines\n"
           "  --log-queries    log a line for each query answered, at most 100 a second\n"
           "  --metrics A:P    serve counters in Prometheus' text format at http://A:P/metrics\n"
           "                   ([A]:P for IPv6)\n"
           "  --rate-limit N, --rate-limit-slip K, --rate-limit-exempt PREFIXES\n"
           "                   the response rate limiter's settings for this run, in place of\n"
           "                   those of the database's Settings table\n"
           "  --init           create an empty zone database and end\n"
           "  --import FILE    make a zone from a master file (--zone NAME when the file names\n"
           "                   none; --replace an existing zone; --strict: nothing when any\n"
           "                   record cannot be served as the file has it) and end\n"
           "  --export ZONE    print the zone as a master file and end\n"
           "  --help           show this text and end\n"
           "\n"
           "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for a bad command\n"
           "line. SIGHUP re-reads the settings. See corvaned(8).\n";
}

}  // namespace corvane::daemon
