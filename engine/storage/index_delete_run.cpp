/*
 * Checks that an index array holds each record number once, then tracks deletes against a snapshot
 * of it. Start fills slots_ and slot_of_. Remove marks freed slots -1 and queues them in
 * uncounted_. PositionOf adds queued slots to the Fenwick tree only when a position is asked for.
 * Finish drops the -1 entries.
 */
#include "engine/storage/index_delete_run.h"

#include <cstddef>
#include <utility>

namespace orv {

bool TIndexDeleteRun::Start(const TmvIntArray& array, int32_t record_count) {
  if (record_count <= 0 || array.Count() != record_count) return false;
  std::vector<int32_t> slot_of(static_cast<size_t>(record_count), -1);
  const std::span<const int32_t> items = array.Items();
  for (size_t slot = 0; slot < items.size(); ++slot) {
    const int32_t record_no = items[slot];
    if (record_no < 0 || record_no >= record_count) return false;
    int32_t& at = slot_of[static_cast<size_t>(record_no)];
    // A repeated record number rejects the array before any member is touched.
    if (at >= 0) return false;
    at = static_cast<int32_t>(slot);
  }
  slots_.assign(items.begin(), items.end());
  slot_of_ = std::move(slot_of);
  tree_.clear();
  uncounted_.clear();
  removed_ = 0;
  return true;
}

void TIndexDeleteRun::CountRemoved() const {
  if (tree_.empty()) tree_.assign(slots_.size() + 1, 0);
  for (const int32_t slot : uncounted_)
    for (size_t i = static_cast<size_t>(slot) + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  uncounted_.clear();
}

int32_t TIndexDeleteRun::RemovedBefore(int32_t slot) const {
  CountRemoved();
  int32_t sum = 0;
  // Sums tree indices covering slots 0 .. slot - 1 by clearing the lowest bit; slot 6 reads
  // indices 6 and 4.
  for (size_t i = static_cast<size_t>(slot); i > 0; i &= i - 1) sum += tree_[i];
  return sum;
}

int32_t TIndexDeleteRun::PositionOf(int32_t record_no) const {
  if (!Holds(record_no)) return -1;
  const int32_t slot = slot_of_[static_cast<size_t>(record_no)];
  return slot - RemovedBefore(slot);
}

void TIndexDeleteRun::Remove(int32_t record_no, int32_t moved) {
  const int32_t slot = slot_of_[static_cast<size_t>(record_no)];
  slots_[static_cast<size_t>(slot)] = -1;
  slot_of_[static_cast<size_t>(record_no)] = -1;
  uncounted_.push_back(slot);
  ++removed_;
  // The moved record's entry stays in its slot under the name record_no, and moved no longer has a
  // slot.
  if (moved < 0) return;
  const int32_t moved_slot = slot_of_[static_cast<size_t>(moved)];
  slots_[static_cast<size_t>(moved_slot)] = record_no;
  slot_of_[static_cast<size_t>(record_no)] = moved_slot;
  slot_of_[static_cast<size_t>(moved)] = -1;
}

std::vector<int32_t> TIndexDeleteRun::Finish() {
  // Closed up where they lie: a large index needs no second array of its size.
  std::vector<int32_t> items = std::move(slots_);
  std::erase(items, -1);
  slots_ = {};
  slot_of_ = {};
  tree_ = {};
  uncounted_ = {};
  removed_ = 0;
  return items;
}

}  // namespace orv
