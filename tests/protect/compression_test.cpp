/*
 * Tests the buffer compression routines at each level. clFastest writes a zlib stream, while
 * clDefault and clMax cut the input into blocks of 819200 and 1638400 bytes. Each PPMd block is
 * written as a record: a little-endian length, then that many bytes starting with a header word.
 * Round trips check this framing for text, random and zero inputs around block edges. Stored
 * reference records must decode and be rebuilt byte for byte. Damaged, cut, relabelled or
 * undersized input must give false with an empty output, and decoded output must never pass the
 * declared size.
 */
#include "engine/protect/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/protect/checksum.h"
#include "platform/exception.h"
#include "tests/protect/compression_samples.h"

namespace orv {
namespace {

using testing::Bytes;
using testing::RandomBytes;
using testing::SampleText;

// clDefault starts a new record every kBlock2 input bytes and clMax every kBlock3. So kBlock2 + 1
// bytes give two records at clDefault but only one at clMax.
constexpr size_t kBlock2 = 819200;
constexpr size_t kBlock3 = 1638400;

// Reads four bytes at `at` as a little-endian value; the caller keeps at + 4 within the vector.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

// Writes v little-endian over four bytes that already exist; the vector does not grow.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Records a test failure when mvCompressBuffer returns false, but still returns whatever output it
// left.
Bytes Compress(const Bytes& data, TCompressionLevel level) {
  Bytes out;
  EXPECT_TRUE(mvCompressBuffer(data.data(), data.size(), out, level));
  return out;
}

// expected is the declared uncompressed size, which the decoder uses to bound its output.
bool Decompress(const Bytes& packed, TCompressionLevel level, size_t expected, Bytes& out) {
  return mvDecompressBuffer(packed.data(), packed.size(), out, level, expected);
}

// One PPMd record as Records finds it: where its length field sits, that length, and the header
// word that follows.
struct Record {
  size_t offset;  // of BlockLength
  uint32_t length;
  uint32_t header;
};

// Walks the PPMd records: BlockLength, then BlockLength bytes starting with the header word.
std::vector<Record> Records(const Bytes& packed) {
  std::vector<Record> records;
  // Each record needs at least 8 bytes, its length and header word. The length counts the header
  // word and coded bytes but not itself, so a record with length 16 takes 20 bytes and the next
  // one starts at pos + 20.
  for (size_t pos = 0; pos < packed.size();) {
    EXPECT_GE(packed.size() - pos, 8u);
    if (packed.size() - pos < 8) break;
    Record r{pos, Le32(packed, pos), Le32(packed, pos + 4)};
    // A length that runs past the buffer is reported but still stepped over, which ends the loop.
    EXPECT_LE(size_t{r.length}, packed.size() - pos - 4);
    records.push_back(r);
    pos += 4 + size_t{r.length};
  }
  return records;
}

// Copies n bytes starting at `from`; the caller keeps from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

enum class Kind { kText, kRandom, kZeros };

// kZeros leaves the switch and falls through to the zero-filled return.
Bytes Make(Kind kind, size_t n) {
  switch (kind) {
    case Kind::kText:
      return SampleText(n);
    case Kind::kRandom:
      return RandomBytes(n);
    case Kind::kZeros:
      break;
  }
  return Bytes(n, 0);
}

struct RoundTripCase {
  TCompressionLevel level;
  Kind kind;
  size_t size;
};

class CompressionRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CompressionRoundTrip, DecodesToTheInputWithTheLevelsFraming) {
  const RoundTripCase& c = GetParam();
  const Bytes data = Make(c.kind, c.size);
  const Bytes packed = Compress(data, c.level);
  Bytes out;
  ASSERT_TRUE(Decompress(packed, c.level, data.size(), out));
  ASSERT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);

  // clFastest output must open with the fixed two-byte zlib header and has no records to walk.
  if (c.level == clFastest) {
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x01);
    return;
  }
  // A PPMd level writes one record per block started, ceil(size / block). For example, kBlock2 + 1
  // bytes at clDefault give (819201 + 819199) / 819200 = 2, and every record must carry the
  // level's header word.
  const size_t block = c.level == clDefault ? kBlock2 : kBlock3;
  const uint32_t header = c.level == clDefault ? 0x6134 : 0x631F;
  const auto records = Records(packed);
  EXPECT_EQ(records.size(), (data.size() + block - 1) / block);
  for (const Record& r : records) EXPECT_EQ(r.header, header);
}

