#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/protect/checksum.h"
#include "engine/protect/ppmd_error.h"
#include "engine/protect/ppmd_range_coder.h"
#include "engine/protect/ppmd_stream.h"
#include "tests/protect/compression_samples.h"

namespace orv::ppmd {
namespace {

using orv::testing::Bytes;

// Every (start, size, total) the model can hand the coder, including the tiny sizes with large
// totals that drive the range below 2^15 and make the coder cut it.
TEST(PpmdRangeCoder, DecodesWhatWasEncoded) {
  struct Op {
    uint32_t start, size, total;
    bool shift;
  };
  std::mt19937 rng(3);
  std::vector<Op> ops;
  for (int i = 0; i < 20000; ++i) {
    if (i % 5 == 0) {
      uint32_t p = 1 + rng() % ((1u << 14) - 1);
      bool hit = rng() % 2;
      ops.push_back({hit ? 0 : p, hit ? p : (1u << 14) - p, 1u << 14, true});
      continue;
    }
    uint32_t total = i % 3 == 0 ? kRangeBottom : 1 + rng() % kRangeBottom;
    uint32_t start = rng() % total;
    uint32_t size = i % 7 == 0 ? 1 : 1 + rng() % (total - start);
    ops.push_back({start, size, total, false});
  }
  Bytes out;
  RangeEncoder enc(out);
  for (const Op& op : ops) {
    if (op.shift)
      enc.EncodeShift(op.start, op.size, 14);
    else
      enc.Encode(op.start, op.size, op.total);
  }
  enc.Flush();

  RangeDecoder dec(out.data(), out.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    uint32_t count = op.shift ? dec.GetThresholdShift(14) : dec.GetThreshold(op.total);
    ASSERT_GE(count, op.start) << i;
    ASSERT_LT(count, op.start + op.size) << i;
    dec.Decode(op.start, op.size);
  }
  EXPECT_TRUE(dec.AtEnd());
}

TEST(PpmdRangeCoder, ReadingPastTheStreamThrows) {
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_THROW(RangeDecoder(three, 3), PpmdError);
}

// A model memory this small runs out several times per block on the mixed and random data:
// the held-back units are released, larger free blocks are split, and the model restarts, on
// both sides alike. Where and how it restarts decides every later byte, so the streams are pinned
// by size and CRC-32; each was checked once against the published variant G decoder.
TEST(PpmdStream, SmallModelMemoryRestartsLikeThePublishedCoder) {
  std::mt19937 rng(9);
  const Bytes text = orv::testing::SampleText(160000);
  Bytes mixed;
  for (size_t i = 0; i < 160000; ++i)
    mixed.push_back(i % 4000 < 2000 ? text[i] : static_cast<uint8_t>(rng() % 48));
  const Bytes random = orv::testing::RandomBytes(60000);

  struct Case {
    const char* what;
    const Bytes* data;
    unsigned order;
    size_t size;
    uint32_t crc;
    bool restarts;
  };
  const Case cases[] = {
      {"text", &text, 2, 20108, 0x6DE56DB8, false},
      {"text", &text, 5, 3277, 0x6F073271, false},
      {"text", &text, 16, 2552, 0xB6BF4DA0, false},
      {"mixed", &mixed, 2, 68597, 0xF8D14F76, false},
      {"mixed", &mixed, 5, 61291, 0x2FBC3424, true},
      {"mixed", &mixed, 16, 62091, 0x6658BA1C, true},
      {"random", &random, 2, 61199, 0x889246D9, true},
      {"random", &random, 5, 61178, 0x398227B5, true},
      {"random", &random, 16, 61179, 0x9A1A9D09, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", order " << c.order);
    Bytes small;
    EncodeRecords(c.data->data(), c.data->size(), {c.order, 1, 1 << 20}, small);
    EXPECT_EQ(small.size(), c.size);
    EXPECT_EQ(Crc32(small.data(), small.size()), c.crc);
    Bytes out;
    DecodeRecords(small.data(), small.size(), c.data->size(), out);
    ASSERT_TRUE(out == *c.data);

    // Only a restart makes the 1 MiB model code differently from a large one.
    Bytes large;
    EncodeRecords(c.data->data(), c.data->size(), {c.order, 8, 1 << 20}, large);
    EXPECT_EQ(!std::equal(small.begin() + 8, small.end(), large.begin() + 8, large.end()),
              c.restarts);
  }
}

TEST(PpmdStream, HeaderWordPacksMemoryAndOrder) {
  EXPECT_EQ(StreamHeaderWord(20, 5), 0x6134u);
  EXPECT_EQ(StreamHeaderWord(50, 16), 0x631Fu);
  EXPECT_EQ(StreamHeaderWord(1, 2), 0x6001u);
}

}  // namespace
}  // namespace orv::ppmd
