#include "engine/protect/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace orv {
namespace {

TEST(Checksum, KnownAnswers) {
  const char* text = "123456789";
  EXPECT_EQ(Crc16Arc(text, 9), 0xBB3D);
  EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(Crc16Arc(text, 0), 0);
  EXPECT_EQ(Crc32(text, 0), 0u);
}

TEST(Checksum, PageChecksumTypes) {
  uint8_t page[10] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF};
  // Type 0 covers whole words only: the two trailing bytes do not count.
  EXPECT_EQ(PageChecksum(page, sizeof page, kChecksumXor), 3u);
  EXPECT_TRUE(CheckPageChecksum(page, sizeof page, kChecksumXor, 3u));
  page[9] = 0;
  EXPECT_TRUE(CheckPageChecksum(page, sizeof page, kChecksumXor, 3u));
  page[0] = 5;
  EXPECT_FALSE(CheckPageChecksum(page, sizeof page, kChecksumXor, 3u));

  EXPECT_EQ(PageChecksum("123456789", 9, kChecksumCrc16), 0xBB3Du);
  EXPECT_FALSE(CheckPageChecksum("123456780", 9, kChecksumCrc16, 0xBB3D));
  // Unknown types store 0 and accept anything.
  EXPECT_EQ(PageChecksum(page, sizeof page, 7), 0u);
  EXPECT_TRUE(CheckPageChecksum(page, sizeof page, 7, 0xDEADBEEF));
}

// The stored CRCs of records, BLOBs and the journal were written with zlib's crc32; the faster
// routine must give the same value on every length and alignment, also when continued.
TEST(Checksum, Crc32AgreesWithZlib) {
  std::vector<uint8_t> data((8u << 20) + 64);
  std::mt19937 random(23);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  struct Case {
    size_t start, length;
  };
  const Case cases[] = {{0, 0},        {0, 1},
                        {1, 1},        {3, 7},
                        {5, 15},       {1, 16},
                        {7, 63},       {0, 64},
                        {13, 4095},    {0, 65536},
                        {3, 65537},    {1, 1000003},
                        {0, 8u << 20}, {63, (8u << 20) + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
    const uint8_t* p = data.data() + c.start;
    const auto expected = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(c.length)));
    EXPECT_EQ(Crc32(p, c.length), expected);
    const size_t half = c.length / 3;
    EXPECT_EQ(Crc32(p + half, c.length - half, Crc32(p, half)), expected);
    EXPECT_EQ(Crc32(p, c.length, 0x12345678u),
              static_cast<uint32_t>(crc32(0x12345678u, p, static_cast<uInt>(c.length))));
  }
}

}  // namespace
}  // namespace orv
