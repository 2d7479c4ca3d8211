/*
 * Wraps a real Env so tests can count calls and inject faults. FaultEnv::Open hands back a
 * FaultFile around each real file. Each FaultFile call takes the environment's mutex to bump a
 * per-path counter and check the fault lists, drops it for the real transfer, then takes it again
 * to apply byte flips. Transfer faults are used up as they fire, while flips, size limits and
 * failing opens stay until ClearFaults. A crash is one countdown shared by every file and by the
 * Env-level calls: once it reaches zero, later changes report success without reaching the disk,
 * and Flush is skipped.
 */
#include "tests/support/fault_env.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

namespace orv::testing {

// Forwards to the wrapped file and keeps its own last error, so a refused transfer reports EIO,
// ENOSPC or the real file's error through LastError.
class FaultFile final : public OsFile {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<OsFile> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}

  // The lock is released around the real read. Flips are applied afterwards, only to bytes
  // actually returned: a flip at offset 100 changes buffer[4] of a read at 96 that returns 8
  // bytes, and is skipped if that read returns 4.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    int64_t limit;
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).reads;
      limit = env_->TakeTransferFault(FaultEnv::Op::kRead, path_);
    }
    // -2 from TakeTransferFault means fail without touching the file or the buffer.
    if (limit == -2) return Fail(EIO);
    // A short-read fault caps count; with -1 the request goes through whole.
    const int64_t n = file_->ReadAt(offset, buffer, limit >= 0 ? std::min(count, limit) : count);
    if (n < 0) return Fail(file_->LastError());
    std::lock_guard lock(env_->mutex_);
    for (const auto& flip : env_->flips_)
      if (flip.op == FaultEnv::Op::kRead && FaultEnv::Matches(flip.file, path_) &&
          flip.offset >= offset && flip.offset < offset + n)
        static_cast<uint8_t*>(buffer)[flip.offset - offset] ^= flip.mask;
    return n;
  }

  // One transfer, as the real file makes it: the faults apply to the bytes of all the slices.
  int64_t ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) override {
    int64_t limit;
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).reads;
      limit = env_->TakeTransferFault(FaultEnv::Op::kRead, path_);
    }
    if (limit == -2) return Fail(EIO);
    std::vector<IoSlice> allowed;
    // Trims the slices to the byte limit: with limit 10 and slices of 6 and 8 bytes, allowed holds
    // 6 and 4, and slices past the limit are left out. With no fault, left starts at INT64_MAX and
    // every slice passes unchanged.
    for (int64_t left = limit >= 0 ? limit : INT64_MAX; const IoSlice& slice : slices) {
      if (left <= 0) break;
      allowed.push_back({slice.data, std::min(slice.count, left)});
      left -= std::max<int64_t>(slice.count, 0);
    }
    const int64_t n = file_->ReadAtScattered(offset, allowed);
    if (n < 0) return Fail(file_->LastError());
    std::lock_guard lock(env_->mutex_);
    for (const auto& flip : env_->flips_) {
      if (flip.op != FaultEnv::Op::kRead || !FaultEnv::Matches(flip.file, path_) ||
          flip.offset < offset || flip.offset >= offset + n)
        continue;
      // Maps the file offset into the slices as if they were one buffer: with slices of 6 and 4,
      // at = 7 lands on byte 1 of the second slice.
      int64_t at = flip.offset - offset;
      for (const IoSlice& slice : allowed) {
        if (at < slice.count) {
          static_cast<uint8_t*>(slice.data)[at] ^= flip.mask;
          break;
        }
        at -= std::max<int64_t>(slice.count, 0);
      }
    }
    return n;
  }

  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    int64_t want = count;
    std::vector<uint8_t> changed;
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).writes;
      // After a crash the write is counted but dropped, and reported as fully done. The write that
      // ends the countdown still reaches the file.
      if (env_->DropChange(true)) return count;
      const int64_t limit = env_->TakeTransferFault(FaultEnv::Op::kWrite, path_);
      if (limit == -2) return Fail(EIO);
      if (limit >= 0) want = std::min(want, limit);
      // A size limit trims the write to end at max_size: with max_size 100, a 20-byte write at 90
      // writes 10 bytes and one at 100 fails with ENOSPC. A want of zero skips the check.
      const int64_t max_size = env_->SizeLimitOf(path_);
      if (max_size >= 0 && want > 0) {
        if (offset >= max_size) return Fail(ENOSPC);
        want = std::min(want, max_size - offset);
      }
      for (const auto& flip : env_->flips_) {
        if (flip.op != FaultEnv::Op::kWrite || !FaultEnv::Matches(flip.file, path_) ||
            flip.offset < offset || flip.offset >= offset + want)
          continue;
        // The caller's buffer is const, so the first matching flip copies the bytes to write and
        // every flip goes into that copy. With no flip, the original buffer is written.
        if (changed.empty()) {
          const auto* bytes = static_cast<const uint8_t*>(buffer);
          changed.assign(bytes, bytes + want);
        }
        changed[flip.offset - offset] ^= flip.mask;
      }
    }
    // A short-write fault of 0 bytes ends here, returning 0 without a real call.
    if (want <= 0) return 0;
    const int64_t n = file_->WriteAt(offset, changed.empty() ? buffer : changed.data(), want);
    return n < 0 ? Fail(file_->LastError()) : n;
  }

  int64_t Size() override {
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).size_queries;
    }
    const int64_t size = file_->Size();
    return size < 0 ? Fail(file_->LastError()) : size;
  }

  bool Truncate(int64_t size) override {
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).truncates;
      // A dropped truncation after a crash still reports success.
      if (env_->DropChange(false)) return true;
      const int64_t max_size = env_->SizeLimitOf(path_);
      // Any target size above the limit fails with ENOSPC.
      if (max_size >= 0 && size > max_size) return Fail(ENOSPC), false;
    }
    return file_->Truncate(size) || (Fail(file_->LastError()), false);
  }

  bool Flush() override {
    {
      std::lock_guard lock(env_->mutex_);
      ++env_->CountsOf(path_).flushes;
      // After a crash the flush is not passed on and reports success.
      if (env_->crashed_) return true;
    }
    return file_->Flush() || (Fail(file_->LastError()), false);
  }

  int LastError() const override { return error_; }

 private:
  // Records the error for LastError and yields -1, the failure value of the transfer methods. The
  // bool methods pair it with false through the comma operator.
  int64_t Fail(int error) {
    error_ = error;
    return -1;
  }

  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<OsFile> file_;
  int error_ = 0;
};

