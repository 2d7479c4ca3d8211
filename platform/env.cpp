/*
 * Implements the POSIX file environment: PosixEnv opens files and works on paths, and the files it
 * opens are PosixFile handles that read and write at given offsets. Open first takes a
 * non-blocking flock, exclusive or shared, which sets the sharing rules between handles. A handle
 * that may write and is not temporary then registers in the process-wide WriterLocks table. That
 * table keeps one open-file-description write lock per device and inode, so a writer in another
 * process is refused. A PosixFile returns its lock in its destructor. Failures store an errno
 * value that LastError() reports, and the call itself returns -1, false, nullptr or an empty
 * string.
 */
#include "platform/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/read_mapping.h"

namespace orv {

// The fallback makes one ReadAt per slice through ReadSliceBySlice. A short read ends the whole
// transfer, and an error after some bytes returns those bytes.
int64_t OsFile::ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) {
  return ReadSliceBySlice(offset, slices, [this](int64_t at, void* data, int64_t count) {
    return ReadAt(at, data, count);
  });
}

namespace {

// One writer per file across processes. Every handle of this process that may write a file
// shares one open-file-description lock on it, taken by the first and let go with the last, so
// handles of this process never conflict with each other while another process's writer is
// refused. The locks are independent of the flock() sharing rules below.
class WriterLocks {
 public:
  using Key = std::pair<dev_t, ino_t>;

  // A function-local static built on first use, so every PosixEnv and PosixFile in the process
  // shares one table.
  static WriterLocks& Instance() {
    static WriterLocks locks;
    return locks;
  }

  // 0, or EBUSY when another process writes the file, or another errno.
  int Acquire(const std::string& path, const struct stat& st) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A child made by fork() inherits the table but not the right to write.
    if (owner_ != ::getpid()) {
      // The child closes its inherited copies and forgets them, so it has to lock a fresh open of
      // its own. Closing them does not drop the lock that the parent's copies still hold.
      for (const auto& entry : held_) ::close(entry.second.fd);
      held_.clear();
      owner_ = ::getpid();
    }
    // Keyed by device and inode, so different paths that name one file share one entry.
    const Key key(st.st_dev, st.st_ino);
    auto it = held_.find(key);
    // The file is already held here, so this only counts one more handle. No system call is made,
    // which is why handles of one process never refuse each other.
    if (it != held_.end()) {
      ++it->second.count;
      return 0;
    }
    // A separate descriptor owns the lock, so the lock outlives the closing of any single handle.
    // Because it is opened by path again, the next check confirms that it is still the same file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat mine;
    // If the path now names another inode, the lock would guard the wrong file, so the open is
    // reported as busy.
    if (::fstat(fd, &mine) != 0 || mine.st_dev != st.st_dev || mine.st_ino != st.st_ino) {
      ::close(fd);
      return EBUSY;
    }
    // Zero l_start and l_len lock the whole file, including bytes beyond its current end.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait. A conflicting lock gives EAGAIN or EACCES, which become EBUSY so
    // that callers can tell "in use" apart from other errors.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno == EAGAIN || errno == EACCES ? EBUSY : errno;
      ::close(fd);
      return error;
    }
    held_.emplace(key, Held{fd, 1});
    return 0;
  }

  // Drops one reference. The descriptor, and with it the lock, is closed only when the count
  // reaches zero. An unknown key, or a call in a forked child, does nothing.
  void Release(const Key& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (owner_ != ::getpid()) return;
    auto it = held_.find(key);
    if (it == held_.end() || --it->second.count > 0) return;
    ::close(it->second.fd);
    held_.erase(it);
  }

 private:
  // fd holds the lock, and count is the number of handles in this process that share it.
  struct Held {
    int fd;
    int count;
  };
  std::mutex mutex_;
  // The process that filled held_. It is compared on each call to detect a forked child.
  pid_t owner_ = ::getpid();
  std::map<Key, Held> held_;
};

