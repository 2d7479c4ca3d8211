/*
 * Gathers one table file's journal writes and cuts into a list of pieces sorted by offset that do
 * not overlap, on top of the file as it was (base_size_), so that reads can be patched and the
 * file brought up to date later. Add groups consecutive writes into a run. Flatten orders and
 * resolves the run, and Merge lays it over the held pieces. Before a cut is applied, the pending
 * run is merged. Patch overlays the image on bytes read from the file, and Writes, ApplyWrites and
 * ApplySize turn the image into file writes and a final size. Pieces point at the bytes Data()
 * returns rather than holding copies.
 */
#include "engine/storage/pending_file_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "platform/exception.h"

namespace orv {

void TPendingFileImage::Clear(int32_t base_size) {
  pieces_.clear();
  base_size_ = base_size;
  // kMaxSize means no cut has happened, so Patch and Writes zero nothing.
  zero_from_ = TAbstractFile::kMaxSize;
  size_ = base_size;
}

// Narrows a piece to from .. to and moves its data pointer by the same amount: a piece at 100 of
// size 20, clipped to 110 .. 200, becomes offset 110, size 10, data + 10.
TPendingFileImage::TPiece TPendingFileImage::Clip(const TPiece& piece, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, piece.offset);
  to = std::min(to, piece.End());
  return {static_cast<int32_t>(from), static_cast<int32_t>(to - from),
          piece.data + (from - piece.offset)};
}

void TPendingFileImage::Flatten(const std::vector<TPiece>& run) {
  // A stable sort keeps the flush's order among writes at one offset.
  kept_.assign(run.begin(), run.end());
  std::stable_sort(kept_.begin(), kept_.end(),
                   [](const TPiece& a, const TPiece& b) { return a.offset < b.offset; });
  // The same stretch written again (a record logged twice) keeps its newest bytes.
  flat_.clear();
  bool overlaps = false;
  int64_t end = 0;
  for (const TPiece& piece : kept_) {
    if (!flat_.empty() && flat_.back().offset == piece.offset && flat_.back().size == piece.size) {
      flat_.back() = piece;
      continue;
    }
    // After the exact repeats above, any piece that starts before the furthest end seen so far
    // overlaps an earlier one partly.
    if (!flat_.empty() && piece.offset < end) overlaps = true;
    end = std::max(end, piece.End());
    flat_.push_back(piece);
  }
  if (!overlaps) return;
  // Stretches that overlap partly: each write, in the flush's order, is laid over the ones
  // before it.
  std::map<int32_t, TPiece> painted;
  // This walks the unsorted run in flush order so that a later write wins; each older piece it
  // reaches is erased, and only its parts outside the new write are put back.
  for (const TPiece& piece : run) {
    auto it = painted.lower_bound(piece.offset);
    // An earlier piece that starts before this write but reaches into it has to be trimmed as
    // well.
    if (it != painted.begin() && std::prev(it)->second.End() > piece.offset) --it;
    while (it != painted.end() && it->first < piece.End()) {
      const TPiece old = it->second;
      it = painted.erase(it);
      if (old.offset < piece.offset)
        painted.emplace(old.offset, Clip(old, old.offset, piece.offset));
      if (old.End() > piece.End())
        painted.emplace(int32_t(piece.End()), Clip(old, piece.End(), old.End()));
    }
    painted.emplace(piece.offset, piece);
  }
  flat_.clear();
  for (const auto& [offset, piece] : painted) flat_.push_back(piece);
}

void TPendingFileImage::Merge() {
  const std::vector<TPiece>& run = flat_;
  if (run.empty()) return;
  // What is left of the held pieces outside the run's, then both merged by offset.
  kept_.clear();
  size_t j = 0;
  for (const TPiece& piece : pieces_) {
    int64_t at = piece.offset;
    const int64_t end = piece.End();
    while (j < run.size() && run[j].End() <= at) ++j;
    // Keeps the gaps of the held piece between run pieces: held 0 .. 100 with run pieces 20 .. 30
    // and 50 .. 60 keeps 0 .. 20, 30 .. 50 and 60 .. 100.
    for (size_t k = j; at < end; ++k) {
      if (k == run.size() || run[k].offset >= end) {
        kept_.push_back(Clip(piece, at, end));
        break;
      }
      if (run[k].offset > at) kept_.push_back(Clip(piece, at, run[k].offset));
      at = run[k].End();
    }
  }
  merged_.clear();
  std::merge(kept_.begin(), kept_.end(), run.begin(), run.end(), std::back_inserter(merged_),
             [](const TPiece& a, const TPiece& b) { return a.offset < b.offset; });
  pieces_.swap(merged_);
}

