/*
 * Holds three containers of 32-bit integers and flags. TmvIntArray is a vector with a movable gap:
 * Delete widens the gap, Insert fills it, and the index mapping, searches and exports close it
 * first. TmvSortedIntArray keeps two parallel vectors, keys and values, at matching positions, and
 * finds keys by binary search. TBitsArray keeps one byte per item and combines arrays byte by
 * byte. Bad positions and counts raise orv::Exception.
 */
#include "engine/storage/engine_arrays.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/exception.h"

namespace orv {

namespace {

[[noreturn]] void ThrowPosition(const char* operation, int32_t position, int32_t count) {
  throw Exception(fmt::format("TmvIntArray.{} - index out of bounds, index = {}, itemCount = {}",
                              operation, position, count));
}

}  // namespace

// A step of at least 1 always comes out, so max_step 0 with initial_step 0 gives steps of 1;
// max_step_ is never below the starting step.
TmvIntArray::TmvIntArray(int32_t count, int32_t max_step, int32_t initial_step)
    : max_step_(std::max({max_step, initial_step, 1})),
      grow_step_(std::max(initial_step, 1)),
      shrink_step_(std::max(initial_step, 1)) {
  SetCount(count);
}

void TmvIntArray::Grow(size_t needed) {
  if (needed <= items_.capacity()) return;
  size_t capacity = items_.capacity();
  // Growth is at least half the capacity. From capacity 4000 with step 1000, 2000 is added to make
  // 6000, and the step becomes 2000.
  capacity += std::max(static_cast<size_t>(grow_step_), capacity / 2);
  grow_step_ = std::min(grow_step_ * 2, max_step_);
  items_.reserve(std::max(capacity, needed));
}

// Const yet erasing, through the mutable members, so pointers taken earlier from data() go stale.
void TmvIntArray::CloseGap() const {
  if (gap_size_ == 0) return;
  const auto at = items_.begin() + gap_at_;
  items_.erase(at, at + gap_size_);
  gap_at_ = 0;
  gap_size_ = 0;
}

// Items between position and the gap slide across it. With the gap at 5 of size 2, MoveGap(2)
// moves slots 2..4 to 4..6, leaving the gap at slots 2..3.
void TmvIntArray::MoveGap(int32_t position) {
  if (gap_size_ == 0) {
    gap_at_ = position;
    return;
  }
  int32_t* items = items_.data();
  if (position < gap_at_)
    std::memmove(items + position + gap_size_, items + position,
                 size_t(gap_at_ - position) * sizeof(int32_t));
  else if (position > gap_at_)
    std::memmove(items + gap_at_, items + gap_at_ + gap_size_,
                 size_t(position - gap_at_) * sizeof(int32_t));
  gap_at_ = position;
}

void TmvIntArray::SetCount(int32_t count) {
  if (count < 0) ThrowPosition("SetCount", count, Count());
  CloseGap();
  const size_t n = static_cast<size_t>(count);
  if (n > items_.size()) {
    Grow(n);
    items_.resize(n, 0);
    return;
  }
  items_.resize(n);
  // Memory is returned only once spare capacity passes shrink_step_, and that step then doubles up
  // to max_step_.
  if (items_.capacity() - n > static_cast<size_t>(shrink_step_)) {
    items_.shrink_to_fit();
    shrink_step_ = std::min(shrink_step_ * 2, max_step_);
  }
}

void TmvIntArray::Append(int32_t value) {
  // The last slot is always behind the gap, so the new item lands at position Count().
  Grow(items_.size() + 1);
  items_.push_back(value);
}

void TmvIntArray::Insert(int32_t position, int32_t value) {
  if (position < 0 || position > Count()) ThrowPosition("Insert", position, Count());
  // After the move the gap starts at position, so its first slot takes the value and the gap
  // shifts one slot up and narrows.
  if (gap_size_ > 0) {
    MoveGap(position);
    items_[static_cast<size_t>(position)] = value;
    ++gap_at_;
    --gap_size_;
    return;
  }
  Grow(items_.size() + 1);
  items_.insert(items_.begin() + position, value);
}

void TmvIntArray::Delete(int32_t position) {
  if (position < 0 || position >= Count()) ThrowPosition("Delete", position, Count());
  // Once the gap sits at position, the item at position is the first slot past the gap, so
  // widening the gap by one removes it.
  MoveGap(position);
  ++gap_size_;
  // A gap at the end costs nothing to close.
  if (gap_at_ == Count()) CloseGap();
}

void TmvIntArray::Move(int32_t from, int32_t to) {
  if (from < 0 || from >= Count()) ThrowPosition("Move", from, Count());
  if (to < 0 || to >= Count()) ThrowPosition("Move", to, Count());
  if (from == to) return;
  // Out at from and in at to moves only the items in between.
  const int32_t value = (*this)[from];
  Delete(from);
  Insert(to, value);
}

bool TmvIntArray::Contains(int32_t value) const {
  return IndexOf(value) >= 0;
}

int32_t TmvIntArray::IndexOf(int32_t value) const {
  CloseGap();
  // Whole stretches are tested without a branch per item, which the compiler runs in vector
  // registers; a dataset looks up positions in lists of every record.
  constexpr size_t kStretch = 32;
  const int32_t* items = items_.data();
  const size_t count = items_.size();
  size_t i = 0;
  // Only whole 32-item stretches without a match are skipped. For 70 items, 0..31 and 32..63 are
  // tested here, and 64..69 (or the stretch that matched) are scanned one by one below.
  for (; i + kStretch <= count; i += kStretch) {
    bool any = false;
    for (size_t k = 0; k < kStretch; ++k) any |= items[i + k] == value;
    if (any) break;
  }
  for (; i < count; ++i)
    if (items[i] == value) return static_cast<int32_t>(i);
  return -1;
}

void TmvIntArray::Assign(std::vector<int32_t> items) {
  items_ = std::move(items);
  gap_at_ = 0;
  gap_size_ = 0;
}

int32_t TmvSortedIntArray::FindPosition(int32_t key) const {
  // lower_bound gives the first key not less than key, which is Count() when every key is smaller.
  return static_cast<int32_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

int32_t TmvSortedIntArray::FindValue(int32_t key) const {
  const int32_t at = FindPosition(key);
  return at < Count() && keys_[at] == key ? values_[at] : -1;
}

void TmvSortedIntArray::Insert(int32_t key, int32_t value) {
  const int32_t at = FindPosition(key);
  if (at < Count() && keys_[at] == key) {
    values_[at] = value;
    return;
  }
  if (keys_.size() == keys_.capacity()) {
    // The step is the capacity clamped to 1000..10000: from 0 to 1000, from 4000 to 8000, from
    // 20000 to 30000. values_ gets the same capacity as keys_.
    const size_t step = std::clamp(keys_.capacity(), size_t(kInitialStep), size_t(kMaxStep));
    keys_.reserve(keys_.capacity() + step);
    values_.reserve(keys_.capacity());
  }
  keys_.insert(keys_.begin() + at, key);
  values_.insert(values_.begin() + at, value);
}

void TmvSortedIntArray::Delete(int32_t key) {
  if (keys_.empty()) throw Exception("TmvSortedIntArray.Delete - no elements in array!");
  const int32_t at = FindPosition(key);
  if (at >= Count() || keys_[at] != key)
    throw Exception(fmt::format(
        "TmvSortedIntArray.Delete - element not found, key = {}, itemCount = {}!", key, Count()));
  keys_.erase(keys_.begin() + at);
  values_.erase(values_.begin() + at);
}

void TmvSortedIntArray::Clear() {
  keys_.clear();
  values_.clear();
}

void TBitsArray::SetCount(int32_t count) {
  if (count < 0) throw Exception(fmt::format("TBitsArray.SetCount - invalid count = {}", count));
  // Existing bytes are kept; only added ones are 0.
  bytes_.resize(static_cast<size_t>(count), 0);
}

void TBitsArray::Fill(uint8_t value) {
  std::fill(bytes_.begin(), bytes_.end(), value);
}

void TBitsArray::Invert() {
  for (uint8_t& b : bytes_) b = b == 0 ? 1 : 0;
}

void TBitsArray::CheckSameCount(const TBitsArray& other, const char* operation) const {
  if (other.Count() != Count())
    throw Exception(fmt::format("TBitsArray.{} - arrays differ in count: {} and {}", operation,
                                Count(), other.Count()));
}

void TBitsArray::And(const TBitsArray& other) {
  CheckSameCount(other, "And");
  // These are bit operations on whole bytes, so values other than 0 and 1 mix bitwise: 2 And 1
  // gives 0.
  for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] &= other.bytes_[i];
}

void TBitsArray::Or(const TBitsArray& other) {
  CheckSameCount(other, "Or");
  for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] |= other.bytes_[i];
}

}  // namespace orv
