/*
 * Serves blocks of 12-byte units from one byte array for a PPMd model, addressed by offsets rather
 * than pointers. The constructor builds the tables between unit counts and size classes, then
 * Restart lays out three regions: held-back reserve blocks, a low end growing up for unit blocks
 * and a high end growing down for contexts. Freed blocks are kept on free lists per size class,
 * linked through their first four bytes. AllocUnits tries its class's free list, then the gap
 * between the ends, then releases the reserve, then splits a larger free block.
 */
#include "engine/protect/ppmd_allocator.h"

namespace orv::ppmd {
namespace {

// The units start at this offset so that no reference is ever 0.
constexpr Ref kHeapStart = 4;

constexpr unsigned kReserveBlocks = 128;
constexpr unsigned kReserveBlockUnits = 128;

}  // namespace

SubAllocator::SubAllocator(uint32_t size)
    : size_(size), limit_(kHeapStart + size), mem_(new uint8_t[limit_]) {
  // The memory must hold at least twice the reserve: 2 * 128 * 128 = 32768 units, or 393216 bytes.
  if (size / kUnitSize < 2 * kReserveBlocks * kReserveBlockUnits)
    throw PpmdError("PPMd: model memory too small");
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    // Classes 0-3 are one unit apart, 4-7 two, 8-11 three, then four, so the 38 classes end at
    // exactly 128 units and fill every entry of units_to_index_.
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      units_to_index_[k++] = static_cast<uint8_t>(i);
    } while (--step);
    index_to_units_[i] = static_cast<uint8_t>(k);
  }
  Restart();
}

void SubAllocator::Restart() {
  free_list_.fill(0);
  reserve_ = kHeapStart;
  lo_unit_ = kHeapStart + kReserveBlocks * kReserveBlockUnits * kUnitSize;
  // Rounds the high end down to a whole unit so that contexts taken from it stay unit-aligned.
  hi_unit_ = kHeapStart + size_ / kUnitSize * kUnitSize;
}

unsigned SubAllocator::UnitsToIndex(unsigned units) const {
  // A count of 0 or above 128 units has no class and can only come from a damaged model state.
  if (units == 0 || units > units_to_index_.size()) throw PpmdError("PPMd: model state damaged");
  return units_to_index_[units - 1];
}

void SubAllocator::InsertNode(Ref block, unsigned index) {
  Set32(block, free_list_[index]);
  free_list_[index] = block;
}

Ref SubAllocator::RemoveNode(unsigned index) {
  Ref block = free_list_[index];
  free_list_[index] = Get32(block);
  return block;
}

void SubAllocator::SplitBlock(Ref block, unsigned old_index, unsigned new_index) {
  unsigned rest = IndexToUnits(old_index) - IndexToUnits(new_index);
  Ref tail = block + IndexToUnits(new_index) * kUnitSize;
  // Example: splitting a 12-unit block down to 3 units leaves 9, whose class holds 10, so an
  // 8-unit block and then a 1-unit block go back to the free lists.
  unsigned i = UnitsToIndex(rest);
  if (IndexToUnits(i) != rest) {
    // The rest is no size class of its own: the class just below it, then what remains.
    InsertNode(tail, --i);
    tail += IndexToUnits(i) * kUnitSize;
    rest -= IndexToUnits(i);
  }
  InsertNode(tail, UnitsToIndex(rest));
}

Ref SubAllocator::AllocUnits(unsigned units) {
  const unsigned index = UnitsToIndex(units);
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = IndexToUnits(index) * kUnitSize;
  // The subtraction does not underflow because lo_unit_ never passes hi_unit_.
  if (bytes <= hi_unit_ - lo_unit_) {
    Ref block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  if (reserve_ != 0) {
    for (unsigned i = 0; i < kReserveBlocks; ++i)
      InsertNode(reserve_ + i * kReserveBlockUnits * kUnitSize, kNumIndexes - 1);
    reserve_ = 0;
  }
  for (unsigned i = index + 1; i < kNumIndexes; ++i) {
    if (free_list_[i] == 0) continue;
    Ref block = RemoveNode(i);
    SplitBlock(block, i, index);
    return block;
  }
  return 0;
}

Ref SubAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  return AllocUnits(1);
}

Ref SubAllocator::ExpandUnits(Ref block, unsigned old_units) {
  const unsigned i0 = UnitsToIndex(old_units);
  // When old_units + 1 falls in the same class, the block already has room for one more unit and
  // stays where it is.
  if (i0 == UnitsToIndex(old_units + 1)) return block;
  Ref grown = AllocUnits(old_units + 1);
  if (grown != 0) {
    Copy(grown, block, IndexToUnits(i0) * kUnitSize);
    // The old block is freed only after a successful move; on 0 the caller still owns it.
    InsertNode(block, i0);
  }
  return grown;
}

Ref SubAllocator::ShrinkUnits(Ref block, unsigned old_units, unsigned new_units) {
  const unsigned i0 = UnitsToIndex(old_units);
  const unsigned i1 = UnitsToIndex(new_units);
  if (i0 == i1) return block;
  // A free block of the smaller class is reused before splitting, so the old block returns whole
  // to its own list.
  if (free_list_[i1] != 0) {
    Ref moved = RemoveNode(i1);
    Copy(moved, block, IndexToUnits(i1) * kUnitSize);
    InsertNode(block, i0);
    return moved;
  }
  SplitBlock(block, i0, i1);
  return block;
}

}  // namespace orv::ppmd
