/*
 * Checks the admin functions that judge text typed into dialogs and match hosts to zones, by
 * running tables of inputs with the result expected for each. The functions are called directly
 * and the tests share no state, so they can run in any order. The table loops use EXPECT rather
 * than ASSERT, so a failing row prints its input and the rows after it still run.
 */
#include <gtest/gtest.h>

#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "admin/validation.h"

namespace corvane {
namespace {

// One row: the typed text and the result expected. In the HasBlankInside table, true means that a
// blank was found, not that the name is good.
struct Case {
    std::string text;
    bool accepted;
};

// Sets no limit on the length, so that tests can also build labels that are one byte too long.
std::string Label(std::size_t bytes, char c = 'a') { return std::string(bytes, c); }

// `count` labels of `bytes` each, joined by dots.
std::string Name(int count, std::size_t bytes) {
    std::string name;
    // The dot goes before each label but the first, so Name(4, 62) has 4 * 62 + 3 = 251 bytes.
    for (int i = 0; i < count; ++i) name += (i ? "." : "") + Label(bytes);
    return name;
}

// Blanks around the address are ignored, those within it are not. 99999999999 does not fit in 32
// bits, so it must be refused and not wrap round into range.
TEST(DialogChecks, AddressesAreFourNumbersFrom0To255) {
    const Case cases[] = {
        {"192.0.2.1", true},       {"0.0.0.0", true},          {"255.255.255.255", true},
        {" 192.0.2.1  ", true},    {"010.000.002.001", true},  {"192.0.2.256", false},
        {"192.0.2", false},        {"192.0.2.1.5", false},     {"192.0.2.", false},
        {".192.0.2.1", false},     {"192..2.1", false},        {"192.0. 2.1", false},
        {"192.0.2.x", false},      {"-1.0.2.1", false},        {"+1.0.2.1", false},
        {"   ", false},            {"", false},                {"1e2.0.2.1", false},
        {"99999999999.0.2.1", false}, {"192.0.2.1/24", false},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::IsDottedIPv4(c.text), c.accepted) << c.text;
}

TEST(DialogChecks, NamesMustBeWritableOnTheWire) {
    const Case cases[] = {
        {"example.com", true},
        {"example.com.", true},
        {"example.com   ", true},  // trailing blanks never count in a stored name
        {"host", true},
        {" host.example.com", true},  // a blank is a byte like any other inside a label
        {Label(63) + ".com", true},
        {Label(64) + ".com", false},
        {Name(4, 62), true},  // 251 bytes
        {"", false},
        {"   ", false},
        {".", false},
        {"example..com", false},
        {".example.com", false},
        {"example.com..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::IsWireName(c.text), c.accepted) << c.text;
}

TEST(DialogChecks, AnAbsoluteNameIsStoredWithoutItsFinalDot) {
    const std::pair<std::string, std::string> cases[] = {
        {"example.com.", "example.com"},
        {"example.com.  ", "example.com"},
        {"host.example.com", "host.example.com"},
        {"www.example.com  ", "www.example.com  "},  // blanks kept as typed: they never count
        {"a.b .", "a.b "},
        {"", ""},
    };
    for (const auto& [typed, stored] : cases) EXPECT_EQ(admin::StoredName(typed), stored) << typed;
}

TEST(DialogChecks, NamesAreAtMost253BytesWithoutTheFinalDot) {
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253
    const std::string longest = Name(3, 63) + "." + Label(61);
    // The checks below add single bytes to this name, so they mean nothing unless it sits exactly
    // on the limit.
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_TRUE(admin::IsWireName(longest));
    EXPECT_TRUE(admin::IsWireName(longest + "."));
    // The last label grows from 61 to 62 bytes, still within 63, so only the total of 254 can
    // cause the refusal.
    EXPECT_FALSE(admin::IsWireName(longest + "a"));
    EXPECT_FALSE(admin::IsWireName(longest + "a."));
    // Bytes count, not characters: "é" is two bytes in UTF-8, so 32 of them overfill a label.
    std::string accented;
    for (int i = 0; i < 32; ++i) accented += "\xC3\xA9";
    EXPECT_FALSE(admin::IsWireName(accented + ".com"));
    // Dropping two bytes removes one whole character and leaves 31 * 2 = 62 bytes, which fit in a
    // label.
    EXPECT_TRUE(admin::IsWireName(accented.substr(2) + ".com"));
}

// The twenty-digit number exceeds even 64 bits, so overflow must count as a refusal.
TEST(DialogChecks, PreferencesAreWholeNumbersFrom0To65535) {
    const Case cases[] = {
        {"0", true},      {"10", true},     {"65535", true},  {" 20 ", true},
        {"010", true},    {"65536", false}, {"-1", false},    {"+5", false},
        {"ten", false},   {"1 0", false},   {"1.5", false},   {"", false},
        {"   ", false},   {"99999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::IsPreference(c.text), c.accepted) << c.text;
}

// Trailing spaces are not counted, but a tab is, even at the end.
TEST(DialogChecks, AZoneNameHasNoBlankBeforeItsEnd) {
    const Case cases[] = {
        {"example.com", false},  {"example.com   ", false}, {"lan", false},
        {"exa mple.com", true},  {" example.com", true},    {"example.com .", true},
        {"example\t.com", true}, {"example.com\t", true},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::HasBlankInside(c.text), c.accepted) << c.text;
}

// The last row's two letters differ only in bit 0x20 of their second byte, as ASCII cases do, so
// folding every byte would wrongly match them.
TEST(DialogChecks, AZoneHoldsItsNameAndTheNamesEndingInItLabelByLabel) {
    const struct {
        const char* host;
        const char* zone;
        bool inside;
    } cases[] = {
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"a.b.c.example.com", "example.com", true},
        {"WWW.Example.COM  ", "example.com ", true},  // letter case and trailing blanks
        {"printer.lan", "lan", true},
        {"lan", "lan", true},
        {"host.a.b.example.com", "a.b.example.com", true},
        {"wwwexample.com", "example.com", false},  // the end of a label is not a label
        {"example.com.evil.org", "example.com", false},
        {"com", "example.com", false},
        {"www.example.org", "example.com", false},
        {"www.example.com", "", false},
        {"host.\xC3\x89xample.com", "\xC3\xA9xample.com", false},  // only ASCII letters fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admin::IsInZone(c.host, c.zone), c.inside) << c.host << " in " << c.zone;
    }
}

TEST(DialogChecks, AHostIsAnsweredFromTheMostSpecificZoneThatHoldsIt) {
    // The order matters: x.a.b.example.com is in zones 0, 1 and 2 and must give 1, so taking the
    // first or the last match would fail.
    const std::vector<std::string> zones = {"example.com", "a.b.example.com", "b.example.com",
                                            "lan", "EXAMPLE.org  "};
    const std::pair<const char*, std::optional<std::size_t>> cases[] = {
        {"www.example.com", 0},     {"x.b.example.com", 2}, {"x.a.b.example.com", 1},
        {"a.b.example.com", 1},     {"ab.example.com", 0},  {"printer.lan", 3},
        {"www.example.org", 4},     {"www.example.net", std::nullopt},
        {"example", std::nullopt},
    };
    for (const auto& [host, zone] : cases) {
        EXPECT_EQ(admin::AnsweringZone(host, zones), zone) << host;
    }
    EXPECT_EQ(admin::AnsweringZone("www.example.com", {}), std::nullopt);
}

}  // namespace
}  // namespace corvane
