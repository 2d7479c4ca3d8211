#include "platform/read_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace orv {
namespace {

// A copy out of a mapping in progress on this thread: a bus error inside [from, to) jumps back
// to resume instead of ending the process.
struct TCopyGuard {
  sigjmp_buf resume;
  const uint8_t* from;
  const uint8_t* to;
};

thread_local TCopyGuard* t_copy_guard = nullptr;
// Cuts of files through any handle of this process, counted after each is made.
std::atomic<uint64_t> g_cuts{0};
struct sigaction g_previous_bus_action;

void OnBusError(int signal, siginfo_t* info, void* context) {
  TCopyGuard* guard = t_copy_guard;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (guard != nullptr && at >= guard->from && at < guard->to) {
    t_copy_guard = nullptr;
    siglongjmp(guard->resume, 1);
  }
  // Not ours: whoever handled the signal before decides; with no one, the faulting
  // instruction runs again under the default action, which ends the process as it would have.
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
             previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);
  }
}

void InstallBusErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // NODEFER: the jump back leaves the handler without restoring the signal mask, so the
    // signal must not be blocked while it runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous_bus_action);
  });
}

__attribute__((noinline)) void CopySlices(const uint8_t* from, std::span<const IoSlice> slices) {
  for (const IoSlice& slice : slices) {
    if (slice.count == 0) continue;
    std::memcpy(slice.data, from, static_cast<size_t>(slice.count));
    from += slice.count;
  }
}

// Apart from its caller, and with the copy apart from it, so that nothing the jump back would
// lose lives in its frame.
__attribute__((noinline)) bool GuardedCopy(const uint8_t* from, const uint8_t* mapped_end,
                                           std::span<const IoSlice> slices) {
  TCopyGuard guard;
  guard.from = from;
  guard.to = mapped_end;
  if (sigsetjmp(guard.resume, 0) != 0) return false;
  t_copy_guard = &guard;
  CopySlices(from, slices);
  t_copy_guard = nullptr;
  return true;
}

}  // namespace

ReadMapping::~ReadMapping() {
  Unmap();
}

int64_t ReadMapping::Read(int64_t offset, std::span<const IoSlice> slices) {
  if (unmappable_.load(std::memory_order_relaxed) || offset < 0) return -1;
  int64_t total = 0;
  for (const IoSlice& slice : slices) {
    if (slice.count < 0 || slice.count > INT64_MAX - total) return -1;
    total += slice.count;
  }
  if (total == 0 || offset > INT64_MAX - total) return -1;
  const int64_t end = offset + total;
  const uint64_t cuts = g_cuts.load(std::memory_order_acquire);
  {
    std::shared_lock lock(mutex_);
    if (cuts == cuts_seen_) {
      if (end <= size_) return GuardedCopy(base_ + offset, base_ + size_, slices) ? total : -1;
      // Within the size the file had when it was last looked at, and not mapped then: the
      // same answer holds, without asking the system again on every read of a small file.
      if (end <= known_size_) return -1;
    }
  }
  std::unique_lock lock(mutex_);
  if (cuts != cuts_seen_) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    if (st.st_size < size_) Unmap();
    known_size_ = std::min<int64_t>(known_size_, st.st_size);
    cuts_seen_ = cuts;
  }
  if (end > size_ && !Remap(end)) return -1;
  return GuardedCopy(base_ + offset, base_ + size_, slices) ? total : -1;
}

int ReadMapping::Truncate(int64_t size) {
  std::unique_lock lock(mutex_);
  if (size < size_) Unmap();
  known_size_ = std::min(known_size_, size);
  const int error = ::ftruncate(fd_, size) == 0 ? 0 : errno;
  g_cuts.fetch_add(1, std::memory_order_release);
  return error;
}

bool ReadMapping::Remap(int64_t end) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    unmappable_ = true;
    return false;
  }
  const int64_t file_size = st.st_size;
  known_size_ = file_size;
  if (file_size < end || file_size < kMinSize) return false;
  if constexpr (sizeof(size_t) < sizeof(int64_t)) {
    // A mapping of the whole file could not even be addressed.
    if (file_size > int64_t(SIZE_MAX / 2)) {
      unmappable_ = true;
      return false;
    }
  }
  // A file growing in small steps is read the ordinary way past the mapping until the growth
  // adds up: a new mapping costs more than a read.
  if (base_ != nullptr && file_size - size_ < kMinSize / 4) return false;
  void* base = base_ == nullptr ? ::mmap(nullptr, size_t(file_size), PROT_READ, MAP_SHARED, fd_, 0)
                                : ::mremap(base_, size_t(size_), size_t(file_size), MREMAP_MAYMOVE);
  if (base == MAP_FAILED) {
    Unmap();
    unmappable_ = true;
    return false;
  }
  InstallBusErrorHandler();
  base_ = static_cast<uint8_t*>(base);
  size_ = file_size;
  return true;
}

void ReadMapping::Unmap() {
  if (base_ != nullptr) ::munmap(base_, size_t(size_));
  base_ = nullptr;
  size_ = 0;
}

}  // namespace orv
