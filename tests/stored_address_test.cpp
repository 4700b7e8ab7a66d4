#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "responder/address.h"

namespace corvane {
namespace {

using responder::ParseStoredAddress;

TEST(StoredAddress, ReadsFourNumbersWithBlanksAroundEach) {
    struct Case {
        std::string text;
        std::array<std::uint8_t, 4> address;
    };
    for (const auto& [text, address] : std::vector<Case>{
             {"192.0.2.1", {192, 0, 2, 1}},
             {"0.0.0.0", {0, 0, 0, 0}},
             {"255.255.255.255", {255, 255, 255, 255}},
             {" 10 . 0 .0. 7 ", {10, 0, 0, 7}},
             {"10.0.0.9" + std::string(247, ' '), {10, 0, 0, 9}},  // the fixed-width fill
             {"010.000.000.001", {10, 0, 0, 1}},
             {"0000000255.1.1.1", {255, 1, 1, 1}}}) {
        const auto parsed = ParseStoredAddress(text);
        ASSERT_TRUE(parsed) << '"' << text << '"';
        EXPECT_EQ(*parsed, address) << '"' << text << '"';
    }
}

TEST(StoredAddress, RefusesEverythingElse) {
    for (const std::string& text : std::vector<std::string>{
             "", " ", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3", "1..2.3", "1. .2.3", "256.1.1.1",
          "1.2.3.1000", "1 2.3.4.5", "1.2.3.4 x", "a.b.c.d", "1.2.3.-4", "+1.2.3.4", "1.2.3.4\t",
          std::string("1.2.3\0.4", 8), "\xEF\xBC\x91.2.3.4"}) {
        EXPECT_FALSE(ParseStoredAddress(text)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace corvane
