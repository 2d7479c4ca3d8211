#include "engine/components/orvel_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/exception.h"

namespace orv {

namespace {

// The locks the current thread holds, in the order it took them.
thread_local std::vector<const TOrvelLock*> t_held;

}  // namespace

TOrvelLock::~TOrvelLock() = default;

void TOrvelLock::Enter() {
  if (HeldByThisThread()) {
    ++depth_;
    return;
  }
  for (const TOrvelLock* held : t_held) {
    if (held->Rank() >= rank_)
      throw Exception(fmt::format("TOrvelLock.Enter - the {} cannot be taken while the {} is held.",
                                  name_, held->Name()));
  }
  // Listed first: a list that cannot grow must not leave the mutex taken with no one to leave it.
  t_held.push_back(this);
  try {
    mutex_.lock();
  } catch (...) {
    t_held.pop_back();
    throw;
  }
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
}

void TOrvelLock::Leave() {
  if (!HeldByThisThread())
    throw Exception(fmt::format("TOrvelLock.Leave - the {} is not held by this thread.", name_));
  if (--depth_ > 0) return;
  t_held.erase(std::find(t_held.begin(), t_held.end(), this));
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace orv