// For each level and kind, sizes run from 1 byte through 100000 to exactly one block and one byte
// past it.
INSTANTIATE_TEST_SUITE_P(
    AllLevels, CompressionRoundTrip,
    ::testing::Values(
        RoundTripCase{clFastest, Kind::kText, 1}, RoundTripCase{clFastest, Kind::kText, 100000},
        RoundTripCase{clFastest, Kind::kRandom, 100000},
        RoundTripCase{clFastest, Kind::kZeros, 100000},
        RoundTripCase{clFastest, Kind::kRandom, kBlock2},
        RoundTripCase{clFastest, Kind::kText, kBlock2 + 1},
        RoundTripCase{clDefault, Kind::kText, 1}, RoundTripCase{clDefault, Kind::kText, 100000},
        RoundTripCase{clDefault, Kind::kRandom, 100000},
        RoundTripCase{clDefault, Kind::kZeros, 100000},
        RoundTripCase{clDefault, Kind::kText, kBlock2},
        RoundTripCase{clDefault, Kind::kZeros, kBlock2 + 1}, RoundTripCase{clMax, Kind::kRandom, 1},
        RoundTripCase{clMax, Kind::kText, 100000}, RoundTripCase{clMax, Kind::kRandom, 100000},
        RoundTripCase{clMax, Kind::kZeros, 100000}, RoundTripCase{clMax, Kind::kZeros, kBlock2},
        RoundTripCase{clMax, Kind::kText, kBlock2 + 1}, RoundTripCase{clMax, Kind::kText, kBlock3},
        RoundTripCase{clMax, Kind::kZeros, kBlock3 + 1}));

// Records the published variant G coder wrote (tests/data/ppmd-g); the inputs are known by
// size and CRC-32.
struct PublishedCase {
  // File name under ppmd-g, without the .level suffix that the test adds.
  const char* name;
  size_t size;
  uint32_t crc;
};

// Lets gtest print a case by its file name instead of its raw bytes.
void PrintTo(const PublishedCase& c, std::ostream* os) {
  *os << c.name;
}

class PublishedVariantG : public ::testing::TestWithParam<PublishedCase> {};

