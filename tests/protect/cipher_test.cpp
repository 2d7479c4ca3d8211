/*
 * Tests the Rijndael cipher class and the buffer helpers built on it. It checks single blocks
 * against fixed vectors, the padding of raw keys, and the buffer mode against a reference written
 * here over Crypto++'s RIPEMD-256 and Rijndael. String keys are hashed into a 32-byte key, and
 * each 16-byte block is chained through a feedback value. Other tests check that a cipher object
 * keeps its chaining until Done(), and that the free functions act as a fresh cipher on every
 * call. They also check that batched buffers match single ones and that unkeyed or null use
 * throws.
 */
#include "engine/protect/cipher.h"

#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into one byte; a lone trailing digit is skipped because the loop
// needs i + 1 < size.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Gives repeatable test bytes where byte i is start + 7 * i modulo 256, e.g. start 1 gives 1, 8,
// 15, ...; since 7 is odd, any 256 bytes in a row are all different.
Bytes Sequence(size_t n, uint8_t start = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * 7);
  return out;
}

// Takes data by value so the caller's bytes stay unchanged, and enciphers the copy in place under
// the string key.
Bytes Encode(std::string_view key, Bytes data) {
  EncipherBuffer(key, data.data(), data.size());
  return data;
}

// The buffer mode written out from its definition over Crypto++'s own primitives, to hold the
// cipher's keying, IV and chaining to the stored format.
Bytes ReferenceEncode(std::string_view key, Bytes data) {
  // Hashes the whole key string, of any length, into 32 bytes, so every string key becomes an
  // AES-256 key.
  uint8_t k[32];
  CryptoPP::RIPEMD256().CalculateDigest(k, reinterpret_cast<const uint8_t*>(key.data()),
                                        key.size());
  CryptoPP::Rijndael::Encryption aes(k, sizeof k);
  // The first feedback value f is the encryption of sixteen 0xFF bytes, so it depends only on the
  // key.
  uint8_t f[16], block[16];
  std::memset(block, 0xFF, 16);
  aes.ProcessBlock(block, f);
  size_t i = 0;
  // For each whole block: XOR it with f, encrypt it, store it, then XOR the ciphertext into f.
  // With two zero blocks, the first encrypts f0 to c1 and the second encrypts f0 ^ c1, so it
  // differs.
  for (; i + 16 <= data.size(); i += 16) {
    for (int j = 0; j < 16; ++j) block[j] = data[i + j] ^ f[j];
    aes.ProcessBlock(block);
    for (int j = 0; j < 16; ++j) {
      data[i + j] = block[j];
      f[j] ^= block[j];
    }
  }
  // A tail shorter than 16 bytes is XORed with the encryption of the current f, so the output
  // keeps the input's length and each tail byte affects only itself.
  if (i < data.size()) {
    aes.ProcessBlock(f, block);
    for (size_t j = 0; i + j < data.size(); ++j) data[i + j] ^= block[j];
  }
  return data;
}

