/*
 * Reads and writes settings as text rows and turns them into a checked ServiceSettings.
 * ReadServiceSettings starts from the defaults and passes each field to ReadInto, which fetches
 * the text with ReadSetting, runs the field's parser and overwrites the field only when the parser
 * accepts the value.
 */
#include "store/settings.h"

#include "ratelimit/values.h"

namespace corvane::store {

namespace {

bool HasSettingsTable(Connection& connection) {
    // Asked before each read, because preparing a SELECT on a missing table is an error, while a
    // file without the table simply means defaults.
    Statement statement(connection,
                        "SELECT 1 FROM sqlite_schema "
                        "WHERE type = 'table' AND name = 'Settings'");
    return statement.step();
}

// Reads one setting into `target` through `parse`; keeps the default on a missing row, and on a
// value `parse` refuses, with a warning.
template <typename Value, typename Parse>
void ReadInto(Connection& connection, const char* name, Value& target, Parse parse,
              const std::string& defaultText, const std::function<void(const std::string&)>& warn) {
    const auto text = ReadSetting(connection, name);
    if (!text) return;
    // `target` still holds its default here, so leaving it alone on a refused value is what keeps
    // the default in force.
    if (const std::optional<Value> value = parse(*text)) {
        target = *value;
        return;
    }
    warn(std::string("setting ") + name + " = '" + *text + "' cannot be read; " + defaultText +
         " is used");
}

auto WholeNumberUpTo(std::uint32_t max) {
    return [max](const std::string& text) { return ratelimit::ParseWholeNumber(text, max); };
}

auto PrefixLengthUpTo(std::uint32_t max) {
    // `max` is captured by value, since the parser outlives this call. It must not exceed 255, or
    // the narrowing below could change an accepted length.
    return [max](const std::string& text) -> std::optional<std::uint8_t> {
        const auto length = ratelimit::ParseWholeNumber(text, max);
        if (!length) return std::nullopt;
        return static_cast<std::uint8_t>(*length);
    };
}

}  // namespace

std::optional<std::string> ReadSetting(Connection& connection, std::string_view name) {
    if (!HasSettingsTable(connection)) return std::nullopt;
    Statement statement(connection, "SELECT Value FROM Settings WHERE Name = ?1");
    statement.bind(1, name);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

void WriteSetting(Connection& connection, std::string_view name, std::string_view value) {
    // Opens its own transaction, so the caller must not have one open: SQLite refuses a BEGIN
    // inside another. If the write fails, a table made here is rolled back with it.
    Transaction transaction(connection);
    connection.exec(kCreateSettingsTable);
    // Prepared only after the table exists, as preparing looks the table up.
    Statement statement(connection,
                        "INSERT INTO Settings (Name, Value) VALUES (?1, ?2) "
                        "ON CONFLICT (Name) DO UPDATE SET Value = excluded.Value");
    statement.bind(1, name).bind(2, value);
    statement.run();
    transaction.commit();
}

ServiceSettings ReadServiceSettings(Connection& connection,
                                    const std::function<void(const std::string&)>& warn) {
    ServiceSettings settings;
    // The settings read together come from one committed state of the file (the caller's read
    // transaction, when it has one open).
    std::optional<ReadTransaction> snapshot;
    // A second BEGIN would fail, so a snapshot is opened only when the caller has no transaction.
    // It lasts until this function returns; without it, a commit between two reads could mix old
    // and new settings.
    if (!connection.inTransaction()) snapshot.emplace(connection);
    ratelimit::LimiterConfig& limits = settings.rateLimit;
    const auto number = [](std::uint32_t value) { return std::to_string(value); };
    // The default's text is built before ReadInto is entered, so a warning names the default and
    // not a value read from the table.
    ReadInto(connection, setting::kRateLimit, limits.ratePerSecond,
             WholeNumberUpTo(ratelimit::kMaxRate), number(limits.ratePerSecond), warn);
    ReadInto(connection, setting::kRateLimitBurst, limits.burst,
             WholeNumberUpTo(ratelimit::kMaxRate), number(limits.burst), warn);
    ReadInto(connection, setting::kRateLimitSlip, limits.slip, WholeNumberUpTo(ratelimit::kMaxSlip),
             number(limits.slip), warn);
    ReadInto(connection, setting::kRateLimitIpv4Prefix, limits.ipv4PrefixLength,
             PrefixLengthUpTo(32), number(limits.ipv4PrefixLength), warn);
    ReadInto(connection, setting::kRateLimitIpv6Prefix, limits.ipv6PrefixLength,
             PrefixLengthUpTo(128), number(limits.ipv6PrefixLength), warn);
    ReadInto(
        connection, setting::kRateLimitTableSize, limits.tableSize,
        [](const std::string& text) -> std::optional<std::uint32_t> {
            const auto size = ratelimit::ParseWholeNumber(text, ratelimit::kMaxTableSize);
            // Zero parses as a number but is refused as a table size, so '0' gives a warning and
            // the default.
            if (!size || *size == 0) return std::nullopt;
            return size;
        },
        number(limits.tableSize), warn);
    ReadInto(
        connection, setting::kRateLimitExempt, limits.exempt,
        [](const std::string& text) {
            // The parser's second output is dropped, because the warning quotes the whole value.
            std::string ignored;
            return ratelimit::ParsePrefixList(text, ignored);
        },
        "'" + ratelimit::FormatPrefixList(limits.exempt) + "'", warn);
    ReadInto(connection, setting::kTcpConnectionsPerClient, settings.tcpConnectionsPerClient,
             WholeNumberUpTo(ratelimit::kMaxConnectionsPerClient),
             number(settings.tcpConnectionsPerClient), warn);
    return settings;
}

}  // namespace corvane::store
