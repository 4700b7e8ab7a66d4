// The service's settings, kept in the table Settings (Name, Value) beside the zones, one row per
// setting, as text any tool can read and write (the sqlite3 shell too). A setting without a row
// takes its default; later settings share the table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ratelimit/response_limiter.h"
#include "store/sqlite.h"

namespace corvane::store {

inline constexpr const char* kCreateSettingsTable =
    "CREATE TABLE IF NOT EXISTS Settings (Name TEXT PRIMARY KEY, Value TEXT)";

// The settings' names, as the rows hold them.
namespace setting {
inline constexpr const char* kRateLimit = "RateLimit";  // answers a second; 0 turns it off
inline constexpr const char* kRateLimitBurst = "RateLimitBurst";
inline constexpr const char* kRateLimitSlip = "RateLimitSlip";
inline constexpr const char* kRateLimitExempt = "RateLimitExempt";  // prefixes, comma-separated
inline constexpr const char* kRateLimitIpv4Prefix = "RateLimitIPv4Prefix";
inline constexpr const char* kRateLimitIpv6Prefix = "RateLimitIPv6Prefix";
inline constexpr const char* kRateLimitTableSize = "RateLimitTableSize";
inline constexpr const char* kTcpConnectionsPerClient = "TcpConnectionsPerClient";  // 0: none
}  // namespace setting

// Open TCP connections one client address may hold, beside the limit on all of them.
inline constexpr std::uint32_t kDefaultTcpConnectionsPerClient = 10;

struct ServiceSettings {
    ratelimit::LimiterConfig rateLimit;
    std::uint32_t tcpConnectionsPerClient = kDefaultTcpConnectionsPerClient;
};

// The setting's value; none when it has no row, its value is NULL or the file has no settings
// table.
std::optional<std::string> ReadSetting(Connection& connection, std::string_view name);
// Sets the setting's value, making the table when it is missing.
void WriteSetting(Connection& connection, std::string_view name, std::string_view value);

// Every setting, each from its row or its default. A value that cannot be read (not a number,
// out of its range, a prefix list with a bad item) takes the default too, and `warn` gets one
// line naming the setting, its value and the default in force, so that a typo in the table is
// seen and never stops the service.
ServiceSettings ReadServiceSettings(Connection& connection,
                                    const std::function<void(const std::string&)>& warn);

}  // namespace corvane::store