void TPendingFileImage::Cut(int32_t size) {
  auto it = std::lower_bound(pieces_.begin(), pieces_.end(), size,
                             [](const TPiece& piece, int32_t at) { return piece.offset < at; });
  pieces_.erase(it, pieces_.end());
  if (!pieces_.empty() && pieces_.back().End() > size)
    pieces_.back() = Clip(pieces_.back(), pieces_.back().offset, size);
  // From the lowest cut on, bytes read as zero unless a later write covers them.
  zero_from_ = std::min(zero_from_, size);
  size_ = size;
}

void TPendingFileImage::Add(std::span<const TJournalChange> changes, TTableFileKind kind) {
  std::vector<TPiece>& run = run_;
  run.clear();
  auto merge_run = [&] {
    if (run.empty()) return;
    Flatten(run);
    Merge();
    run.clear();
  };
  for (const TJournalChange& change : changes) {
    if (change.kind != kind) continue;
    if (change.IsCopy())
      throw Exception("TPendingFileImage.Add - a copy must be read into a write first");
    // A cut closes the run, so writes before it are trimmed by it and writes after it are not.
    if (change.cut) {
      merge_run();
      Cut(change.offset);
      continue;
    }
    if (change.Size() == 0) continue;
    run.push_back({change.offset, change.Size(), change.Data()});
    // size_ only grows with writes here; only a cut lowers it.
    size_ = static_cast<int32_t>(std::max<int64_t>(size_, run.back().End()));
  }
  merge_run();
}

void TPendingFileImage::Patch(int32_t offset, uint8_t* buffer, int32_t count) const {
  if (count <= 0) return;
  const int64_t end = int64_t(offset) + count;
  // With offset 100, count 50 and zero_from_ 120, buffer bytes 20 .. 49 are cleared before the
  // pieces are copied over them.
  if (zero_from_ < end) {
    const int64_t from = std::max<int64_t>(zero_from_, offset);
    std::memset(buffer + (from - offset), 0, static_cast<size_t>(end - from));
  }
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](int32_t at, const TPiece& piece) { return at < piece.offset; });
  // Steps back to a piece that starts before offset but still reaches into the buffer.
  if (it != pieces_.begin() && std::prev(it)->End() > offset) --it;
  for (; it != pieces_.end() && it->offset < end; ++it) {
    const TPiece part = Clip(*it, offset, end);
    std::memcpy(buffer + (part.offset - offset), part.data, static_cast<size_t>(part.size));
  }
}

std::vector<TJournalChange> TPendingFileImage::Writes() const {
  std::vector<TJournalChange> writes;
  writes.reserve(pieces_.size());
  auto zeros = [&](int64_t from, int64_t to) {
    if (from < to)
      writes.push_back({tfkData, false, static_cast<int32_t>(from),
                        std::vector<uint8_t>(static_cast<size_t>(to - from), 0)});
  };
  // Between the lowest cut and the end, what no write covers is zero now; past the file's
  // old end it becomes zero by itself.
  const int64_t zero_end = std::min(size_, base_size_);
  int64_t zeroed = zero_from_;
  for (const TPiece& piece : pieces_) {
    // Only the stretch between the lowest cut and zero_end that no piece covers gets an explicit
    // zero write.
    if (zeroed < zero_end) zeros(zeroed, std::min<int64_t>(piece.offset, zero_end));
    zeroed = std::max(zeroed, piece.End());
    TJournalChange write;
    write.offset = piece.offset;
    write.stored = piece.data;
    write.stored_size = piece.size;
    writes.push_back(std::move(write));
  }
  if (zeroed < zero_end) zeros(zeroed, zero_end);
  return writes;
}

void TPendingFileImage::ApplyWrites(TAbstractFile& file, std::vector<uint8_t>& scratch) const {
  ApplyFileWrites(file, Writes(), scratch);
  // The writes alone may end short of size_, so the file is grown here; shrinking is left to
  // ApplySize.
  if (file.GetSize() < size_) file.SetSize(size_);
}

void TPendingFileImage::ApplySize(TAbstractFile& file) const {
  if (file.GetSize() > size_) file.SetSize(size_);
}

}  // namespace orv
