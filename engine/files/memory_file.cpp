/*
 * Holds a file's bytes in memory as a vector of blocks: one block that doubles from 4096 bytes
 * while the file is small, then full kBlockSize blocks. A process-wide pool behind a mutex keeps
 * released full blocks for reuse. Its limit is the smaller of 64 MiB and an eighth of physical
 * memory. Reserve grows the storage and Zero clears gaps. Read and Write split each copy at block
 * edges. Release gives the blocks back on Close, on Open and on destruction, so each of these
 * empties the file.
 */
#include "engine/files/memory_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/exception.h"
#include "platform/memory.h"

namespace orv {

namespace {

// Full blocks let go by memory files, up to a limit, for the next file that grows.
class TBlockPool {
 public:
  static TBlockPool& Instance() {
    // Never destroyed: files of static objects may give blocks back during exit.
    static TBlockPool* pool = new TBlockPool;
    return *pool;
  }

  // Every caller here passes kBlockSize, so a pooled block is always the size asked for. The lock
  // is dropped before allocating. A failed allocation returns null instead of raising.
  uint8_t* Take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!blocks_.empty()) {
        uint8_t* block = blocks_.back();
        blocks_.pop_back();
        return block;
      }
    }
    return new (std::nothrow) uint8_t[bytes];
  }

  void Give(uint8_t* block, size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A block is kept only while the pool, counting it, stays within limit_. With a 64 MiB limit
      // and 256 KiB blocks, that is 256 blocks.
      if ((blocks_.size() + 1) * bytes <= limit_) {
        blocks_.push_back(block);
        return;
      }
    }
    delete[] block;
  }

 private:
  TBlockPool()
      : limit_(static_cast<size_t>(
            std::min<uint64_t>(uint64_t(64) << 20, AvailablePhysicalMemory() / 8))) {}

  std::mutex mutex_;
  std::vector<uint8_t*> blocks_;
  const size_t limit_;
};

[[noreturn]] void OutOfMemory() {
  throw Exception("TMemoryFile.Write - Out of memory while expanding memory file");
}

}  // namespace

TMemoryFile::~TMemoryFile() {
  Release();
}

void TMemoryFile::Release() {
  for (uint8_t* block : blocks_) {
    // A file holds either one small block or only full blocks, so first_capacity_ decides for all
    // of them whether they go to the pool or are freed.
    if (first_capacity_ == kBlockSize)
      TBlockPool::Instance().Give(block, kBlockSize);
    else
      delete[] block;
  }
  blocks_.clear();
  first_capacity_ = 0;
  size_ = 0;
  position_ = 0;
}

void TMemoryFile::Close() {
  Release();
  open_ = false;
}

void TMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  Release();
  open_ = true;
}

void TMemoryFile::Reserve(int32_t end) {
  if (end <= 0) return;
  // There is room already in a small block. A full first block falls through to the count of
  // blocks below.
  if (end <= first_capacity_ && first_capacity_ < kBlockSize) return;
  // For example, a first write of 10,000 bytes doubles 4096 to 8192 and then 16384. A file that
  // passes kBlockSize / 2 jumps straight to one full block.
  if (end <= kBlockSize && (blocks_.empty() || first_capacity_ < kBlockSize)) {
    // A small file: its one block doubles until it is a full one.
    int32_t capacity = std::max(first_capacity_, 4096);
    while (capacity < end) capacity = capacity > kBlockSize / 2 ? kBlockSize : capacity * 2;
    if (capacity == first_capacity_) return;
    uint8_t* block = capacity == kBlockSize ? TBlockPool::Instance().Take(kBlockSize)
                                            : new (std::nothrow) uint8_t[capacity];
    if (block == nullptr) OutOfMemory();
    if (!blocks_.empty()) {
      // Only size_ bytes are copied, since the bytes past them hold anything.
      std::memcpy(block, blocks_[0], static_cast<size_t>(size_));
      // This old block was smaller than kBlockSize, so it never came from the pool.
      delete[] blocks_[0];
      blocks_[0] = block;
    } else {
      blocks_.push_back(block);
    }
    first_capacity_ = capacity;
    return;
  }
  // The small block first becomes a full one, so that every block has the same size. The 64-bit
  // sum avoids overflow near the 32-bit limit. For example, an end of 600,000 needs 3 blocks.
  if (first_capacity_ < kBlockSize) Reserve(kBlockSize);
  const auto needed = static_cast<size_t>((int64_t(end) + kBlockSize - 1) / kBlockSize);
  while (blocks_.size() < needed) {
    uint8_t* block = TBlockPool::Instance().Take(kBlockSize);
    if (block == nullptr) OutOfMemory();
    blocks_.push_back(block);
  }
}

void TMemoryFile::Zero(int32_t from, int32_t to) {
  // The caller must have reserved up to 'to'.
  while (from < to) {
    const int32_t offset = from % kBlockSize;
    const int32_t n = std::min(to - from, kBlockSize - offset);
    std::memset(blocks_[static_cast<size_t>(from / kBlockSize)] + offset, 0,
                static_cast<size_t>(n));
    from += n;
  }
}

void TMemoryFile::SetSize(int32_t size) {
  if (!open_ || size < 0) throw Exception("TMemoryFile.SetSize - Cannot set size of file");
  // New bytes are zeroed because reserved memory, including pooled blocks, holds old contents.
  // Shrinking keeps the blocks.
  if (size > size_) {
    Reserve(size);
    Zero(size_, size);
  }
  size_ = size;
  position_ = std::min(position_, size_);
}

int32_t TMemoryFile::GetSize() {
  if (!open_) throw Exception("TMemoryFile.GetSize - File is not open");
  return size_;
}

int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  if (!open_ || count <= 0 || position_ >= size_) return 0;
  count = std::min(count, size_ - position_);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t done = 0; done < count;) {
    const int32_t offset = position_ % kBlockSize;
    const int32_t n = std::min(count - done, kBlockSize - offset);
    std::memcpy(out + done, blocks_[static_cast<size_t>(position_ / kBlockSize)] + offset,
                static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  return count;
}

int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  if (!open_) return -1;
  const int32_t target = SeekTarget(position_, size_, offset, origin);
  if (target >= 0) position_ = target;
  return target;
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  if (!open_ || count <= 0) return 0;
  // kMaxSize caps the end of the file. A write that would pass it is cut short, and a write at
  // kMaxSize returns 0.
  count = std::min(count, kMaxSize - position_);
  if (count == 0) return 0;
  const int32_t end = position_ + count;
  // Reserve comes before Zero, since the gap may lie in blocks that do not exist yet.
  if (end > size_) Reserve(end);
  // The position can lie past the end after a Seek. For example, with size 100 and position 200,
  // bytes 100 to 199 become zero.
  if (position_ > size_) Zero(size_, position_);
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (int32_t done = 0; done < count;) {
    const int32_t offset = position_ % kBlockSize;
    const int32_t n = std::min(count - done, kBlockSize - offset);
    std::memcpy(blocks_[static_cast<size_t>(position_ / kBlockSize)] + offset, in + done,
                static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  size_ = std::max(size_, end);
  return count;
}

}  // namespace orv