FaultEnv::FaultEnv(Env* target) : EnvWrapper(target) {}
FaultEnv::~FaultEnv() = default;

// An empty pattern matches everything. Otherwise the whole path, or the part ExtractFileName
// gives, must equal it, so "a.db" matches that name in any folder.
bool FaultEnv::Matches(const std::string& pattern, const std::string& path) {
  return pattern.empty() || pattern == path || pattern == ExtractFileName(path);
}

// Creates a zeroed entry the first time a path is seen; callers hold the lock.
IoCounts& FaultEnv::CountsOf(const std::string& path) {
  return counts_[path];
}

// Every matching fault counts down by one, even when another fires on the same call, and those
// reaching zero are erased. Example: ShortenRead(1, 10) and ShortenRead(1, 4) on one file both
// fire on the next read, which gets 4 bytes; if a FailRead fires as well, the result is -2.
int64_t FaultEnv::TakeTransferFault(Op op, const std::string& path) {
  int64_t result = -1;
  for (auto it = transfer_faults_.begin(); it != transfer_faults_.end();) {
    if (it->op == op && Matches(it->file, path) && --it->remaining == 0) {
      // When two fire together the harsher one wins.
      result = result == -2 || it->bytes < 0
                   ? -2
                   : (result < 0 ? it->bytes : std::min(result, it->bytes));
      it = transfer_faults_.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

// Several matching limits combine to the smallest; -1 means none.
int64_t FaultEnv::SizeLimitOf(const std::string& path) const {
  int64_t limit = -1;
  for (const auto& entry : limits_)
    if (Matches(entry.file, path))
      limit = limit < 0 ? entry.max_size : std::min(limit, entry.max_size);
  return limit;
}

// The countdown runs only while positive. With DropWritesAfter(2), the first write leaves 1, and
// the second reaches 0 and sets crashed_ but still returns false, so it is written. Each change
// after that returns true. Non-write changes always add to changes_ but move the countdown only
// under DropChangesAfter.
bool FaultEnv::DropChange(bool is_write) {
  if (crashed_) return true;
  ++changes_;
  if ((is_write || crash_counts_changes_) && writes_before_crash_ > 0 &&
      --writes_before_crash_ == 0)
    crashed_ = true;
  return false;
}

bool FaultEnv::DropOtherChange() {
  return DropChange(false);
}

// Sets the countdown first, then switches it to count every change; the two steps take the lock
// separately.
void FaultEnv::DropChangesAfter(int64_t k) {
  DropWritesAfter(k);
  std::lock_guard lock(mutex_);
  crash_counts_changes_ = true;
}

int64_t FaultEnv::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// Callers already hold mutex_. The injected error overrides the target's in LastError until the
// next Open or PassOther clears it.
void FaultEnv::Inject(int error) {
  injected_error_ = error;
}
void FaultEnv::ClearInjected() {
  injected_error_ = 0;
}

// A byte limit of -1 is the fail marker that TakeTransferFault turns into -2.
void FaultEnv::FailRead(int64_t nth, const std::string& file) {
  ShortenRead(nth, -1, file);
}
void FaultEnv::FailWrite(int64_t nth, const std::string& file) {
  ShortenWrite(nth, -1, file);
}

// An nth below 1 is raised to 1, meaning the next matching read.
void FaultEnv::ShortenRead(int64_t nth, int64_t bytes, const std::string& file) {
  std::lock_guard lock(mutex_);
  transfer_faults_.push_back({Op::kRead, file, std::max<int64_t>(nth, 1), bytes});
}

void FaultEnv::ShortenWrite(int64_t nth, int64_t bytes, const std::string& file) {
  std::lock_guard lock(mutex_);
  transfer_faults_.push_back({Op::kWrite, file, std::max<int64_t>(nth, 1), bytes});
}

void FaultEnv::LimitFileSize(int64_t max_size, const std::string& file) {
  std::lock_guard lock(mutex_);
  limits_.push_back({file, max_size});
}

void FaultEnv::FlipByteOnRead(const std::string& file, int64_t offset, uint8_t mask) {
  std::lock_guard lock(mutex_);
  flips_.push_back({Op::kRead, file, offset, mask});
}

void FaultEnv::FlipByteOnWrite(const std::string& file, int64_t offset, uint8_t mask) {
  std::lock_guard lock(mutex_);
  flips_.push_back({Op::kWrite, file, offset, mask});
}

void FaultEnv::FailOpen(const std::string& file) {
  std::lock_guard lock(mutex_);
  failing_opens_.push_back(file);
}

// k = 0 crashes at once, and a negative k is treated as 0.
void FaultEnv::DropWritesAfter(int64_t k) {
  std::lock_guard lock(mutex_);
  writes_before_crash_ = std::max<int64_t>(k, 0);
  crash_counts_changes_ = false;
  crashed_ = writes_before_crash_ == 0;
}

bool FaultEnv::Crashed() const {
  std::lock_guard lock(mutex_);
  return crashed_;
}

// Sets the countdown to -1, which DropWritesAfter never does, so no crash is pending; changes_ and
// counts_ are kept.
void FaultEnv::ClearFaults() {
  std::lock_guard lock(mutex_);
  transfer_faults_.clear();
  flips_.clear();
  limits_.clear();
  failing_opens_.clear();
  writes_before_crash_ = -1;
  crash_counts_changes_ = false;
  crashed_ = false;
}

// Sums every recorded path the pattern matches, so a bare name adds up that name in every folder.
IoCounts FaultEnv::Counts(const std::string& file) const {
  std::lock_guard lock(mutex_);
  IoCounts sum;
  for (const auto& [path, c] : counts_) {
    if (!Matches(file, path)) continue;
    sum.opens += c.opens;
    sum.reads += c.reads;
    sum.writes += c.writes;
    sum.truncates += c.truncates;
    sum.flushes += c.flushes;
    sum.size_queries += c.size_queries;
    sum.others += c.others;
  }
  return sum;
}

void FaultEnv::ResetCounts() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

std::unique_ptr<OsFile> FaultEnv::Open(const std::string& path, const FileOpenOptions& options) {
  FileOpenOptions actual = options;
  {
    std::lock_guard lock(mutex_);
    // Clears an error injected by an earlier call so LastError describes this open.
    ClearInjected();
    ++CountsOf(path).opens;
    for (const auto& pattern : failing_opens_)
      if (Matches(pattern, path)) return Inject(EACCES), nullptr;
    // After a crash, a creating open of an existing file has create turned off, so the file keeps
    // its bytes from before the crash.
    if (crashed_ && actual.create && target()->FileExists(path)) actual.create = false;
    // Before the crash a creating open counts as a change. Under DropChangesAfter that can be the
    // change that sets off the crash, and this open itself still goes through.
    if (options.create && !crashed_) DropOtherChange();
  }
  // Lock released for the real open. On failure, LastError returns the target's error because
  // injected_error_ was cleared.
  std::unique_ptr<OsFile> file = target()->Open(path, actual);
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(this, path, std::move(file));
}

// Changing calls after a crash report success without reaching the target. Renames and replaces
// are counted under the source path.
bool FaultEnv::PassOther(const std::string& path, bool changes, const std::function<bool()>& call) {
  {
    std::lock_guard lock(mutex_);
    ClearInjected();
    ++CountsOf(path).others;
    if (changes && DropOtherChange()) return true;
  }
  return call();
}

bool FaultEnv::FileExists(const std::string& path) {
  return PassOther(path, false, [&] { return target()->FileExists(path); });
}
bool FaultEnv::DirectoryExists(const std::string& path) {
  return PassOther(path, false, [&] { return target()->DirectoryExists(path); });
}
bool FaultEnv::DeleteFile(const std::string& path) {
  return PassOther(path, true, [&] { return target()->DeleteFile(path); });
}
bool FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  return PassOther(from, true, [&] { return target()->RenameFile(from, to); });
}
bool FaultEnv::ReplaceFile(const std::string& from, const std::string& to) {
  return PassOther(from, true, [&] { return target()->ReplaceFile(from, to); });
}
bool FaultEnv::CreateDirectory(const std::string& path) {
  return PassOther(path, true, [&] { return target()->CreateDirectory(path); });
}
bool FaultEnv::RemoveDirectory(const std::string& path) {
  return PassOther(path, true, [&] { return target()->RemoveDirectory(path); });
}
bool FaultEnv::ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  return PassOther(path, false, [&] { return target()->ListDirectory(path, entries); });
}
bool FaultEnv::IsReadOnly(const std::string& path) {
  return PassOther(path, false, [&] { return target()->IsReadOnly(path); });
}
bool FaultEnv::SetReadOnly(const std::string& path, bool read_only) {
  return PassOther(path, true, [&] { return target()->SetReadOnly(path, read_only); });
}

// Counted only; no fault applies and the injected error is left as it is.
std::string FaultEnv::FileSystemName(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    ++CountsOf(path).others;
  }
  return target()->FileSystemName(path);
}

int64_t FaultEnv::FreeSpace(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    ++CountsOf(path).others;
  }
  return target()->FreeSpace(path);
}

// An error injected by Open wins over the target's own last error.
int FaultEnv::LastError() const {
  std::lock_guard lock(mutex_);
  return injected_error_ != 0 ? injected_error_ : target()->LastError();
}

}  // namespace orv::testing
