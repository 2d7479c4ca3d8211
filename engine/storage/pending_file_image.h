#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/files/abstract_file.h"
#include "engine/storage/flush_journal.h"
#include "engine/storage/table_files.h"

namespace orv {

// What one table file is to hold once the journaled flushes that were not applied to it yet
// reach it, kept flat: the file's own bytes below the lowest cut among those flushes, zeros
// from there on, and over that the newest bytes written at each offset, as pieces that do not
// overlap. Applying it writes every byte once, however often the flushes wrote it, and nothing
// that a later cut took away again.
class TPendingFileImage {
 public:
  // base_size: the file's size before the first of the flushes.
  explicit TPendingFileImage(int32_t base_size = 0) { Clear(base_size); }

  // The file's size once the flushes are applied.
  int32_t Size() const { return size_; }
  int32_t BaseSize() const { return base_size_; }

  // Forgets every flush; the file now has base_size bytes.
  void Clear(int32_t base_size);
  // Adds what one flush does to the file of kind, in the flush's order. The bytes of its
  // writes are not copied: they must stay where they are until Clear. Copies are refused.
  void Add(std::span<const TJournalChange> changes, TTableFileKind kind);
  // buffer holds count bytes read from the file at offset (zeros where the file ends); lays the
  // flushes over them.
  void Patch(int32_t offset, uint8_t* buffer, int32_t count) const;
  // Every byte that differs from the file before the flushes, as writes in offset order
  // (zeros where a cut took bytes away and the file grew again); with a cut or extension to
  // Size() they make the end state.
  std::vector<TJournalChange> Writes() const;
  // Brings the file, which holds what it held before the flushes, to their end state but for
  // a shrink: the writes, gathered into large transfers through scratch (flush_journal.h),
  // and any growth. ApplySize then cuts it to Size(); until then every byte past Size() is as
  // it was.
  void ApplyWrites(TAbstractFile& file, std::vector<uint8_t>& scratch) const;
  void ApplySize(TAbstractFile& file) const;

 private:
  struct TPiece {
    int32_t offset;
    int32_t size;
    const uint8_t* data;
    int64_t End() const { return int64_t(offset) + size; }
  };
  static TPiece Clip(const TPiece& piece, int64_t from, int64_t to);
  // The writes between two cuts, in their order, made into sorted pieces that do not overlap
  // (in flat_).
  void Flatten(const std::vector<TPiece>& run);
  // Lays flat_ over the pieces held.
  void Merge();
  void Cut(int32_t size);

  std::vector<TPiece> pieces_;  // by offset, disjoint
  // Room that every flush reuses (fresh memory costs a fault a page).
  std::vector<TPiece> run_, flat_, kept_, merged_;
  int32_t base_size_ = 0;
  int32_t zero_from_ = TAbstractFile::kMaxSize;
  int32_t size_ = 0;
};

}  // namespace orv