class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string path, bool delete_on_close)
      : fd_(fd), path_(std::move(path)), delete_on_close_(delete_on_close) {}
  ~PosixFile() override {
    if (writer_) WriterLocks::Instance().Release(*writer_);
    ::close(fd_);
    // A temporary file is unlinked as soon as it is open; this only catches a failed unlink.
    if (delete_on_close_ && !unlinked_) ::unlink(path_.c_str());
  }

  void MarkUnlinked() { unlinked_ = true; }
  // Open calls this only after Acquire succeeded, so the destructor's Release balances exactly one
  // Acquire.
  void HoldWriterLock(WriterLocks::Key key) { writer_ = key; }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    if (offset < 0 || count < 0) return Fail(EINVAL);
    const IoSlice whole{buffer, count};
    // A negative result means the mapping did not serve the range, and the read falls back to
    // pread.
    if (const int64_t copied = mapping_.Read(offset, std::span(&whole, 1)); copied >= 0)
      return copied;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      // Each pread asks for at most INT_MAX bytes. A 5 GiB request becomes two INT_MAX chunks and
      // then the rest.
      size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, INT_MAX));
      ssize_t n = ::pread(fd_, out + done, chunk, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // An error after some progress returns the partial count. EINTR is retried, and a zero
        // result (end of file) stops the loop.
        return done > 0 ? done : Fail(errno);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  int64_t ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) override {
    if (offset < 0) return Fail(EINVAL);
    if (const int64_t copied = mapping_.Read(offset, slices); copied >= 0) return copied;
    // Each preadv gets at most 256 vectors and INT_MAX bytes. next and into record where the
    // following call resumes after a partial transfer.
    constexpr int kMaxVectors = 256;
    iovec vectors[kMaxVectors];
    size_t next = 0;   // the first slice not wholly read
    int64_t into = 0;  // bytes of it already read
    int64_t done = 0;
    while (next < slices.size()) {
      int count = 0;
      int64_t asked = 0;
      for (size_t k = next; k < slices.size() && count < kMaxVectors && asked < INT_MAX; ++k) {
        const int64_t skip = k == next ? into : 0;
        // A slice with a negative count fails with EINVAL.
        if (slices[k].count < skip) return Fail(EINVAL);
        // The last vector may be trimmed to keep the total within INT_MAX. The rest of that slice
        // is asked for on the next pass.
        const int64_t length = std::min<int64_t>(slices[k].count - skip, INT_MAX - asked);
        if (length == 0) continue;
        vectors[count++] = {static_cast<char*>(slices[k].data) + skip, size_t(length)};
        asked += length;
      }
      if (count == 0) break;
      const ssize_t n = ::preadv(fd_, vectors, count, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? done : Fail(errno);
      }
      if (n == 0) break;
      done += n;
      // Consumes n bytes across the slices. For example, with slices of 10 and 20 bytes and n =
      // 15, the first slice is filled (left becomes 5, next 1), then into becomes 5. The next call
      // starts at data+5 and asks for 15 bytes.
      for (int64_t left = n; left > 0 && next < slices.size();) {
        const int64_t room = slices[next].count - into;
        if (left < room) {
          into += left;
          left = 0;
        } else {
          left -= room;
          into = 0;
          ++next;
        }
      }
      // Steps past empty slices so that next always points at a slice with room left.
      while (next < slices.size() && slices[next].count - into == 0) {
        into = 0;
        ++next;
      }
    }
    return done;
  }

  // Uses the same chunking and EINTR handling as ReadAt. A zero result from pwrite returns a short
  // count.
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
    if (offset < 0 || count < 0) return Fail(EINVAL);
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, INT_MAX));
      ssize_t n = ::pwrite(fd_, in + done, chunk, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? done : Fail(errno);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(errno);
    return st.st_size;
  }

  bool Truncate(int64_t size) override {
    if (size < 0) return Fail(EINVAL), false;
    // Resizing goes through mapping_, and a nonzero result from it is taken as an errno value.
    if (const int error = mapping_.Truncate(size); error != 0) return Fail(error), false;
    return true;
  }

  bool Flush() override {
    // fdatasync flushes the data and the metadata needed to read it back, but not timestamps.
    if (::fdatasync(fd_) != 0) return Fail(errno), false;
    return true;
  }

  int LastError() const override { return last_error_; }

 private:
  // Returns -1, so int64 methods can write `return Fail(e)`. Bool methods discard it with the
  // comma operator.
  int64_t Fail(int error) {
    last_error_ = error;
    return -1;
  }

  // Must stay declared before mapping_, which is built from it. Members are initialized in
  // declaration order.
  int fd_;
  // Reads of data the system caches copy straight out of the page cache.
  ReadMapping mapping_{fd_};
  std::string path_;
  bool delete_on_close_;
  bool unlinked_ = false;
  // Set only while this handle counts in WriterLocks.
  std::optional<WriterLocks::Key> writer_;
  int last_error_ = 0;
};

