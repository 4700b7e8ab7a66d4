#include <gtest/gtest.h>

#include "responder/reply.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/memory_zones.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::MakeQuery;
using testing::MemoryZones;
using testing::ToHex;

using testing::Reply;

MemoryZones ZoneWithExchanger(const std::string& name, const std::string& preference) {
    return MemoryZones({{"example.com",
                         {{1, "ns1.example.com", "192.0.2.1"},
                          {15, name, "192.0.2.25", preference}}}});
}

TEST(MailExchangerReply, WorkedExampleWithTheDefaultExchanger) {
    MemoryZones zones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"}}}});
    const auto query = FromHex(
        "1F 2E 01 00 00 01 00 00 00 00 00 00 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 00 0F 00 01");
    EXPECT_EQ(ToHex(Reply(query, zones)),
              ToHex(FromHex("1F 2E | 85 00 | 00 01 | 00 01 | 00 00 | 00 00 | 07 65 78 61 6D 70 6C "
                            "65 03 63 6F 6D | 00 | 00 0F | 00 01 | C0 0C | 00 0F | 00 01 | 00 01 "
                            "51 81 | 00 08 | 00 32 | 03 6D 78 31 C0 0C")));
}

// The answer record after the question of a query for `name`.
Bytes AnswerData(const Bytes& reply, const std::string& name) {
    const std::size_t questionEnd = 12 + name.size() + 2 + 4;
    return Bytes(reply.begin() + static_cast<std::ptrdiff_t>(questionEnd), reply.end());
}

struct ExchangerCase {
    std::string storedName;
    std::string storedPreference;
    std::string questionName;
    Bytes answer;  // from the answer's name on
};

class MailExchangerAnswers : public ::testing::TestWithParam<ExchangerCase> {};

TEST_P(MailExchangerAnswers, AnswerTheZonesFirstExchanger) {
    const auto& c = GetParam();
    auto zones = ZoneWithExchanger(c.storedName, c.storedPreference);
    const auto reply = Reply(MakeQuery(7, c.questionName, 15), zones);
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(ToHex(Bytes(reply.begin() + 2, reply.begin() + 12)),
              "85 00 00 01 00 01 00 00 00 00");
    EXPECT_EQ(ToHex(AnswerData(reply, c.questionName)), ToHex(c.answer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailExchangerAnswers,
    ::testing::Values(
        // Name and preference come back trimmed; the exchanger compresses against the question.
        ExchangerCase{"  mail.example.com   ", " 10 ", "host.example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 09 00 0A 04 6D 61 69 6C C0 11")},
        // A fraction is rounded down; the full 16 bits are written.
        ExchangerCase{"mail.example.com", "10.9", "example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 09 00 0A 04 6D 61 69 6C C0 0C")},
        ExchangerCase{"mail.example.com", "300", "example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 09 01 2C 04 6D 61 69 6C C0 0C")},
        ExchangerCase{"mail.example.com", "65535", "example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 09 FF FF 04 6D 61 69 6C C0 0C")},
        // Minus zero rounds down to 0; -0.5 to -1, which is refused below.
        ExchangerCase{"mail.example.com", "-0.0", "example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 09 00 00 04 6D 61 69 6C C0 0C")},
        // An exchanger equal to the question is the pointer alone.
        ExchangerCase{"example.com", "5", "example.com",
                      FromHex("C0 0C 00 0F 00 01 00 01 51 81 00 04 00 05 C0 0C")}));

TEST(MailExchangerReply, BadStoredValuesGetServerFailure) {
    const auto query = MakeQuery(9, "example.com", 15);
    // SERVFAIL in the refusal form: question echoed, AA and RA clear, RD copied.
    const auto servfail = ToHex(FromHex("00 09 81 02 00 01 00 00 00 00 00 00 07 65 78 61 6D 70 6C "
                                        "65 03 63 6F 6D 00 00 0F 00 01"));
    for (const auto& [name, preference] :
         std::vector<std::pair<std::string, std::string>>{{"mail.example.com", "abc"},
                                                          {"mail.example.com", "65536"},
                                                          {"mail.example.com", "-1"},
                                                          {"mail.example.com", "-0.5"},
                                                          {"mail.example.com", ""},
                                                          {"mail..example.com", "10"},
                                                          {"   ", "10"},
                                                          {std::string(64, 'm') + ".com", "10"}}) {
        auto zones = ZoneWithExchanger(name, preference);
        EXPECT_EQ(ToHex(Reply(query, zones)), servfail) << name << " / " << preference;
    }
    MemoryZones unreadable({{"example.com", {}, true}});
    EXPECT_EQ(ToHex(Reply(query, unreadable)), servfail);
}

TEST(MailExchangerReply, TheExchangersAddressAnswersAddressQueries) {
    auto zones = ZoneWithExchanger("mail.example.com", "10");
    const auto reply = Reply(MakeQuery(3, "mail.example.com", 1), zones);
    EXPECT_EQ(ToHex(Bytes(reply.end() - 4, reply.end())), "C0 00 02 19");
}

TEST(MailExchangerReply, QtypeMustBeFifteenOnAllSixteenBits) {
    auto zones = ZoneWithExchanger("mail.example.com", "10");
    const auto reply = Reply(MakeQuery(3, "example.com", 0x010F), zones);
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(reply[7], 0) << "no answer for QTYPE 271";
}

TEST(MailExchangerEndToEnd, DigDecodesTheCompressedExchanger) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        store::ZoneDatabase db(file);
        db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        const auto other = db.AddZone("example.net", "ns1.example.net", "192.0.2.2");
        db.AddRecord(other, {15, "mail.example.net", "192.0.2.25", "20"});
        db.AddRecord(other, {15, "backup.example.net", "192.0.2.26", "30"});
    }
    testing::Daemon daemon(file);
    const auto port = std::to_string(daemon.port());
    auto digMx = [&](const std::string& name) {
        return testing::RunCommand({"dig", "@127.0.0.1", "-p", port, "+short", "+tries=3",
                                    "+time=5", "MX", name})
            .out;
    };
    EXPECT_EQ(digMx("host.example.com"), "50 mx1.example.com.\n");
    EXPECT_EQ(digMx("deep.host.example.net"), "20 mail.example.net.\n");
    EXPECT_EQ(digMx("EXAMPLE.COM"), "50 mx1.EXAMPLE.COM.\n");
}

}  // namespace
}  // namespace corvane
