/*
 * Reads a table file as it will be once the waiting flushes apply: stored bytes below the image's
 * base size, zeros beyond, and the flushes' writes patched over them. Every write or resize
 * throws.
 */
#include "engine/storage/pending_view_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/exception.h"

namespace orv {

void TPendingViewFile::RefuseChange() const {
  throw Exception(
      fmt::format("\"{}\" cannot change while journaled flushes wait for it", FileName()));
}

int32_t TPendingViewFile::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= image_.Size()) return 0;
  const int32_t first = position_;
  const int32_t bytes = std::min(count, image_.Size() - first);
  auto* out = static_cast<uint8_t*>(buffer);
  // E.g. base size 100, size 150, position 90, count 40: 10 stored bytes, then 30 zeros.
  const int32_t stored = std::clamp(image_.BaseSize() - first, 0, bytes);
  if (stored > 0) {
    if (base_.GetPosition() != first) base_.SetPosition(first);
    if (base_.Read(out, stored) != stored) return 0;
  }
  std::memset(out + stored, 0, static_cast<size_t>(bytes - stored));
  image_.Patch(first, out, bytes);
  position_ += bytes;
  return bytes;
}

}  // namespace orv
