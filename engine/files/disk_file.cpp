/*
 * Implements a file on the local disk over an Env handle, keeping its own 32-bit position and
 * reading and writing at that offset. unsynced_ records writes since the last flush, so Flush and
 * Close sync only when something changed, and never for read-only or temporary files. Changing the
 * exclusive or read-only mark on an open file reopens it; on a closed or temporary file the mark
 * is only recorded for the next Open. Open refuses a busy file, otherwise falls back to read-only,
 * and every size is capped at kMaxSize.
 */
#include "engine/files/disk_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "platform/exception.h"

namespace orv {

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, std::string file_name, std::string folder,
                     Env* env)
    : TAbstractFile(owner, std::move(file_name)), env_(env), folder_(std::move(folder)) {}

TDiskFile::~TDiskFile() {
  try {
    Close();
  } catch (const std::exception&) {
    // Nothing can be reported from here; the handle is gone either way.
  }
}

// A temporary file is opened to be deleted on close, so it is never reopened; only its mark
// changes.
void TDiskFile::SetExclusive(bool exclusive) {
  if (exclusive == Exclusive()) return;
  if (!IsOpen() || Temporary())
    TAbstractFile::SetExclusive(exclusive);
  else
    ReopenWithMarks(exclusive, ReadOnly());
}

void TDiskFile::SetReadOnly(bool read_only) {
  if (read_only == ReadOnly()) return;
  if (!IsOpen() || Temporary())
    TAbstractFile::SetReadOnly(read_only);
  else
    ReopenWithMarks(Exclusive(), read_only);
}

// unsynced_ is set before the checks, so a later Flush still runs after a failed truncate; the
// position moves to the new size only on success.
void TDiskFile::SetSize(int32_t size) {
  if (handle_) unsynced_ = true;
  if (!handle_ || size < 0 || !handle_->Truncate(size))
    throw Exception(fmt::format("TDiskFile.SetSize - Cannot set size of file \"{}\"", Path()));
  position_ = size;
}

// Sizes above kMaxSize raise rather than being cut to 32 bits.
int32_t TDiskFile::GetSize() {
  int64_t size = handle_ ? handle_->Size() : -1;
  if (size < 0)
    throw Exception(fmt::format("TDiskFile.GetSize - Cannot get size of file \"{}\"", Path()));
  if (size > kMaxSize)
    throw Exception(
        fmt::format("TDiskFile.GetSize - File \"{}\" is larger than {} bytes", Path(), kMaxSize));
  return static_cast<int32_t>(size);
}

// The handle is dropped and the position reset even when the flush fails, so the file is closed
// before the exception leaves.
void TDiskFile::Close() {
  if (!handle_) return;
  // A temporary file vanishes with its handle, so there is nothing worth flushing.
  bool flushed = ReadOnly() || Temporary() || !unsynced_ || handle_->Flush();
  unsynced_ = false;
  handle_.reset();
  position_ = 0;
  if (!flushed) throw Exception(fmt::format("TDiskFile.Close - Cannot flush file \"{}\"", Path()));
}

void TDiskFile::Flush() {
  if (!handle_ || ReadOnly() || Temporary() || !unsynced_) return;
  if (!handle_->Flush())
    throw Exception(fmt::format("TDiskFile.Flush - Cannot flush file \"{}\"", Path()));
  unsynced_ = false;
}

// unsynced_ starts true on create, so a new file is flushed at Close even with nothing written.
void TDiskFile::Open(bool create) {
  Close();
  const std::string path = Path();
  FileOpenOptions options;
  options.create = create;
  options.read_only = ReadOnly();
  options.exclusive = Exclusive();
  options.delete_on_close = Temporary();
  // Another process writing the file is not a reason to fall back to reading it.
  const auto refuse_if_busy = [&] {
    if (!handle_ && env_->LastError() == EBUSY)
      throw Exception(fmt::format("Cannot open file \"{}\": it is in use", path));
  };
  if (create) {
    // The read-only attribute protects a file from being replaced, whoever asks.
    if (!env_->IsReadOnly(path)) handle_ = env_->Open(path, options);
    refuse_if_busy();
    if (!handle_) throw Exception(fmt::format("Cannot create file \"{}\"", path));
  } else {
    // A writable open is tried only when neither the mark nor the disk attribute says read-only;
    // otherwise, or on failure, the read-only retry runs.
    if (!ReadOnly() && !env_->IsReadOnly(path)) {
      handle_ = env_->Open(path, options);
      refuse_if_busy();
    }
    if (!handle_) {
      // Remembers a writable mark, so a failed retry puts it back before the error is raised.
      bool fallback = !ReadOnly();
      TAbstractFile::SetReadOnly(true);
      options.read_only = true;
      handle_ = env_->Open(path, options);
      if (!handle_ && fallback) TAbstractFile::SetReadOnly(false);
    }
    if (!handle_) throw Exception(fmt::format("Cannot open file \"{}\"", path));
  }
  position_ = 0;
  unsynced_ = create;
  // An oversized file is released again, so no handle outlives the error.
  if (handle_->Size() > kMaxSize) {
    handle_.reset();
    throw Exception(
        fmt::format("TDiskFile.Open - File \"{}\" is larger than {} bytes", path, kMaxSize));
  }
}

// A failed read, or one at end of file, returns 0 without moving the position.
int32_t TDiskFile::Read(void* buffer, int32_t count) {
  if (!handle_ || count <= 0) return 0;
  int64_t done = handle_->ReadAt(position_, buffer, count);
  if (done <= 0) return 0;
  position_ += static_cast<int32_t>(done);
  return static_cast<int32_t>(done);
}

// Only kFromEnd needs the file's size; a negative target from SeekTarget leaves position_
// unchanged.
int32_t TDiskFile::Seek(int32_t offset, int origin) {
  if (!handle_) return -1;
  int64_t size = origin == kFromEnd ? handle_->Size() : 0;
  int32_t target = SeekTarget(position_, size, offset, origin);
  if (target >= 0) position_ = target;
  return target;
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (!handle_ || count < 0) return 0;
  unsynced_ = true;
  // For example, at position 100 in a 500-byte file, Write(buf, 0) leaves 100 bytes.
  if (count == 0) {
    handle_->Truncate(position_);
    return 0;
  }
  // The file may not grow past what a 32-bit position can reach.
  count = std::min(count, kMaxSize - position_);
  if (count == 0) return 0;
  int64_t done = handle_->WriteAt(position_, buffer, count);
  if (done <= 0) return 0;
  position_ += static_cast<int32_t>(done);
  return static_cast<int32_t>(done);
}

}  // namespace orv