// Keys of 16, 24 and 32 bytes holding 0, 1, 2, ... must encrypt one fixed plaintext to the fixed
// ciphertext for that size, and DecodeBlock must bring the plaintext back.
TEST(Cipher, BlockFunctionMatchesFips197) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  struct Case {
    size_t key_size;
    const char* cipher;
  };
  for (const Case& c :
       {Case{16, "69c4e0d86a7b0430d8cdb78070b4c55a"}, Case{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        Case{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
    SCOPED_TRACE(c.key_size);
    Bytes key(c.key_size);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    TCipher_Rijndael cipher;
    cipher.InitKey(key.data(), key.size());
    Bytes out(16), back(16);
    cipher.EncodeBlock(plain.data(), out.data());
    EXPECT_EQ(out, FromHex(c.cipher));
    cipher.DecodeBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
}

// A raw key is zero-padded up to the next of 16, 24 or 32 bytes, or cut to 32. For example, 17
// bytes act as those 17 plus 7 zeros, and 40 bytes act as the first 32.
TEST(Cipher, RawKeysArePaddedToTheNextSizeOrCut) {
  const Bytes key = Sequence(40, 1);
  struct Case {
    size_t given;
    size_t equivalent;  // the same key zero-padded (or cut) to this many bytes
  };
  for (const Case& c :
       {Case{5, 16}, Case{16, 16}, Case{17, 24}, Case{24, 24}, Case{25, 32}, Case{40, 32}}) {
    SCOPED_TRACE(c.given);
    Bytes padded(c.equivalent, 0);
    std::memcpy(padded.data(), key.data(), std::min(c.given, c.equivalent));
    TCipher_Rijndael a, b;
    a.InitKey(key.data(), c.given);
    b.InitKey(padded.data(), padded.size());
    uint8_t block[16] = {}, out_a[16], out_b[16];
    a.EncodeBlock(block, out_a);
    b.EncodeBlock(block, out_b);
    EXPECT_EQ(0, std::memcmp(out_a, out_b, 16));
  }
}

// Lengths fall below, at and past one block, plus one page-sized length. The 33-byte key ends in a
// zero byte, so its length must come from the string view and not from a terminator.
TEST(Cipher, BufferModeMatchesItsDefinition) {
  const std::string page_key = std::string(32, '\x7F') + '\0';
  for (std::string_view key : {std::string_view("secret"), std::string_view(page_key)}) {
    for (size_t length : {1, 15, 16, 17, 32, 100, 4064}) {
      SCOPED_TRACE(::testing::Message() << key.size() << "-byte key, " << length << " bytes");
      const Bytes plain = Sequence(length);
      Bytes coded = Encode(key, plain);
      EXPECT_EQ(coded, ReferenceEncode(key, plain));
      DecipherBuffer(key, coded.data(), coded.size());
      EXPECT_EQ(coded, plain);
    }
  }
}

// EncodeBuffer into a separate destination must equal the in-place result; 4064 + 9 bytes end in a
// partial block. A second object decodes because a used cipher keeps its chaining state.
TEST(Cipher, SeparateDestinationLeavesSourceAndMatchesInPlace) {
  const Bytes plain = Sequence(4064 + 9);
  TCipher_Rijndael encoder("k");
  Bytes coded(plain.size());
  encoder.EncodeBuffer(plain.data(), coded.data(), plain.size());
  EXPECT_EQ(coded, Encode("k", plain));
  TCipher_Rijndael decoder("k");
  Bytes back(plain.size());
  decoder.DecodeBuffer(coded.data(), back.data(), coded.size());
  EXPECT_EQ(back, plain);
  // The decoder must leave its source, coded, as it was.
  EXPECT_EQ(coded, Encode("k", plain));
}

// A fresh cipher always starts from the same feedback, so equal 16-byte inputs match each time.
// The second of two equal blocks in one buffer differs because f has taken in the first
// ciphertext.
TEST(Cipher, EqualBlocksChainButFreshCiphersRepeat) {
  const Bytes zero16(16, 0);
  EXPECT_EQ(Encode("key", zero16), Encode("key", zero16));
  Bytes two = Encode("key", Bytes(32, 0));
  EXPECT_EQ(Bytes(two.begin(), two.begin() + 16), Encode("key", zero16));
  EXPECT_NE(Bytes(two.begin() + 16, two.end()), Encode("key", zero16));
}

// The first 96 bytes, six whole blocks, match encrypting those 96 alone. Flipping byte 98 in the
// 4-byte tail must change only output byte 98.
TEST(Cipher, PartialTailKeepsLengthAndTouchesOnlyItself) {
  Bytes plain = Sequence(100);
  Bytes coded = Encode("key", plain);
  ASSERT_EQ(coded.size(), 100u);
  EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 96),
            Encode("key", Bytes(plain.begin(), plain.begin() + 96)));
  plain[98] ^= 0x55;
  Bytes changed = Encode("key", plain);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(changed[i] != coded[i], i == 98) << i;
}

// Without Done(), a second EncodeBuffer goes on from the feedback left by the first, so the same
// input gives a different output. Done() brings back the starting feedback.
TEST(Cipher, ReusedCipherChainsOnUntilDone) {
  const Bytes plain = Sequence(48);
  TCipher_Rijndael cipher("key");
  Bytes first(48), second(48), again(48);
  cipher.EncodeBuffer(plain.data(), first.data(), 48);
  cipher.EncodeBuffer(plain.data(), second.data(), 48);
  cipher.Done();
  cipher.EncodeBuffer(plain.data(), again.data(), 48);
  EXPECT_NE(first, second);
  EXPECT_EQ(first, again);
}

// The key is hashed over its full length, so a trailing zero byte or a 33rd byte gives a different
// key.
TEST(Cipher, EveryByteOfTheKeyStringCounts) {
  const Bytes plain = Sequence(32);
  const std::string key32(32, 'a');
  EXPECT_NE(Encode(key32, plain), Encode(key32 + '\0', plain));
  EXPECT_NE(Encode("abc", plain), Encode(std::string("abc\0", 4), plain));
  EXPECT_NE(Encode("abc", plain), Encode("abd", plain));
}

// Covers a cipher never keyed, one keyed with an empty string and one cleared by InitKey(nullptr,
// 0), plus the free functions with an empty key. Each must throw ECipherException code 3 with this
// message, even at length 0, and leave the buffer all zeros.
TEST(Cipher, UnkeyedCipherRefusesEveryUse) {
  const char* message = "TCipher_Rijndael is not initialized call Init() or InitKey() before.";
  uint8_t buffer[20] = {};
  TCipher_Rijndael unkeyed;
  TCipher_Rijndael from_empty("");
  TCipher_Rijndael cleared("key");
  cleared.InitKey(nullptr, 0);
  EXPECT_FALSE(unkeyed.Initialized());
  EXPECT_FALSE(cleared.Initialized());
  const std::vector<std::function<void()>> uses = {
      [&] { unkeyed.EncodeBuffer(buffer, buffer, sizeof buffer); },
      [&] { unkeyed.DecodeBuffer(buffer, buffer, 0); },
      [&] { from_empty.EncodeBlock(buffer, buffer); },
      [&] { cleared.DecodeBlock(buffer, buffer); },
      [&] { EncipherBuffer("", buffer, sizeof buffer); },
      [&] { DecipherBuffer("", buffer, sizeof buffer); },
  };
  for (size_t i = 0; i < uses.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      uses[i]();
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorCode(), 3);
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(sizeof buffer, 0));
}