// Reads the whole file as bytes; a missing file gives an empty vector, which the test reports.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each level has its own reference file, named by the level's integer value. It must decode to an
// input of the known size and CRC, and compressing that input must rebuild the file exactly.
TEST_P(PublishedVariantG, RecordsDecodeToTheInputAndAreWrittenByteForByte) {
  const PublishedCase& c = GetParam();
  for (TCompressionLevel level : {clDefault, clMax}) {
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/ppmd-g/" + c.name + ".level" +
                             std::to_string(static_cast<int>(level));
    SCOPED_TRACE(path);
    const Bytes reference = ReadFile(path);
    ASSERT_FALSE(reference.empty()) << "reference record missing";

    Bytes input;
    ASSERT_TRUE(Decompress(reference, level, c.size, input));
    ASSERT_EQ(input.size(), c.size);
    EXPECT_EQ(Crc32(input.data(), input.size()), c.crc);

    const Bytes packed = Compress(input, level);
    ASSERT_EQ(packed.size(), reference.size());
    EXPECT_TRUE(packed == reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, PublishedVariantG,
                         ::testing::Values(PublishedCase{"one.bin", 1, 0xD3D99E8B},
                                           PublishedCase{"text.txt", 60000, 0x19128A3E},
                                           PublishedCase{"cyr1251.txt", 50000, 0x241E8EB0},
                                           PublishedCase{"random.bin", 100000, 0x01E7A7A3},
                                           PublishedCase{"jpeglike.jpg", 150000, 0xD489AD0F},
                                           PublishedCase{"s819201.bin", 819201, 0xD9C29191}),
                         [](const auto& info) {
                           // Dots become underscores because gtest parameter names may hold only
                           // letters, digits and underscores.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// The clFastest output must decode with zlib's own uncompress, so it is a plain zlib stream with
// no framing of its own.
TEST(Compression, FastestIsAStandardZlibStream) {
  const Bytes data = SampleText(5000);
  const Bytes packed = Compress(data, clFastest);
  Bytes plain(data.size());
  uLongf plain_size = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plain_size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(plain_size, data.size());
  EXPECT_TRUE(plain == data);
}

// One input byte gives one record: a length, then the level's header word, all in under 24 bytes.
TEST(Compression, OneByteAtDefaultIsOneRecord) {
  const Bytes packed = Compress({'A'}, clDefault);
  ASSERT_GE(packed.size(), 12u);  // length, header word, at least the coder's 4 flush bytes
  // The low length byte must equal the total size minus the 4-byte length field; since the record
  // is under 24 bytes, the upper three bytes are zero.
  const auto n = static_cast<uint8_t>(packed.size() - 4);
  EXPECT_TRUE(Slice(packed, 0, 8) == (Bytes{n, 0, 0, 0, 0x34, 0x61, 0, 0}));
  EXPECT_LT(packed.size(), 24u);

  const Bytes max = Compress({'A'}, clMax);
  const auto m = static_cast<uint8_t>(max.size() - 4);
  EXPECT_TRUE(Slice(max, 0, 8) == (Bytes{m, 0, 0, 0, 0x1F, 0x63, 0, 0}));
}

// Each block is coded by a fresh model: the last record of a long input is byte for byte the
// record of its tail compressed alone, and a call leaves nothing behind for the next one.
TEST(Compression, EveryBlockStartsAFreshModel) {
  struct Case {
    TCompressionLevel level;
    size_t block;
  };
  // One block plus one byte gives two records. The second must equal the last byte compressed
  // alone, and compressing again must give the same bytes, so no model state carries over.
  for (const Case& c : {Case{clDefault, kBlock2}, Case{clMax, kBlock3}}) {
    SCOPED_TRACE(c.level);
    const Bytes data = SampleText(c.block + 1);
    const Bytes packed = Compress(data, c.level);
    const auto records = Records(packed);
    ASSERT_EQ(records.size(), 2u);
    const Bytes tail = Compress(Slice(data, c.block, 1), c.level);
    EXPECT_TRUE(Slice(packed, records[1].offset, packed.size() - records[1].offset) == tail);
    EXPECT_TRUE(Compress(data, c.level) == packed);
  }
}

// Decoding under the other PPMd level still works, since order and memory come from each record's
// header word and not from the level argument.
TEST(Compression, DecoderTakesOrderAndMemoryFromTheHeader) {
  const Bytes data = SampleText(20000);
  Bytes out;
  ASSERT_TRUE(Decompress(Compress(data, clMax), clDefault, data.size(), out));
  EXPECT_TRUE(out == data);
  ASSERT_TRUE(Decompress(Compress(data, clDefault), clMax, data.size(), out));
  EXPECT_TRUE(out == data);
}

TEST(Compression, RefusesStreamHeadersOfOtherVariantsAndSizes) {
  const Bytes data = SampleText(3000);
  const Bytes good = Compress(data, clDefault);
  const uint32_t refused[] = {
      0x7134,   // variant H
      0x5134,   // variant F
      0x16134,  // bits above the variant
      0x6130,   // order 1
      0x6324,   // 51 MiB, more than any level uses
  };
  // Only the first record's header word is replaced. The output starts non-empty to show that a
  // refusal clears it.
  for (uint32_t header : refused) {
    SCOPED_TRACE(header);
    Bytes bad = good;
    PutLe32(bad, 4, header);
    Bytes out{1, 2, 3};
    EXPECT_FALSE(Decompress(bad, clDefault, data.size(), out));
    EXPECT_TRUE(out.empty());
  }
}

// For every level, a declared size below the true size fails and clears the output, while a larger
// one succeeds with the true length.
TEST(Compression, DeclaredSizeBoundsTheOutput) {
  const Bytes data = SampleText(10000);
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    SCOPED_TRACE(level);
    const Bytes packed = Compress(data, level);
    Bytes out;
    EXPECT_FALSE(Decompress(packed, level, 0, out));
    EXPECT_FALSE(Decompress(packed, level, data.size() - 1, out));
    EXPECT_TRUE(out.empty());
    // A larger stored size is no error here; the caller sees the shorter output.
    ASSERT_TRUE(Decompress(packed, level, data.size() + 100, out));
    EXPECT_TRUE(out == data);
  }
}

// clNone, and a value past the known levels, have no coder, so both compressing and decompressing
// return false.
TEST(Compression, LevelsWithoutACoderAndEmptyInput) {
  const Bytes data = SampleText(100);
  Bytes out;
  EXPECT_FALSE(mvCompressBuffer(data.data(), data.size(), out, clNone));
  EXPECT_FALSE(mvCompressBuffer(data.data(), data.size(), out, static_cast<TCompressionLevel>(4)));
  const Bytes packed = Compress(data, clFastest);
  EXPECT_FALSE(Decompress(packed, clNone, data.size(), out));
  EXPECT_FALSE(Decompress(packed, static_cast<TCompressionLevel>(4), data.size(), out));

  // Zlib codes an empty input as a stream, which then decodes to nothing: a failure.
  const uint8_t none = 0;
  ASSERT_TRUE(mvCompressBuffer(&none, 0, out, clFastest));
  Bytes empty_stream = out;
  EXPECT_FALSE(Decompress(empty_stream, clFastest, 1, out));
  // The PPMd levels write no record for it: an empty result, so false.
  EXPECT_FALSE(mvCompressBuffer(&none, 0, out, clDefault));
  EXPECT_FALSE(mvCompressBuffer(&none, 0, out, clMax));
  // Zero input bytes also fail to decode at a PPMd level.
  EXPECT_FALSE(mvDecompressBuffer(&none, 0, out, clDefault, 10));
}

// A null input with a nonzero length makes compression raise Exception with this message, while
// decompression just returns false.
TEST(Compression, NullInputToCompressRaises) {
  Bytes out;
  try {
    mvCompressBuffer(nullptr, 10, out, clFastest);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "mvCompressBuffer - inBuf = nil");
  }
  EXPECT_FALSE(mvDecompressBuffer(nullptr, 10, out, clFastest, 10));
}

// Single-record streams cut anywhere are refused (PPMd streams must be read to their last byte,
// zlib streams end with a checksum).
TEST(Compression, TruncatedStreamsAreRefused) {
  const Bytes data = SampleText(2000);
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    SCOPED_TRACE(level);
    const Bytes packed = Compress(data, level);
    // Every prefix shorter than the whole stream, the empty one included, must be refused.
    for (size_t n = 0; n < packed.size(); ++n) {
      Bytes out;
      ASSERT_FALSE(Decompress(Slice(packed, 0, n), level, data.size(), out)) << "cut at " << n;
    }
  }
}

// Two clDefault streams set end to end decode as one two-record stream. Then the first record's
// length, or the bytes after the records, are damaged in ways that must each fail and clear the
// output.
TEST(Compression, DamagedRecordFramingIsRefused) {
  const Bytes a = SampleText(3000, 1);
  const Bytes b = SampleText(3000, 2);
  const Bytes pa = Compress(a, clDefault);
  const Bytes pb = Compress(b, clDefault);
  Bytes two = pa;
  two.insert(two.end(), pb.begin(), pb.end());

  Bytes out;
  ASSERT_TRUE(Decompress(two, clDefault, a.size() + b.size(), out));
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_TRUE(out == ab);

  // Cut at the record boundary: a valid shorter value, which the caller's size check refuses.
  ASSERT_TRUE(Decompress(pa, clDefault, a.size() + b.size(), out));
  EXPECT_EQ(out.size(), a.size());

  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  auto with_length = [&](const char* what, uint32_t length) {
    Bytes bad = two;
    PutLe32(bad, 0, length);
    cases.push_back({what, bad});
  };
  with_length("length below the header word", 3);
  with_length("length of the header word only", 4);
  // pa.size() - 4 is the right length, so these are one below and one above it.
  with_length("length one short", static_cast<uint32_t>(pa.size() - 5));
  with_length("length one long", static_cast<uint32_t>(pa.size() - 3));
  // A length reaching past the input, and the largest value the field can hold, must both be
  // refused.
  with_length("length past the input", static_cast<uint32_t>(two.size()));
  with_length("length of 4 GiB", 0xFFFFFFFFu);
  Bytes partial = two;
  // Six trailing bytes give a length of 5 and part of a header word, with nothing after them.
  partial.insert(partial.end(), {5, 0, 0, 0, 0x34, 0x61});
  cases.push_back({"a partial record after the last", partial});
  Bytes junk_inside = pa;  // the record claims one byte more than its coder wrote
  junk_inside.push_back(0);
  PutLe32(junk_inside, 0, static_cast<uint32_t>(pa.size() - 3));
  cases.push_back({"a byte after the end marker inside the record", junk_inside});
  Bytes zero_record = pa;
  // A record of length 4 holds only the header word and no coded bytes.
  zero_record.insert(zero_record.end(), {4, 0, 0, 0, 0x34, 0x61, 0, 0});
  cases.push_back({"a record with no coded data", zero_record});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Decompress(c.bytes, clDefault, a.size() + b.size(), out));
    EXPECT_TRUE(out.empty());
  }
}

