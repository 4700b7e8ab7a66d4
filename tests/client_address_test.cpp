// Client addresses, prefixes and prefix lists as the settings and the command line give them.
#include <gtest/gtest.h>

#include "ratelimit/address.h"

namespace corvane {
namespace {

using ratelimit::IpAddress;
using ratelimit::ParsePrefixList;
using ratelimit::Prefix;

TEST(ClientAddress, TextFormsReadAndWriteBack) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: not an address
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"2001:DB8::1", "2001:db8::1"},
        {"::1", "::1"},
        {"::", "::"},
        {"::ffff:192.0.2.1", "192.0.2.1"},  // mapped: the IPv4 client
        {"::ffff:c000:0201", "192.0.2.1"},
        {"::fffe:192.0.2.1", "::fffe:c000:201"},
        {"", nullptr},
        {"192.0.2", nullptr},
        {"192.0.2.256", nullptr},
        {"192.0.2.1 ", nullptr},
        {"localhost", nullptr},
        {"fe80::1%eth0", nullptr},
        {"192.0.2.1:53", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"0000:0000:0000:0000:0000:0000:0000:0000:", nullptr},  // longer than any address
    };
    for (const Case& c : cases) {
        const auto address = IpAddress::Parse(c.text);
        if (c.written == nullptr) {
            EXPECT_FALSE(address) << c.text;
        } else if (!address) {
            ADD_FAILURE() << c.text << " was refused";
        } else {
            EXPECT_EQ(address->ToString(), c.written);
        }
    }
}

TEST(ClientAddress, PrefixesClearHostBitsAndContainOnlyTheirOwnFamily) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: not a prefix
    };
    const Case cases[] = {
        {"127.0.0.0/8", "127.0.0.0/8"},
        {"192.0.2.77/24", "192.0.2.0/24"},
        {"192.0.2.255/25", "192.0.2.128/25"},
        {"192.0.2.7/29", "192.0.2.0/29"},
        {"192.0.2.7", "192.0.2.7/32"},
        {"10.1.2.3/0", "0.0.0.0/0"},
        {"::1", "::1/128"},
        {"2001:db8:1:ff::/56", "2001:db8:1::/56"},
        {"2001:db8:1:1ff::/56", "2001:db8:1:100::/56"},
        {"192.0.2.0/33", nullptr},
        {"2001:db8::/129", nullptr},
        {"192.0.2.0/", nullptr},
        {"192.0.2.0/-1", nullptr},
        {"192.0.2.0/24x", nullptr},
        {"192.0.2.0/ 24", nullptr},
        {"/24", nullptr},
    };
    for (const Case& c : cases) {
        const auto prefix = Prefix::Parse(c.text);
        if (c.written == nullptr) {
            EXPECT_FALSE(prefix) << c.text;
        } else if (!prefix) {
            ADD_FAILURE() << c.text << " was refused";
        } else {
            EXPECT_EQ(prefix->ToString(), c.written);
        }
    }
    const Prefix loopback = *Prefix::Parse("127.0.0.0/8");
    EXPECT_TRUE(loopback.Contains(*IpAddress::Parse("127.255.0.1")));
    EXPECT_TRUE(loopback.Contains(*IpAddress::Parse("::ffff:127.0.0.1")));
    EXPECT_FALSE(loopback.Contains(*IpAddress::Parse("128.0.0.1")));
    EXPECT_FALSE(loopback.Contains(*IpAddress::Parse("::1")));
    const Prefix all4 = *Prefix::Parse("0.0.0.0/0");
    EXPECT_TRUE(all4.Contains(*IpAddress::Parse("203.0.113.1")));
    EXPECT_FALSE(all4.Contains(*IpAddress::Parse("2001:db8::1")));
}

TEST(ClientAddress, PrefixListsAreCommaSeparatedAndMayBeEmpty) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: refused
    };
    const Case cases[] = {
        {"127.0.0.0/8,::1", "127.0.0.0/8,::1/128"},
        {" 127.0.0.0/8 ,\t::1 ", "127.0.0.0/8,::1/128"},
        {"192.0.2.1", "192.0.2.1/32"},
        {"", ""},
        {"   ", ""},
        {"127.0.0.0/8,", nullptr},
        {",::1", nullptr},
        {"127.0.0.0/8;::1", nullptr},
        {"127.0.0.0/8 ::1", nullptr},
        {"example.com", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto list = ParsePrefixList(c.text, error);
        if (c.written == nullptr) {
            EXPECT_FALSE(list) << c.text;
            EXPECT_NE(error, "") << c.text;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        } else if (!list) {
            ADD_FAILURE() << c.text << ": " << error;
        } else {
            EXPECT_EQ(ratelimit::FormatPrefixList(*list), c.written);
            EXPECT_EQ(ratelimit::FormatPrefixList(*ParsePrefixList(c.written, error)), c.written);
        }
    }
    std::string error;
    ParsePrefixList("127.0.0.0/8, 10.0.0.0/99", error);
    EXPECT_NE(error.find("'10.0.0.0/99'"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvane
