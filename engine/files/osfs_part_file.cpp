/*
 * Implements the part-file streams. The abstract base turns sequential Read, Write and Seek into
 * the positional ReadAt and WriteAt calls of each variant, moving one shared position_, and adds
 * exact-count and copy helpers on top. The disk variant forwards transfers to an OsFile from its
 * Env and records whether anything was written since the last sync, so that Flush and Close reach
 * the device only when needed. The memory variant keeps its bytes in a vector capped at kMaxSize
 * and grows it on writes past the end. Changing the read-only or exclusive mode of an open disk
 * part reopens it in place at its old position.
 */
#include "engine/files/osfs_part_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/exception.h"

namespace orv {

int64_t TOSFSAbstractFile::Read(void* buffer, int64_t count) {
  // The position advances only by what ReadAt reports, so a short read leaves it just past the
  // last byte actually read.
  int64_t done = ReadAt(position_, buffer, count);
  position_ += done;
  return done;
}

int64_t TOSFSAbstractFile::ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) {
  return ReadSliceBySlice(offset, slices, [this](int64_t at, void* data, int64_t count) {
    return ReadAt(at, data, count);
  });
}

int64_t TOSFSAbstractFile::Write(const void* buffer, int64_t count) {
  int64_t done = WriteAt(position_, buffer, count);
  position_ += done;
  return done;
}

int64_t TOSFSAbstractFile::Seek(int origin, int64_t offset) {
  int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    base = GetSize();
    // A size that cannot be had fails the seek rather than measuring from zero.
    if (base < 0) return -1;
  } else if (origin != 0) {
    return -1;
  }
  int64_t target;
  // An overflowing sum or a negative target returns -1 with position_ untouched; e.g. origin 1 at
  // position 10 with offset -20 gives -10 and fails.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = target;
  return position_;
}

void TOSFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  // A zero count returns at once without calling Read, so it never throws.
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TOSFSAbstractFile.ReadBuffer - Stream read error");
}

void TOSFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TOSFSAbstractFile.WriteBuffer - Stream write error");
}

int64_t TOSFSAbstractFile::CopyFrom(TOSFSAbstractFile& source, int64_t count) {
  constexpr int64_t kBufferSize = 61440;
  // Count 0 rewinds the source and takes its whole size; a size of -1 then makes the copy a no-op
  // returning 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  // The buffer is the smaller of count and 61440 bytes: a 100-byte copy allocates 100 bytes, and a
  // 200000-byte copy runs in four chunks.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kBufferSize)));
  for (int64_t left = count; left > 0;) {
    int64_t chunk = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
    // A chunk that either side cannot move in full throws from ReadBuffer or WriteBuffer, so a
    // partial copy is never returned as a count.
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    left -= chunk;
  }
  return count;
}

TOSFSDiskFile::TOSFSDiskFile(std::string path, Env* env)
    : TOSFSAbstractFile(std::move(path)), env_(env) {}

TOSFSDiskFile::~TOSFSDiskFile() {
  Close();
}

void TOSFSDiskFile::Reopen() {
  // Open resets position_ to 0, so the old position is saved and restored only when the reopen
  // succeeds; on failure the part stays closed at 0.
  int64_t position = position_;
  Close();
  if (Open(false)) position_ = position;
}

void TOSFSDiskFile::SetExclusive(bool exclusive) {
  // An unchanged mode returns early, so an open file is not closed and reopened for nothing.
  if (exclusive == Exclusive()) return;
  TOSFSAbstractFile::SetExclusive(exclusive);
  if (IsOpen()) Reopen();
}

void TOSFSDiskFile::SetReadOnly(bool read_only) {
  if (read_only == ReadOnly()) return;
  TOSFSAbstractFile::SetReadOnly(read_only);
  if (IsOpen()) Reopen();
}

bool TOSFSDiskFile::Open(bool create) {
  Close();
  FileOpenOptions options;
  options.create = create;
  // A file being created is always opened writable, even when the part is marked read-only.
  options.read_only = ReadOnly() && !create;
  options.exclusive = Exclusive();
  file_ = env_->Open(FileName(), options);
  position_ = 0;
  // A newly created file counts as written, so its first Flush or Close syncs it.
  sync_pending_ = create;
  return file_ != nullptr;
}

void TOSFSDiskFile::Close() {
  if (!file_) return;
  // Only a writable part with unsynced writes is flushed on close.
  if (!ReadOnly() && sync_pending_) file_->Flush();
  sync_pending_ = false;
  file_.reset();
}

bool TOSFSDiskFile::Flush() {
  if (!file_) return false;
  // With nothing pending, Flush succeeds without a device call; a failed sync leaves the flag set,
  // so a later Flush tries again.
  if (!sync_pending_) return true;
  if (!file_->Flush()) return false;
  sync_pending_ = false;
  return true;
}

bool TOSFSDiskFile::SetSize(int64_t size) {
  if (!file_ || ReadOnly() || size < 0) return false;
  sync_pending_ = true;
  return file_->Truncate(size);
}

int64_t TOSFSDiskFile::GetSize() {
  return file_ ? file_->Size() : -1;
}

int64_t TOSFSDiskFile::Write(const void* buffer, int64_t count) {
  if (count == 0) {
    // A zero-byte write truncates at the current position and reports 0, whether or not the
    // truncation succeeded.
    SetSize(position_);
    return 0;
  }
  return TOSFSAbstractFile::Write(buffer, count);
}

int64_t TOSFSDiskFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (!file_ || count <= 0 || offset < 0) return 0;
  // Negative results from the OS file are clamped to 0, keeping the short-count convention.
  return std::max<int64_t>(file_->ReadAt(offset, buffer, count), 0);
}

int64_t TOSFSDiskFile::ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) {
  if (!file_ || offset < 0) return 0;
  return std::max<int64_t>(file_->ReadAtScattered(offset, slices), 0);
}

int64_t TOSFSDiskFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (!file_ || ReadOnly() || count <= 0 || offset < 0) return 0;
  sync_pending_ = true;
  return std::max<int64_t>(file_->WriteAt(offset, buffer, count), 0);
}

void TOSFSMemoryFile::Assign(std::vector<uint8_t> bytes) {
  data_ = std::move(bytes);
  // Assign opens the part whatever its earlier state and rewinds it.
  open_ = true;
  position_ = 0;
}

bool TOSFSMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TOSFSMemoryFile.Open - File cannot be open, only creation is available.");
  // Creating discards any bytes the part held.
  data_.clear();
  open_ = true;
  position_ = 0;
  return true;
}

void TOSFSMemoryFile::Close() {
  open_ = false;
  data_ = {};
}

bool TOSFSMemoryFile::SetSize(int64_t size) {
  if (!open_ || ReadOnly() || size < 0 || size > kMaxSize) return false;
  try {
    // A large resize can throw bad_alloc; it becomes a false result, so transfers keep their
    // no-throw rule.
    data_.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int64_t TOSFSMemoryFile::GetSize() {
  return open_ ? static_cast<int64_t>(data_.size()) : -1;
}

int64_t TOSFSMemoryFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  // Reads at or past the end return 0, and a read across the end is cut: size 10, offset 8, count
  // 5 copies 2 bytes.
  if (!open_ || count <= 0 || offset < 0 || offset >= size) return 0;
  int64_t n = std::min(count, size - offset);
  std::memcpy(buffer, data_.data() + offset, static_cast<size_t>(n));
  return n;
}

int64_t TOSFSMemoryFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  // Comparing offset with kMaxSize - count rejects any write ending past kMaxSize without
  // computing offset + count, which could overflow.
  if (!open_ || ReadOnly() || count <= 0 || offset < 0 || offset > kMaxSize - count) return 0;
  const int64_t end = offset + count;
  // A write past the end first grows the vector to end; resize zero-fills any gap between the old
  // size and offset.
  if (end > static_cast<int64_t>(data_.size()) && !SetSize(end)) return 0;
  std::memcpy(data_.data() + offset, buffer, static_cast<size_t>(count));
  return count;
}

}  // namespace orv
