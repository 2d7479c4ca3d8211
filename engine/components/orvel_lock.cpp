#include "engine/components/orvel_lock.h"

#include <fmt/format.h>

#include "platform/exception.h"

namespace orv {

namespace {

// The lock the current thread took last of those it holds.
thread_local TOrvelLock* t_top = nullptr;

}  // namespace

TOrvelLock::~TOrvelLock() = default;

void TOrvelLock::Enter() {
  if (HeldByThisThread()) {
    ++depth_;
    return;
  }
  for (const TOrvelLock* held = t_top; held != nullptr; held = held->below_) {
    if (held->Rank() >= rank_)
      throw Exception(fmt::format("TOrvelLock.Enter - the {} cannot be taken while the {} is held.",
                                  name_, held->Name()));
  }
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
  below_ = t_top;
  t_top = this;
}

void TOrvelLock::Leave() {
  if (!HeldByThisThread())
    throw Exception(fmt::format("TOrvelLock.Leave - the {} is not held by this thread.", name_));
  if (--depth_ > 0) return;
  // Locks may be left in any order; every lock of the chain is this thread's to relink.
  if (t_top == this) {
    t_top = below_;
  } else {
    TOrvelLock* above = t_top;
    while (above != nullptr && above->below_ != this) above = above->below_;
    if (above != nullptr) above->below_ = below_;
  }
  below_ = nullptr;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace orv
