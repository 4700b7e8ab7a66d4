#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "admin/validation.h"

namespace corvane {
namespace {

struct Case {
    std::string text;
    bool accepted;
};

std::string Label(std::size_t bytes, char c = 'a') { return std::string(bytes, c); }

// `count` labels of `bytes` each, joined by dots.
std::string Name(int count, std::size_t bytes) {
    std::string name;
    for (int i = 0; i < count; ++i) name += (i ? "." : "") + Label(bytes);
    return name;
}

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
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_TRUE(admin::IsWireName(longest));
    EXPECT_TRUE(admin::IsWireName(longest + "."));
    EXPECT_FALSE(admin::IsWireName(longest + "a"));
    EXPECT_FALSE(admin::IsWireName(longest + "a."));
    // Bytes count, not characters: "é" is two bytes in UTF-8, so 32 of them overfill a label.
    std::string accented;
    for (int i = 0; i < 32; ++i) accented += "\xC3\xA9";
    EXPECT_FALSE(admin::IsWireName(accented + ".com"));
    EXPECT_TRUE(admin::IsWireName(accented.substr(2) + ".com"));
}

TEST(DialogChecks, PreferencesAreWholeNumbersFrom0To65535) {
    const Case cases[] = {
        {"0", true},      {"10", true},     {"65535", true},  {" 20 ", true},
        {"010", true},    {"65536", false}, {"-1", false},    {"+5", false},
        {"ten", false},   {"1 0", false},   {"1.5", false},   {"", false},
        {"   ", false},   {"99999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(admin::IsPreference(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace corvane
