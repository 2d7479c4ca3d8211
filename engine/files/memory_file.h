#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/files/abstract_file.h"
#include "platform/streams.h"

namespace orv {

// A file held in memory by its plain file system. It exists only from its creation: Open
// without create raises. The read-only and exclusive marks are kept but not enforced, since
// loading a read-only table into memory writes it once.
class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;
  ~TMemoryFile() override;

  bool IsOpen() const override { return open_; }
  // Keeps the position unless it falls past the new end, which it then becomes.
  void SetSize(int32_t size) override;
  int32_t GetSize() override;
  // Drops the contents.
  void Close() override;
  void Flush() override {}
  // create must be set; an open file starts again empty.
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  // Writing past the end fills the gap with zero bytes. Raises only when memory runs out.
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  // The contents lie in blocks of kBlockSize bytes, so that a growing file is never copied; a
  // file within one block has a block just large enough, doubled as it grows. Full blocks are
  // kept for the next file when this one lets them go: temporary results come and go with
  // every query, and fresh memory costs a page fault per 4 KiB on its first use.
  static constexpr int32_t kBlockSize = 256 * 1024;
  // Room for end bytes; the bytes past size_ hold anything.
  void Reserve(int32_t end);
  // Bytes from .. to - 1 become zero.
  void Zero(int32_t from, int32_t to);
  void Release();

  bool open_ = false;
  std::vector<uint8_t*> blocks_;
  // Of the only block while the file fits in one; kBlockSize otherwise.
  int32_t first_capacity_ = 0;
  int32_t size_ = 0;
  int32_t position_ = 0;
};

}  // namespace orv
