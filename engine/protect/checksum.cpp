#include "engine/protect/checksum.h"

#include <isa-l/crc.h>

#include <array>
#include <cstring>

namespace orv {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

// The XOR of the whole little-endian 32-bit words of data; with a target the bytes, the last
// partial word included, are copied there on the way. Four independent accumulators of four
// words each keep the loads, not the XOR chain, the limit.
uint32_t XorWords(const uint8_t* data, size_t length, uint8_t* target) {
  using TWords = uint32_t __attribute__((vector_size(16)));
  constexpr size_t kBlock = 4 * sizeof(TWords);
  TWords sum[4] = {};
  size_t i = 0;
  for (; i + kBlock <= length; i += kBlock) {
    TWords words[4];
    std::memcpy(words, data + i, kBlock);
    for (int k = 0; k < 4; ++k) sum[k] ^= words[k];
    if (target != nullptr) std::memcpy(target + i, words, kBlock);
  }
  const TWords all = sum[0] ^ sum[1] ^ sum[2] ^ sum[3];
  uint32_t result = all[0] ^ all[1] ^ all[2] ^ all[3];
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);  // the engine runs little-endian only
    result ^= word;
    if (target != nullptr) std::memcpy(target + i, &word, 4);
  }
  if (target != nullptr && i < length) std::memcpy(target + i, data + i, length - i);
  return result;
}

// The library's wide-vector CRC returns with the upper halves of the vector registers still in
// use. Until something clears them, every SSE instruction of ours afterwards (the compiler's own
// copies and zeroing included) pays a merge penalty, which slowed whole queries by a quarter.
void ClearUpperVectorState() {
#if defined(__x86_64__)
  static const bool has_avx = __builtin_cpu_supports("avx");
  if (has_avx) asm volatile("vzeroupper");
#endif
}

}  // namespace

uint16_t Crc16Arc(const void* data, size_t length, uint16_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t Crc32(const void* data, size_t length, uint32_t crc) {
  if (length == 0) return crc;
  crc = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), length);
  ClearUpperVectorState();
  return crc;
}

uint32_t PageChecksum(const void* data, size_t length, uint8_t checksum_type) {
  switch (checksum_type) {
    case kChecksumXor:
      return XorWords(static_cast<const uint8_t*>(data), length, nullptr);
    case kChecksumCrc16:
      return Crc16Arc(data, length);
    default:
      return 0;
  }
}

bool CheckPageChecksum(const void* data, size_t length, uint8_t checksum_type, uint32_t stored) {
  if (checksum_type != kChecksumXor && checksum_type != kChecksumCrc16) return true;
  return PageChecksum(data, length, checksum_type) == stored;
}

bool CopyCheckedPage(void* target, const void* source, size_t length, uint8_t checksum_type,
                     uint32_t stored) {
  if (checksum_type == kChecksumXor)
    return XorWords(static_cast<const uint8_t*>(source), length, static_cast<uint8_t*>(target)) ==
           stored;
  if (length > 0) std::memcpy(target, source, length);
  return CheckPageChecksum(target, length, checksum_type, stored);
}

}  // namespace orv