// Hostile bytes end in false or in some output, but never past the declared size; the
// sanitizers watch for anything worse. (Each PPMd call sets up its model memory, which is slow
// under the sanitizers, so the PPMd levels get fewer rounds; the fuzz target does the rest.)
TEST(Compression, CorruptedStreamsNeverOverrunTheDeclaredSize) {
  const Bytes data = SampleText(1500);
  std::mt19937 rng(7);
  struct Case {
    TCompressionLevel level;
    int rounds;
  };
  // clFastest gets 400 rounds and the PPMd levels 30. Each round XORs 1 to 4 randomly chosen bytes
  // with a nonzero value.
  for (const Case& c : {Case{clFastest, 400}, Case{clDefault, 30}, Case{clMax, 30}}) {
    SCOPED_TRACE(c.level);
    const Bytes packed = Compress(data, c.level);
    int refused = 0;
    for (int round = 0; round < c.rounds; ++round) {
      Bytes bad = packed;
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips; ++i)
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      Bytes out;
      if (!Decompress(bad, c.level, data.size(), out)) {
        EXPECT_TRUE(out.empty());
        ++refused;
      } else {
        EXPECT_LE(out.size(), data.size());
      }
    }
    // Damage is caught by the zlib checksum, or by a PPMd stream not ending on its last byte.
    EXPECT_GE(refused, c.rounds * 9 / 10);
  }
}

}  // namespace
}  // namespace orv
