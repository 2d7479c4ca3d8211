/*
 * Tests the hash classes and the checksum text built on them: RIPEMD-256 against fixed vectors,
 * CRC-32 with a little-endian 4-byte digest, piecewise and restarted feeding, and MIME64 text. A
 * hash is fed with Calc, finished with Done and read with DigestKey, while Init drops a partly fed
 * message. CountBufferCrc stores a CRC's text after a length byte in a fixed field. CheckBufferCrc
 * accepts that field only when the length and every character match.
 */
#include "engine/protect/hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace orv {
namespace {

// Lowercase hex, two digits per byte, high nibble first.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Each message hashed in one Calc must give the fixed 32-byte digest.
TEST(Hash, RipeMD256PublishedVectors) {
  struct Case {
    std::string_view message;
    const char* digest;
  };
  for (const Case& c :
       {Case{"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        Case{"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        Case{"message digest",
             "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"}}) {
    SCOPED_TRACE(c.message);
    THash_RipeMD256 hash;
    hash.Calc(c.message.data(), c.message.size());
    hash.Done();
    EXPECT_EQ(hash.DigestKeySize(), 32u);
    EXPECT_EQ(Hex(hash.DigestKey()), c.digest);
  }
}

TEST(Hash, PiecesAndRestartsGiveTheWholeMessageDigest) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  THash_RipeMD256 ripemd;
  THash_CRC32 crc;
  // Both hashes run through the THash base pointer, so one feeding pattern checks each of them.
  for (THash* hash : std::initializer_list<THash*>{&ripemd, &crc}) {
    hash->Calc(data.data(), data.size());
    hash->Done();
    const std::vector<uint8_t> whole(hash->DigestKey().begin(), hash->DigestKey().end());
    // A half-fed message dropped by Init, then the same bytes in uneven pieces.
    hash->Calc(data.data(), 10);
    hash->Init();
    // Piece sizes grow 1, 4, 13, 40, 121, 364, 1093. The pieces before the last cover 543 bytes,
    // so the last is cut to the 457 left.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
      hash->Calc(data.data() + at, std::min(step, data.size() - at));
    hash->Done();
    EXPECT_EQ(std::vector<uint8_t>(hash->DigestKey().begin(), hash->DigestKey().end()), whole);
  }
}

TEST(Hash, Crc32DigestIsLittleEndian) {
  THash_CRC32 hash;
  hash.Calc("123456789", 9);
  hash.Done();
  EXPECT_EQ(hash.DigestKeySize(), 4u);
  // The digest stores the CRC low byte first, so its hex reads in reverse byte order against the
  // numeric value.
  EXPECT_EQ(Hex(hash.DigestKey()), "2639f4cb");  // 0xCBF43926
}

TEST(Hash, Mime64Text) {
  const std::string hundred = [] {
    std::string s(100, '\0');
    for (int i = 0; i < 100; ++i) s[i] = static_cast<char>(i);
    return s;
  }();
  struct Case {
    std::string data;
    std::string text;
  };
  // Padding uses =, and the alphabet uses + and /; four zero bytes give six A's and two pad
  // characters.
  for (const Case& c : {Case{"", ""}, Case{std::string(4, '\0'), "AAAAAA=="}, Case{"f", "Zg=="},
                        Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"\xFB\xFF", "+/8="},
                        // No line breaks however long.
                        Case{hundred,
                             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMD"
                             "EyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFi"
                             "Yw=="}}) {
    EXPECT_EQ(TStringFormat_MIME64::ToStr(c.data.data(), c.data.size()), c.text);
  }
}

TEST(Hash, CalcBufferGivesDigestText) {
  // CalcBuffer hashes a buffer in one call and returns the digest as MIME64 text. BufferCrcText
  // with null and length 0 gives the text of an empty input's CRC.
  EXPECT_EQ(CalcBuffer<THash_CRC32>("123456789", 9), "Jjn0yw==");
  EXPECT_EQ(CalcBuffer<THash_RipeMD256>("abc", 3), "r71uIoudjLvO9cotA+bboQrAvH3L5GgOHkLS6XVFm2U=");
  EXPECT_EQ(BufferCrcText(nullptr, 0), "AAAAAA==");
  EXPECT_THROW(BufferCrcText(nullptr, 1), Exception);
  // The record and BLOB checksum text is the hash object's text, whatever bits the CRC has.
  std::string data;
  // Growing the data one byte at a time checks that the two routines agree at each of 300 lengths.
  for (int i = 0; i < 300; ++i) {
    data.push_back(static_cast<char>(i * 37 + (i >> 3)));
    ASSERT_EQ(BufferCrcText(data.data(), data.size()),
              CalcBuffer<THash_CRC32>(data.data(), data.size()))
        << i;
  }
  EXPECT_THROW(CalcBuffer<THash_CRC32>(nullptr, 1), Exception);
  EXPECT_THROW(CalcBuffer<THash_RipeMD256>(nullptr, 1), Exception);
}

using Field = std::array<uint8_t, kCrcFieldSize>;

// Builds the expected field: a length byte, up to kCrcTextMax characters, and zeros after them.
Field FieldOf(std::string_view text) {
  Field field{};
  field[0] = static_cast<uint8_t>(text.size());
  std::memcpy(field.data() + 1, text.data(), std::min(text.size(), kCrcTextMax));
  return field;
}

TEST(Hash, CountBufferCrcStoresTheTextAsShortString) {
  Field field;
  field.fill(0xEE);
  // Filling the field with 0xEE first shows that CountBufferCrc writes the whole field.
  CountBufferCrc(nullptr, 0, field);
  EXPECT_EQ(field, FieldOf("AAAAAA=="));  // unused characters cleared too
  CountBufferCrc("123456789", 9, field);
  EXPECT_EQ(field, FieldOf("Jjn0yw=="));
  EXPECT_TRUE(CheckBufferCrc("123456789", 9, field));
}

TEST(Hash, CheckBufferCrcAcceptsOnlyTheWholeText) {
  const char* data = "123456789";
  Field truncated = FieldOf("Jjn0");
  Field overlong = FieldOf("Jjn0yw==");
  overlong[0] = 13;
  Field garbage_length = FieldOf("Jjn0yw==");
  garbage_length[0] = 255;
  struct Case {
    const char* what;
    Field field;
    std::string_view data;
  };
  // Only the matching case may pass. A stored length of 13 runs past the 8 real characters and 255
  // runs past the field itself, and an empty stored text fails even for empty data.
  for (const Case& c :
       {Case{"matching", FieldOf("Jjn0yw=="), data},
        Case{"other data", FieldOf("Jjn0yw=="), "123456780"},
        Case{"empty stored text", FieldOf(""), data},
        Case{"empty stored text, empty data", FieldOf(""), ""},
        Case{"one character off", FieldOf("Jjn0yx=="), data},
        Case{"stored prefix", truncated, data}, Case{"length past the text", overlong, data},
        Case{"length past the field", garbage_length, data}}) {
    EXPECT_EQ(CheckBufferCrc(c.data.data(), c.data.size(), c.field),
              c.what == std::string("matching"))
        << c.what;
  }
}

}  // namespace
}  // namespace orv
