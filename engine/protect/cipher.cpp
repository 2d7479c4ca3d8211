#include "engine/protect/cipher.h"

#include <cryptopp/misc.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/secblock.h>
#include <fmt/format.h>

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>

#include "engine/common/orv_exception.h"
#include "engine/protect/hash.h"

namespace orv {
namespace {

constexpr size_t kBlock = TCipher::kBlockSize;

void RequireBuffer(const void* a, const void* b, size_t length, const char* where) {
  if ((a == nullptr || b == nullptr) && length > 0)
    throw Exception(fmt::format("{} - buffer is nil.", where));
}

void XorBytes(uint8_t* target, const uint8_t* other, size_t length) {
  for (size_t i = 0; i < length; ++i) target[i] ^= other[i];
}

// target := a xor b over one block, in two 64-bit words.
void XorBlock(uint8_t* target, const uint8_t* a, const uint8_t* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, kBlock);
  std::memcpy(y, b, kBlock);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(target, x, kBlock);
}

// Whole blocks deciphered per call of the block function, which can then work on several
// blocks at once; the chaining values of a batch are taken before it is overwritten in place.
constexpr size_t kDecodeBatch = 32;

// The buffer mode enciphers one block after the other, each waiting for the one before, so the
// cost per block is the round instructions themselves; called through the library's general
// block interface a block costs several times that. With the processor's AES instructions the
// AES-256 rounds run here directly, on a key schedule expanded as FIPS-197 describes.
constexpr int kAes256Rounds = 14;

#if defined(__x86_64__) || defined(__i386__)
#define ORV_AES_INSTRUCTIONS 1

bool HasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
}

// Each word of the result is the xor of the previous key's words up to it, then of assist.
__attribute__((target("aes,sse4.1"))) inline __m128i ChainWords(__m128i previous, __m128i assist) {
  __m128i shifted = _mm_slli_si128(previous, 4);
  previous = _mm_xor_si128(previous, shifted);
  shifted = _mm_slli_si128(shifted, 4);
  previous = _mm_xor_si128(previous, shifted);
  shifted = _mm_slli_si128(shifted, 4);
  previous = _mm_xor_si128(previous, shifted);
  return _mm_xor_si128(previous, assist);
}

__attribute__((target("aes,sse4.1"))) inline __m128i NextEvenKey(__m128i previous, __m128i assist) {
  return ChainWords(previous, _mm_shuffle_epi32(assist, 0xFF));
}

__attribute__((target("aes,sse4.1"))) inline __m128i NextOddKey(__m128i even, __m128i previous) {
  return ChainWords(previous, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xAA));
}

// The 15 round keys of AES-256 for a 32-byte key.
__attribute__((target("aes,sse4.1"))) void ExpandAes256(const uint8_t* key, uint8_t* round_keys) {
  __m128i k[kAes256Rounds + 1];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  // The round constant must be an immediate operand.
#define ORV_AES256_STEP(i, rcon)                                           \
  k[i] = NextEvenKey(k[i - 2], _mm_aeskeygenassist_si128(k[i - 1], rcon)); \
  if ((i) + 1 <= kAes256Rounds) k[(i) + 1] = NextOddKey(k[i], k[i - 1]);
  ORV_AES256_STEP(2, 0x01)
  ORV_AES256_STEP(4, 0x02)
  ORV_AES256_STEP(6, 0x04)
  ORV_AES256_STEP(8, 0x08)
  ORV_AES256_STEP(10, 0x10)
  ORV_AES256_STEP(12, 0x20)
  k[14] = NextEvenKey(k[12], _mm_aeskeygenassist_si128(k[13], 0x40));
#undef ORV_AES256_STEP
  for (int i = 0; i <= kAes256Rounds; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(round_keys + 16 * i), k[i]);
  CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(k), sizeof k);
}

__attribute__((target("aes,sse4.1"))) inline __m128i EncryptAes256(__m128i block,
                                                                   const __m128i* k) {
  block = _mm_xor_si128(block, k[0]);
  for (int r = 1; r < kAes256Rounds; ++r) block = _mm_aesenc_si128(block, k[r]);
  return _mm_aesenclast_si128(block, k[kAes256Rounds]);
}