class PosixEnv final : public Env {
 public:
  std::unique_ptr<OsFile> Open(const std::string& path, const FileOpenOptions& options) override {
    int flags = O_CLOEXEC | (options.read_only ? O_RDONLY : O_RDWR);
    // Truncation waits until the lock is held, so a refused create leaves the file alone.
    if (options.create) flags |= O_CREAT;
    // 0644 is reduced further by the umask.
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return Fail(errno), nullptr;
    struct stat st;
    // A directory opens on POSIX, so it is refused here with EISDIR.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd);
      return Fail(error), nullptr;
    }
    // Sharing rules between handles of this process (and others): an exclusive open takes an
    // exclusive lock, any other open a shared one, so the two kinds exclude each other.
    if (::flock(fd, (options.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      // EWOULDBLOCK means the other kind of handle holds the file, and it is reported as EBUSY.
      int error = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return Fail(error), nullptr;
    }
    // Read-only and temporary handles never take the cross-process writer lock.
    const bool writer = !options.read_only && !options.delete_on_close;
    if (writer) {
      if (const int error = WriterLocks::Instance().Acquire(path, st); error != 0) {
        ::close(fd);
        return Fail(error), nullptr;
      }
    }
    // The key comes from the same fstat that Acquire used, so Release finds the same entry.
    const WriterLocks::Key key(st.st_dev, st.st_ino);
    // Truncation happens only after both locks are held. If it fails, the writer lock is given
    // back.
    if (options.create && ::ftruncate(fd, 0) != 0) {
      int error = errno;
      if (writer) WriterLocks::Instance().Release(key);
      ::close(fd);
      return Fail(error), nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd, path, options.delete_on_close);
    if (writer) file->HoldWriterLock(key);
    // The open descriptor keeps the data after the unlink. If the unlink fails, the destructor
    // tries again.
    if (options.delete_on_close && ::unlink(path.c_str()) == 0) file->MarkUnlinked();
    return file;
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool DeleteFile(const std::string& path) override { return Check(::unlink(path.c_str())); }

  bool RenameFile(const std::string& from, const std::string& to) override {
    // Refuse to replace an existing file, as the engine's callers expect.
    if (from != to && ::access(to.c_str(), F_OK) == 0) return Fail(EEXIST), false;
    return Check(::rename(from.c_str(), to.c_str()));
  }

  bool ReplaceFile(const std::string& from, const std::string& to) override {
    // rename replaces an existing target in one step.
    return Check(::rename(from.c_str(), to.c_str()));
  }

  bool CreateDirectory(const std::string& path) override {
    return Check(::mkdir(path.c_str(), 0755));
  }

  bool RemoveDirectory(const std::string& path) override { return Check(::rmdir(path.c_str())); }

  bool ListDirectory(const std::string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    // An empty path lists the current directory, and the entries are joined to that empty path.
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return Fail(errno), false;
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Entries that vanish or cannot be examined are skipped silently. stat follows symbolic
      // links, so a link reports its target.
      if (::stat(JoinPath(path, name).c_str(), &st) != 0) continue;
      DirEntry entry;
      entry.name = name;
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.size = st.st_size;
      entry.modified_unix_seconds = st.st_mtime;
      // Uses the same rule as IsReadOnly: the owner write bit is clear.
      entry.read_only = (st.st_mode & S_IWUSR) == 0;
      entries->push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
  }

  bool IsReadOnly(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  }

  bool SetReadOnly(const std::string& path, bool read_only) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(errno), false;
    mode_t mode =
        read_only ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    // The mask drops the file-type bits from st_mode before chmod.
    return Check(::chmod(path.c_str(), mode & 07777));
  }

  std::string FileSystemName(const std::string& path) override {
    struct statfs st;
    std::string probe = path;
    // A file that does not exist yet is judged by its folder.
    if (::statfs(probe.c_str(), &st) != 0) {
      // A bare name such as "log.db" has no folder part, so "." is probed instead.
      probe = ExtractFileDir(path);
      if (probe.empty()) probe = ".";
      if (::statfs(probe.c_str(), &st) != 0) return Fail(errno), std::string();
    }
    // An unlisted type returns an empty string and leaves LastError unchanged.
    switch (static_cast<unsigned long>(st.f_type)) {
      case 0xEF53:
        return "ext4";  // ext2, ext3 and ext4 share the magic
      case 0x58465342:
        return "xfs";
      case 0x9123683E:
        return "btrfs";
      case 0x2FC12FC1:
        return "zfs";
      case 0x01021994:
        return "tmpfs";
      case 0x794C7630:
        return "overlay";
      case 0x4D44:
        return "vfat";
      case 0x5346544E:
        return "ntfs";
      case 0x65735546:
        return "fuse";
      case 0x6969:
        return "nfs";
      case 0x9660:
        return "iso9660";
      case 0x15013346:
        return "udf";
      case 0x2011BAB0:
        return "exfat";
      case 0xF2F52010:
        return "f2fs";
      case 0x52654973:
        return "reiserfs";
      case 0x858458F6:
        return "ramfs";
      default:
        return "";
    }
  }

  int64_t FreeSpace(const std::string& path) override {
    struct statvfs st;
    std::string probe = path;
    if (::statvfs(probe.c_str(), &st) != 0) {
      probe = ExtractFileDir(path);
      if (probe.empty()) probe = ".";
      if (::statvfs(probe.c_str(), &st) != 0) return Fail(errno), -1;
    }
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize. For example,
    // 1000 blocks × 4096 bytes give 4,096,000 bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

  bool Identity(const std::string& path, FileIdentity* identity) override {
    struct stat st;
    // An empty path means the current directory.
    if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return Fail(errno), false;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  int LastError() const override { return last_error_; }

 private:
  void Fail(int error) { last_error_ = error; }
  bool Check(int rc) {
    if (rc == 0) return true;
    Fail(errno);
    return false;
  }

  int last_error_ = 0;
};

}  // namespace

// One PosixEnv serves the whole process, so its last_error_ is shared by all callers.
Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

// "a/b/c" gives "a/b", "/x" gives "/", and "x" gives "".
std::string ExtractFileDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "a/b" gives "b", "a/" gives "", and "x" gives "x".
std::string ExtractFileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a" or "a/" joined with "b" gives "a/b", and an empty dir gives "b".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace orv
