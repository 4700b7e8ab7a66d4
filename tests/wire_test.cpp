/*
 * Pins down what happens at the edge of a fixed byte span: a read that does not fit yields zero
 * and leaves the reader failed, while a failed write can be undone by rolling back.
 */
#include <gtest/gtest.h>

#include "responder/wire.h"
#include "tests/support/hex.h"

namespace corvane {
namespace {

using testing::FromHex;

TEST(WireReader, ReadsBigEndianAndStopsAtTheEnd) {
    const auto data = FromHex("12 34 56 78 9A");
    wire::Reader reader(data);
    EXPECT_EQ(reader.u16(), 0x1234);
    EXPECT_EQ(reader.u16(), 0x5678);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.u16(), 0);  // one byte left: the read fails whole
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.u8(), 0);  // and stays failed
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(WireReader, HugeLengthDoesNotWrapAround) {
    const auto data = FromHex("01 02 03");
    wire::Reader reader(data);
    reader.skip(1);
    // Position 1 plus SIZE_MAX wraps to 0, so a check that adds the two would let this read
    // through.
    EXPECT_TRUE(reader.bytes(SIZE_MAX).empty());
    EXPECT_FALSE(reader.ok());
}

TEST(WireWriter, RefusesWhatDoesNotFitAndRollsBack) {
    std::array<std::uint8_t, 5> buffer{};
    wire::Writer writer(buffer);
    writer.u16(0xABCD);
    writer.u32(0x01020304);  // needs 4, 3 left
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writer.size(), 2u);
    // Keeps only AB and clears the failure; EF then becomes the second byte.
    writer.rollback(1);
    EXPECT_TRUE(writer.ok());
    writer.u8(0xEF);
    writer.patchU16(0, 0x1122);
    EXPECT_EQ(testing::Bytes(writer.written().begin(), writer.written().end()),
              FromHex("11 22"));
    // Needs bytes 1 and 2, but only 0 and 1 were written.
    writer.patchU16(1, 0);  // would reach past what was written
    EXPECT_FALSE(writer.ok());
}

}  // namespace
}  // namespace corvane