// C := E(P xor F); F := C xor F over count blocks in place.
__attribute__((target("aes,sse4.1"))) void EncryptChainAes256(const uint8_t* round_keys,
                                                              uint8_t* data, size_t count,
                                                              uint8_t* feedback) {
  __m128i k[kAes256Rounds + 1];
  for (int i = 0; i <= kAes256Rounds; ++i)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * i));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  for (size_t i = 0; i < count; ++i) {
    auto* at = reinterpret_cast<__m128i*>(data + i * kBlock);
    const __m128i c = EncryptAes256(_mm_xor_si128(_mm_loadu_si128(at), f), k);
    _mm_storeu_si128(at, c);
    f = _mm_xor_si128(f, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
  CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(k), sizeof k);
}

// N chains side by side: their rounds interleave, so the processor works on N blocks at once.
template <size_t N>
__attribute__((target("aes,sse4.1"))) void EncryptChainsAes256(const uint8_t* round_keys,
                                                               uint8_t* const* data, size_t count,
                                                               uint8_t* feedbacks) {
  __m128i k[kAes256Rounds + 1];
  for (int i = 0; i <= kAes256Rounds; ++i)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * i));
  __m128i f[N], x[N];
  for (size_t j = 0; j < N; ++j)
    f[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedbacks + j * kBlock));
  for (size_t b = 0; b < count; ++b) {
    for (size_t j = 0; j < N; ++j)
      x[j] = _mm_xor_si128(
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[j] + b * kBlock)),
                        f[j]),
          k[0]);
    for (int r = 1; r < kAes256Rounds; ++r)
      for (size_t j = 0; j < N; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
    for (size_t j = 0; j < N; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], k[kAes256Rounds]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data[j] + b * kBlock), x[j]);
      f[j] = _mm_xor_si128(f[j], x[j]);
    }
  }
  for (size_t j = 0; j < N; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(feedbacks + j * kBlock), f[j]);
  CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(k), sizeof k);
}

__attribute__((target("aes,sse4.1"))) void EncryptBlockAes256(const uint8_t* round_keys,
                                                              const uint8_t* in, const uint8_t* x,
                                                              uint8_t* out) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if (x != nullptr)
    block = _mm_xor_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
  __m128i k[kAes256Rounds + 1];
  for (int i = 0; i <= kAes256Rounds; ++i)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * i));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), EncryptAes256(block, k));
  CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(k), sizeof k);
}
#endif

}  // namespace

TCipher::~TCipher() {
  CryptoPP::SecureWipeBuffer(iv_.data(), iv_.size());
  CryptoPP::SecureWipeBuffer(feedback_.data(), feedback_.size());
}

void TCipher::Init(std::string_view key) {
  if (key.empty()) {
    InitKey(nullptr, 0);
    return;
  }
  THash_RipeMD256 hash;
  hash.Calc(key.data(), key.size());
  hash.Done();
  std::span<const uint8_t> digest = hash.DigestKey();
  InitKey(digest.data(), digest.size());
}

void TCipher::InitKey(const void* key, size_t size) {
  initialized_ = false;
  ClearKey();
  iv_.fill(0);
  feedback_.fill(0);
  if (key == nullptr || size == 0) return;
  SetupKey(static_cast<const uint8_t*>(key), std::min(size, KeySize()));
  iv_.fill(0xFF);
  EncryptBlock(iv_.data(), nullptr, iv_.data());
  feedback_ = iv_;
  initialized_ = true;
}

void TCipher::Done() {
  feedback_ = iv_;
}

void TCipher::RequireKey() const {
  if (!initialized_)
    throw ECipherException(
        kErrorNotInitialized,
        fmt::format("{} is not initialized call Init() or InitKey() before.", ClassName()));
}

void TCipher::EncodeTail(uint8_t* data, size_t length) {
  Block stream;
  EncryptBlock(feedback_.data(), nullptr, stream.data());
  XorBytes(data, stream.data(), length);
  XorBlock(feedback_.data(), feedback_.data(), stream.data());
}

uint8_t* TCipher::StartBuffer(const void* source, void* dest, size_t length, const char* where) {
  RequireKey();
  RequireBuffer(source, dest, length, where);
  // Working on dest alone makes any overlap of source and dest safe.
  if (length > 0 && source != dest) std::memmove(dest, source, length);
  return static_cast<uint8_t*>(dest);
}

void TCipher::EncryptChain(uint8_t* data, size_t count, uint8_t* feedback) {
  for (size_t i = 0; i < count * kBlockSize; i += kBlockSize) {
    EncryptBlock(data + i, feedback, data + i);
    XorBlock(feedback, feedback, data + i);
  }
}

void TCipher::EncryptChains(uint8_t* const* data, size_t buffers, size_t count,
                            uint8_t* feedbacks) {
  for (size_t i = 0; i < buffers; ++i) EncryptChain(data[i], count, feedbacks + i * kBlockSize);
}

