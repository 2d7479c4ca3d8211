#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv {

// Blocks of memory that write-behind buffers fill and drop in bursts (the log's images, the
// journal's bytes). A dropped block waits here for the next burst, of any table, instead of
// going back to the system: fresh memory costs a fault and a page of zeros for every page on
// first use, which a burst of deletes would otherwise pay again each time. Holds at most
// kCachedBlocks blocks; thread-safe.
class TBlockCache {
 public:
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kCachedBlocks = 32;

  // A block of size bytes, kBlockSize ones from the cache when it has one.
  static std::unique_ptr<uint8_t[]> Take(size_t size);
  // Takes the block back (of the size it was taken with); the cache keeps it if it has room.
  static void GiveBack(std::unique_ptr<uint8_t[]> block, size_t size);
};

}  // namespace orv
