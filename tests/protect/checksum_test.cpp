#include "engine/protect/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

// Pages are checked as they are copied out of the read buffer: the copy holds every byte and
// is checked as the copied bytes would be, on every length and alignment.
TEST(Checksum, CopyCheckedPageCopiesAndChecksLikeTheSeparateSteps) {
  std::vector<uint8_t> data(4200);
  std::mt19937 random(5);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t start : {0, 1, 3}) {
    for (size_t length : {0, 1, 3, 4, 7, 63, 64, 65, 67, 130, 4072, 4096 - 1}) {
      SCOPED_TRACE(testing::Message() << start << "+" << length);
      const uint8_t* source = data.data() + start;
      for (uint8_t type : {kChecksumXor, kChecksumCrc16, uint8_t{7}}) {
        const uint32_t sum = PageChecksum(source, length, type);
        uint32_t slow = 0;
        for (size_t i = 0; type == kChecksumXor && i + 4 <= length; i += 4) {
          uint32_t word;
          std::memcpy(&word, source + i, 4);
          slow ^= word;
        }
        if (type == kChecksumXor) EXPECT_EQ(sum, slow);
        std::vector<uint8_t> copy(length + 1, 0xAA);
        EXPECT_TRUE(CopyCheckedPage(copy.data(), source, length, type, sum));
        EXPECT_TRUE(std::equal(source, source + length, copy.begin()));
        EXPECT_EQ(copy[length], 0xAA);
        if (type != 7) EXPECT_FALSE(CopyCheckedPage(copy.data(), source, length, type, sum ^ 1));
      }
    }
  }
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
