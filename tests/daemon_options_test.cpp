// corvaned's rate limiting options, as parsed values.
#include <gtest/gtest.h>

#include "daemon/options.h"

namespace corvane {
namespace {

using daemon::ParseOptions;

// Follows rate limiting options from argument strings to a limiter's settings. ParseOptions gives
// back optional values or fills an error text, and ApplyRateLimitOptions then writes the values
// that were given over a LimiterConfig. The first test takes good values through both steps, while
// the second gives bad ones to the parser alone and reads the reason it left behind.
TEST(CorvanedOptions, RateLimitOptionsAreReadAndTakeThePlaceOfTheSettings) {
    std::string error;
    const auto options = ParseOptions({"--rate-limit", "50", "--rate-limit-slip", "0",
                                       "--rate-limit-exempt", "192.0.2.0/24, ::1", "--port", "0"},
                                      error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->rateLimit, 50u);
    EXPECT_EQ(options->rateLimitSlip, 0u);
    ASSERT_TRUE(options->rateLimitExempt);
    // The space after the comma is dropped, and a bare address becomes a prefix of full length:
    // ::1 is printed as ::1/128.
    EXPECT_EQ(ratelimit::FormatPrefixList(*options->rateLimitExempt), "192.0.2.0/24,::1/128");

    // The starting values differ from the options, so a field that was not written would show: 7
    // has to become 50, and 3 has to become 0.
    ratelimit::LimiterConfig config;
    config.ratePerSecond = 7;
    config.slip = 3;
    config.tableSize = 99;
    daemon::ApplyRateLimitOptions(*options, config);
    EXPECT_EQ(config.ratePerSecond, 50u);
    EXPECT_EQ(config.slip, 0u);
    EXPECT_EQ(ratelimit::FormatPrefixList(config.exempt), "192.0.2.0/24,::1/128");
    EXPECT_EQ(config.tableSize, 99u);  // no option for it: the setting stays

    // Options not given leave the settings alone; an empty exempt list exempts nothing.
    const auto none = ParseOptions({}, error);
    ASSERT_TRUE(none);
    ratelimit::LimiterConfig untouched;
    daemon::ApplyRateLimitOptions(*none, untouched);
    EXPECT_EQ(untouched.ratePerSecond, 20u);
    EXPECT_EQ(ratelimit::FormatPrefixList(untouched.exempt), "127.0.0.0/8,::1/128");
    const auto empty = ParseOptions({"--rate-limit-exempt", ""}, error);
    ASSERT_TRUE(empty) << error;
    // The two loopback prefixes are still in place here, so a list given as empty has to clear
    // them and not pass for an option left out.
    daemon::ApplyRateLimitOptions(*empty, untouched);
    EXPECT_TRUE(untouched.exempt.empty());
    const auto off = ParseOptions({"--rate-limit", "0"}, error);
    ASSERT_TRUE(off) << error;
    EXPECT_EQ(off->rateLimit, 0u);
}

TEST(CorvanedOptions, BadRateLimitValuesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reasonPart;
    };
    // Several values sit just past a limit: 1000001, a slip of 101, and /40 where an IPv4 address
    // has 32 bits. The trailing comma leaves an empty last entry, which the reason quotes as ''.
    const Case cases[] = {
        {{"--rate-limit", "-1"}, "--rate-limit takes"},
        {{"--rate-limit", "1000001"}, "'1000001'"},
        {{"--rate-limit", "20/s"}, "'20/s'"},
        {{"--rate-limit", ""}, "''"},
        {{"--rate-limit"}, "--rate-limit needs a value"},
        {{"--rate-limit-slip", "101"}, "--rate-limit-slip takes a number from 0 to 100"},
        {{"--rate-limit-slip", "x"}, "'x'"},
        {{"--rate-limit-exempt", "127.0.0.0/8,"}, "--rate-limit-exempt: ''"},
        {{"--rate-limit-exempt", "10.0.0.0/40"}, "'10.0.0.0/40'"},
        {{"--rate-limit-exempt"}, "needs a value"},
        {{"--init", "--rate-limit", "5"}, "--init takes only --database"},
        {{"--rate-limit-burst", "5"}, "unknown argument"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseOptions(c.arguments, error)) << c.arguments[0];
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
        // The reason has to stay on one line, whatever argument it quotes.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane
