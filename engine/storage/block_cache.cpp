/*
 * Keeps a process-wide stack of freed kBlockSize blocks behind one mutex. Take pops the most
 * recently returned block or allocates a new one, and GiveBack pushes a block while fewer than
 * kCachedBlocks wait. Other sizes never touch the cache.
 */
#include "engine/storage/block_cache.h"

#include <mutex>
#include <vector>

namespace orv {

namespace {

struct TCachedBlocks {
  std::mutex mutex;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

TCachedBlocks& Cached() {
  // Never destroyed, so that buffers freed during static destruction still find it.
  static auto* cached = new TCachedBlocks;
  return *cached;
}

}  // namespace

std::unique_ptr<uint8_t[]> TBlockCache::Take(size_t size) {
  if (size == kBlockSize) {
    TCachedBlocks& cached = Cached();
    std::lock_guard lock(cached.mutex);
    if (!cached.blocks.empty()) {
      std::unique_ptr<uint8_t[]> block = std::move(cached.blocks.back());
      cached.blocks.pop_back();
      return block;
    }
  }
  // Neither path clears the bytes: a reused block holds its earlier contents.
  return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
}

void TBlockCache::GiveBack(std::unique_ptr<uint8_t[]> block, size_t size) {
  if (!block || size != kBlockSize) return;
  TCachedBlocks& cached = Cached();
  std::lock_guard lock(cached.mutex);
  // When the cache is full, the block is freed as the parameter goes out of scope.
  if (cached.blocks.size() < kCachedBlocks) cached.blocks.push_back(std::move(block));
}

}  // namespace orv