void TCipher::EncodeBuffers(std::span<uint8_t* const> buffers, size_t length) {
  RequireKey();
  for (uint8_t* buffer : buffers) RequireBuffer(buffer, buffer, length, "TCipher.EncodeBuffers");
  const size_t blocks = length / kBlockSize;
  const size_t whole = blocks * kBlockSize;
  std::array<uint8_t, kChainBatch * kBlockSize> feedbacks;
  for (size_t first = 0; first < buffers.size(); first += kChainBatch) {
    const size_t n = std::min(kChainBatch, buffers.size() - first);
    for (size_t i = 0; i < n; ++i)
      std::memcpy(feedbacks.data() + i * kBlockSize, iv_.data(), kBlockSize);
    EncryptChains(buffers.data() + first, n, blocks, feedbacks.data());
    if (whole < length)
      for (size_t i = 0; i < n; ++i) {
        std::memcpy(feedback_.data(), feedbacks.data() + i * kBlockSize, kBlockSize);
        EncodeTail(buffers[first + i] + whole, length - whole);
      }
  }
  CryptoPP::SecureWipeBuffer(feedbacks.data(), feedbacks.size());
  Done();
}

void TCipher::EncodeBuffer(const void* source, void* dest, size_t length) {
  uint8_t* p = StartBuffer(source, dest, length, "TCipher.EncodeBuffer");
  const size_t blocks = length / kBlockSize;
  EncryptChain(p, blocks, feedback_.data());
  const size_t whole = blocks * kBlockSize;
  if (whole < length) EncodeTail(p + whole, length - whole);
}

void TCipher::DecodeBuffer(const void* source, void* dest, size_t length) {
  uint8_t* p = StartBuffer(source, dest, length, "TCipher.DecodeBuffer");
  size_t blocks = length / kBlockSize;
  std::array<uint8_t, kDecodeBatch * kBlockSize> chain;
  for (size_t first = 0; first < blocks; first += kDecodeBatch) {
    size_t count = std::min(kDecodeBatch, blocks - first);
    uint8_t* batch = p + first * kBlockSize;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(chain.data() + i * kBlockSize, feedback_.data(), kBlockSize);
      XorBlock(feedback_.data(), feedback_.data(), batch + i * kBlockSize);
    }
    DecryptBlocks(batch, chain.data(), batch, count);
  }
  CryptoPP::SecureWipeBuffer(chain.data(), chain.size());
  size_t whole = blocks * kBlockSize;
  if (whole < length) EncodeTail(p + whole, length - whole);
}

void TCipher::EncodeBlock(const void* in, void* out) {
  RequireKey();
  RequireBuffer(in, out, kBlockSize, "TCipher.EncodeBlock");
  EncryptBlock(static_cast<const uint8_t*>(in), nullptr, static_cast<uint8_t*>(out));
}

void TCipher::DecodeBlock(const void* in, void* out) {
  RequireKey();
  RequireBuffer(in, out, kBlockSize, "TCipher.DecodeBlock");
  DecryptBlocks(static_cast<const uint8_t*>(in), nullptr, static_cast<uint8_t*>(out), 1);
}

// The decryption schedule costs a second key expansion, so it is made only when a whole block
// is deciphered; the IV and partial blocks need the encryption direction alone.
struct TCipher_Rijndael::Schedule {
  CryptoPP::Rijndael::Encryption encryption;
  CryptoPP::Rijndael::Decryption decryption;
  CryptoPP::FixedSizeSecBlock<uint8_t, 32> key;
  size_t key_size = 0;
  bool decryption_ready = false;
  // Round keys for the processor's AES instructions, when it has them and the key is 256-bit.
  CryptoPP::FixedSizeSecBlock<uint8_t, 16 * (kAes256Rounds + 1)> round_keys;
  bool direct = false;
};

TCipher_Rijndael::TCipher_Rijndael() : schedule_(std::make_unique<Schedule>()) {}

TCipher_Rijndael::TCipher_Rijndael(std::string_view key) : TCipher_Rijndael() {
  Init(key);
}

TCipher_Rijndael::~TCipher_Rijndael() = default;

