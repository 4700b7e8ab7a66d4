#include <gtest/gtest.h>

#include "responder/exchange_name.h"
#include "tests/support/question.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::FromText;
using testing::QuestionFixture;
using testing::ToHex;

Bytes Label(const std::string& text) {
    return Concat({{static_cast<std::uint8_t>(text.size())}, FromText(text)});
}

std::optional<Bytes> Encode(const QuestionFixture& question, const std::string& exchanger) {
    auto encoded = responder::EncodeExchangeName(question.name(), exchanger);
    if (!encoded) return std::nullopt;
    return Bytes(encoded->wire().begin(), encoded->wire().end());
}

struct EncodeCase {
    std::string question;
    std::string exchanger;
    Bytes expected;
};

class EncodeExchangeNameTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeExchangeNameTable, WritesTheExpectedBytes) {
    const auto& c = GetParam();
    const auto encoded = Encode(QuestionFixture::FromName(c.question), c.exchanger);
    ASSERT_TRUE(encoded) << c.exchanger;
    EXPECT_EQ(ToHex(*encoded), ToHex(c.expected)) << c.question << " / " << c.exchanger;
}

const std::string k60(60, 'a');
// Labels placing "com" at text position 249, so the pointer offset is 260.
const std::string kLong =
    std::string(62, 'a') + "." + std::string(62, 'b') + "." + std::string(62, 'c') + "." +
    std::string(58, 'd') + ".com";

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeExchangeNameTable,
    ::testing::Values(
        EncodeCase{"example.com", "example.com", FromHex("C0 0C")},
        EncodeCase{"example.com", "mx1.example.com", Concat({Label("mx1"), FromHex("C0 0C")})},
        EncodeCase{"host.example.com", "mx1.example.com",
                   Concat({Label("mx1"), FromHex("C0 11")})},
        EncodeCase{"host.example.com", "example.com", FromHex("C0 11")},
        EncodeCase{"example.com", "mail.example.net",
                   Concat({Label("mail"), Label("example"), Label("net"), FromHex("00")})},
        EncodeCase{"alpha.test", "mx.beta.test",
                   Concat({Label("mx"), Label("beta"), FromHex("C0 12")})},
        EncodeCase{"testbed.alpha.test", "mx.beta.test",
                   Concat({Label("mx"), Label("beta"), FromHex("C0 1A")})},
        EncodeCase{"example.com", "mail.commerce.example.com",
                   Concat({Label("mail"), Label("commerce"), FromHex("C0 0C")})},
        EncodeCase{"x.example.com", "x.example.com.example.com",
                   Concat({Label("x"), Label("example"), Label("com"), FromHex("C0 0E")})},
        EncodeCase{"example.com", "MX1.EXAMPLE.COM",
                   Concat({Label("MX1"), Label("EXAMPLE"), Label("COM"), FromHex("00")})},
        EncodeCase{"example.com", "mx.example.q",
                   Concat({Label("mx"), Label("example"), Label("q"), FromHex("00")})},
        // A run shared only in the middle of the exchanger gives no pointer.
        EncodeCase{"example.com", "mx.example.com.example.net",
                   Concat({Label("mx"), Label("example"), Label("com"), Label("example"),
                           Label("net"), FromHex("00")})},
        EncodeCase{"example.com", "mailhost", Concat({Label("mailhost"), FromHex("00")})},
        EncodeCase{"alpha.test", "test", FromHex("C0 12")},
        EncodeCase{k60 + ".example.com", "mx1.example.com",
                   Concat({Label("mx1"), FromHex("C0 49")})},
        EncodeCase{kLong, "mx.com", Concat({Label("mx"), FromHex("C1 04")})},
        // One final dot is dropped.
        EncodeCase{"example.com", "mx1.example.com.", Concat({Label("mx1"), FromHex("C0 0C")})},
        EncodeCase{"example.com", std::string(63, 'm') + ".example.com",
                   Concat({Label(std::string(63, 'm')), FromHex("C0 0C")})}));

TEST(EncodeExchangeName, RefusesNamesThatCannotBeWritten) {
    const auto question = QuestionFixture::FromName("example.com");
    // 4 labels of 63 bytes need 257 bytes on the wire; 3 of 63 and one of 61 need exactly 255.
    const std::string l63(63, 'x');
    const std::string fits = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'x');
    EXPECT_TRUE(Encode(question, fits));
    for (const std::string& bad :
         {std::string(), std::string("."), std::string("mx..example.com"),
          std::string(".mx.example.com"), std::string("mx.example.com.."),
          std::string(64, 'm') + ".example.com", l63 + "." + l63 + "." + l63 + "." + l63,
          fits + "x",
          // 256 bytes on the wire, although compressed against the question it would take fewer.
          l63 + "." + l63 + "." + l63 + "." + std::string(50, 'x') + ".example.com"}) {
        EXPECT_FALSE(Encode(question, bad)) << bad;
    }
}

TEST(EncodeExchangeName, AQuestionLabelHoldingADotIsOneLabel) {
    // One label "example.com" (11 bytes with a dot byte inside), then "host" before it.
    const QuestionFixture question(
        FromHex("00 01 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 0B 65 78 61 6D 70 6C 65 2E 63 "
                "6F 6D 00 00 0F 00 01"));
    // The text form would wrongly point at the one label; the labels share nothing.
    EXPECT_EQ(ToHex(*Encode(question, "mx.example.com")),
              ToHex(Concat({Label("mx"), Label("example"), Label("com"), FromHex("00")})));
}

}  // namespace
}  // namespace corvane