// The buffer functions keep a keyed cipher between calls; each buffer must still come out as
// under a freshly keyed one, whatever keys and failures came before.
TEST(Cipher, BufferFunctionsActAsAFreshCipherEveryTime) {
  std::vector<uint8_t> plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  auto fresh = [&](std::string_view key, size_t length) {
    std::vector<uint8_t> out(plain.begin(), plain.begin() + static_cast<long>(length));
    TCipher_Rijndael(key).EncodeBuffer(out.data(), out.data(), out.size());
    return out;
  };
  const std::string with_zero("k\0ey", 4);
  struct Step {
    std::string key;
    size_t length;
  };
  // The steps repeat keys, shrink lengths, and switch between a key with an embedded zero and its
  // prefix "k". A kept cipher reused under the wrong key or with stale chaining would therefore
  // show up.
  for (const Step& step : {Step{"one", 100}, Step{"one", 37}, Step{"two", 100}, Step{"one", 16},
                           Step{with_zero, 50}, Step{"k", 50}, Step{with_zero, 50}}) {
    SCOPED_TRACE(step.key.size());
    std::vector<uint8_t> data(plain.begin(), plain.begin() + static_cast<long>(step.length));
    EncipherBuffer(step.key, data.data(), data.size());
    EXPECT_EQ(data, fresh(step.key, step.length));
    DecipherBuffer(step.key, data.data(), data.size());
    EXPECT_EQ(data,
              std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(step.length)));
  }
  // A null buffer with a nonzero length throws Exception, and an empty key throws
  // ECipherException. The last call must still act as a fresh cipher after both failures.
  EXPECT_THROW(EncipherBuffer("one", nullptr, 5), Exception);
  EXPECT_THROW(EncipherBuffer("", plain.data(), 5), ECipherException);
  std::vector<uint8_t> data = plain;
  EncipherBuffer("one", data.data(), data.size());
  EXPECT_EQ(data, fresh("one", 100));
}

// Buffers enciphered side by side come out as each would alone, in every grouping the
// interleaving uses and with partial tails.
TEST(Cipher, BuffersTogetherMatchBuffersAlone) {
  // Lengths include 0 and partial tails. Each buffer starts from a different byte, so buffers that
  // got swapped or mixed would not match.
  for (size_t count : {1, 2, 3, 4, 5, 7, 8, 9, 17})
    for (size_t length : {0, 15, 16, 33, 4064}) {
      SCOPED_TRACE(::testing::Message() << count << " buffers of " << length);
      std::vector<Bytes> together, alone;
      std::vector<uint8_t*> targets;
      for (size_t i = 0; i < count; ++i) {
        const Bytes plain = Sequence(length, static_cast<uint8_t>(13 * i + 1));
        together.push_back(plain);
        alone.push_back(Encode("page key", plain));
      }
      for (Bytes& buffer : together) targets.push_back(buffer.data());
      EncipherBuffers("page key", targets, length);
      EXPECT_EQ(together, alone);
    }
  // A null pointer among the targets raises Exception, and an empty key raises ECipherException,
  // as they do for a single buffer.
  std::vector<uint8_t*> nil = {nullptr};
  EXPECT_THROW(EncipherBuffers("k", nil, 16), Exception);
  Bytes one(16);
  std::vector<uint8_t*> targets = {one.data()};
  EXPECT_THROW(EncipherBuffers("", targets, 16), ECipherException);
}

// A null buffer is accepted only with length 0, which does nothing.
TEST(Cipher, NullBufferNeedsZeroLength) {
  EXPECT_THROW(EncipherBuffer("key", nullptr, 1), Exception);
  EXPECT_THROW(DecipherBuffer("key", nullptr, 16), Exception);
  EXPECT_NO_THROW(EncipherBuffer("key", nullptr, 0));
}

}  // namespace
}  // namespace orv
