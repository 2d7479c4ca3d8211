#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <span>

#include "platform/env.h"

namespace orv {

// A read-only shared mapping of an open file, so that reading data the system already caches
// costs one copy and no system call or page-cache lookup per page. Writes through the file
// descriptor show through the mapping at once (one page cache), so only a cut of the file
// needs care.
//
// Read serves a request only when all of it lies in the mapping; otherwise it answers false and
// the caller reads the ordinary way. A page that cannot be delivered while copying (the file
// was cut by another handle, or the device failed) is caught and ends in that same false, so a
// fault of the mapping never ends the process: the ordinary read then reports what it finds.
class ReadMapping {
 public:
  // Files smaller than this are read the ordinary way: mapping them would cost more than it
  // saves.
  static constexpr int64_t kMinSize = int64_t(1) << 20;

  explicit ReadMapping(int fd) : fd_(fd) {}
  ~ReadMapping();
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // The bytes from offset on copied into the slices in turn: their total, or -1 when the
  // mapping does not serve the request.
  int64_t Read(int64_t offset, std::span<const IoSlice> slices);
  // Cuts the file to size, with no read of this mapping in between: 0, or the errno. Mappings
  // of the file through other handles check its size again before their next read.
  int Truncate(int64_t size);

 private:
  // Under the exclusive lock: maps the file anew when it has grown enough past the mapping to
  // serve end. False when the file is too small or cannot be mapped.
  bool Remap(int64_t end);
  void Unmap();

  int fd_;
  std::shared_mutex mutex_;
  uint8_t* base_ = nullptr;
  int64_t size_ = 0;
  // The file's size when Remap last looked: reads within it need not look again.
  int64_t known_size_ = 0;
  // The process's count of cuts when this mapping last checked the file's size: a cut through
  // any handle may leave the mapping longer than the file, and the bytes of a cut-off part of
  // its last page would read as zeros instead of the end of the file.
  uint64_t cuts_seen_ = 0;
  std::atomic<bool> unmappable_ = false;
};

}  // namespace orv