void TCipher_Rijndael::SetupKey(const uint8_t* key, size_t size) {
  size_t padded = size <= 16 ? 16 : size <= 24 ? 24 : 32;
  std::memset(schedule_->key.data(), 0, schedule_->key.size());
  std::memcpy(schedule_->key.data(), key, size);
  schedule_->key_size = padded;
  schedule_->encryption.SetKey(schedule_->key.data(), padded);
  schedule_->decryption_ready = false;
  schedule_->direct = false;
#ifdef ORV_AES_INSTRUCTIONS
  if (padded == 32 && HasAesInstructions()) {
    ExpandAes256(schedule_->key.data(), schedule_->round_keys.data());
    schedule_->direct = true;
  }
#endif
}

void TCipher_Rijndael::ClearKey() {
  // The round keys are overwritten by the next SetupKey and wiped with the schedule.
  CryptoPP::SecureWipeBuffer(schedule_->key.data(), schedule_->key.size());
  CryptoPP::SecureWipeBuffer(schedule_->round_keys.data(), schedule_->round_keys.size());
  schedule_->key_size = 0;
  schedule_->decryption_ready = false;
  schedule_->direct = false;
}

void TCipher_Rijndael::EncryptChain(uint8_t* data, size_t count, uint8_t* feedback) {
#ifdef ORV_AES_INSTRUCTIONS
  if (schedule_->direct) {
    EncryptChainAes256(schedule_->round_keys.data(), data, count, feedback);
    return;
  }
#endif
  TCipher::EncryptChain(data, count, feedback);
}

void TCipher_Rijndael::EncryptChains(uint8_t* const* data, size_t buffers, size_t count,
                                     uint8_t* feedbacks) {
#ifdef ORV_AES_INSTRUCTIONS
  if (schedule_->direct) {
    const uint8_t* keys = schedule_->round_keys.data();
    size_t done = 0;
    for (; done + 4 <= buffers; done += 4)
      EncryptChainsAes256<4>(keys, data + done, count, feedbacks + done * kBlockSize);
    for (; done + 2 <= buffers; done += 2)
      EncryptChainsAes256<2>(keys, data + done, count, feedbacks + done * kBlockSize);
    if (done < buffers) EncryptChainAes256(keys, data[done], count, feedbacks + done * kBlockSize);
    return;
  }
#endif
  TCipher::EncryptChains(data, buffers, count, feedbacks);
}

void TCipher_Rijndael::EncryptBlock(const uint8_t* in, const uint8_t* x, uint8_t* out) {
#ifdef ORV_AES_INSTRUCTIONS
  if (schedule_->direct) {
    EncryptBlockAes256(schedule_->round_keys.data(), in, x, out);
    return;
  }
#endif
  if (x == nullptr) {
    schedule_->encryption.ProcessBlock(in, out);
    return;
  }
  // The chaining allows one block at a time, and the single-block call is the fast one.
  uint8_t block[kBlockSize];
  XorBlock(block, in, x);
  schedule_->encryption.ProcessBlock(block, out);
}

void TCipher_Rijndael::DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out,
                                     size_t count) {
  using CryptoPP::BlockTransformation;
  Schedule& s = *schedule_;
  if (!s.decryption_ready) {
    s.decryption.SetKey(s.key.data(), s.key_size);
    s.decryption_ready = true;
  }
  s.decryption.AdvancedProcessBlocks(in, x, out, count * kBlockSize,
                                     BlockTransformation::BT_AllowParallel);
}

namespace {

// Pages and records are enciphered one by one under the same few keys, and keying (a digest of
// the key, two key expansions and the IV) costs about as much as a page of blocks. Each thread
// keeps the cipher of the key it used last; its chaining restarts from the IV for every buffer,
// so the result is that of a freshly keyed cipher.
TCipher& CipherFor(std::string_view key) {
  struct Keyed {
    CryptoPP::SecByteBlock key;
    TCipher_Rijndael cipher;
  };
  thread_local Keyed keyed;
  if (!keyed.cipher.Initialized() || keyed.key.size() != key.size() ||
      std::memcmp(key.data(), keyed.key.data(), key.size()) != 0) {
    keyed.key.New(0);
    keyed.cipher.Init(key);
    keyed.key.Assign(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
  } else {
    keyed.cipher.Done();
  }
  return keyed.cipher;
}

}  // namespace

void EncipherBuffer(std::string_view key, void* data, size_t length) {
  CipherFor(key).EncodeBuffer(data, data, length);
}

void DecipherBuffer(std::string_view key, void* data, size_t length) {
  CipherFor(key).DecodeBuffer(data, data, length);
}

void EncipherBuffers(std::string_view key, std::span<uint8_t* const> buffers, size_t length) {
  CipherFor(key).EncodeBuffers(buffers, length);
}

}  // namespace orv
