/*
 * Keeps, for each record, the base record that still holds the same bytes, so a waiting flush to
 * the .dat can name a copy instead of storing the image. Until a record changes or moves, only
 * counts are kept, and Spell builds the list on first need. NameMovedRecords walks each data
 * change record by record and marks what the replay writes, so no later copy reads an overwritten
 * base record.
 */
#include "engine/storage/record_origins.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace orv {

void TRecordOrigins::Reset(int32_t count, int32_t data_offset, int32_t record_size) {
  // Cleared before the checks, so even a refused Reset forgets earlier copies.
  lowest_source_ = std::numeric_limits<int32_t>::max();
  // The later divisions by record_size need it positive.
  if (record_size <= 0 || data_offset < 0 || count < 0) return Invalidate();
  valid_ = true;
  data_offset_ = data_offset;
  record_size_ = record_size;
  spelled_ = false;
  base_count_ = count;
  appended_ = 0;
}

void TRecordOrigins::Invalidate() {
  valid_ = false;
  spelled_ = false;
  origin_.clear();
  written_.clear();
}

// E.g. 3 base records and 2 appended: origin_ becomes {0, 1, 2, -1, -1}, and written_ holds three
// falses.
void TRecordOrigins::Spell() {
  origin_.resize(size_t(base_count_));
  std::iota(origin_.begin(), origin_.end(), 0);
  origin_.resize(size_t(base_count_) + size_t(appended_), -1);
  written_.assign(size_t(base_count_), false);
  spelled_ = true;
}

void TRecordOrigins::Appended() {
  if (!valid_) return;
  if (spelled_)
    origin_.push_back(-1);
  else
    ++appended_;
}

void TRecordOrigins::Updated(int32_t record_no) {
  if (!valid_) return;
  if (!spelled_) Spell();
  // A changed record matches no base record; numbers outside the list are ignored.
  if (record_no >= 0 && size_t(record_no) < origin_.size()) origin_[size_t(record_no)] = -1;
}

void TRecordOrigins::Deleted(int32_t record_no, int32_t last) {
  if (!valid_) return;
  if (!spelled_) Spell();
  // The list must end at last; if not, it has lost step with the table and every origin goes.
  if (last < 0 || size_t(last) + 1 != origin_.size() || record_no < 0 || record_no > last)
    return Invalidate();
  // E.g. origin_ {0, 1, 2, 3} and Deleted(1, 3) give {0, 3, 2}.
  origin_[size_t(record_no)] = origin_[size_t(last)];
  origin_.pop_back();
}

int32_t TRecordOrigins::SourceOf(int32_t record_no) const {
  if (record_no < 0 || size_t(record_no) >= origin_.size()) return -1;
  const int32_t source = origin_[size_t(record_no)];
  if (source < 0 || size_t(source) >= written_.size() || written_[size_t(source)]) return -1;
  return source;
}

void TRecordOrigins::MarkWritten(int64_t from, int64_t to) {
  // Base records with any byte in [from, to).
  const int64_t first = std::max<int64_t>(0, (from - data_offset_) / record_size_);
  const int64_t end = std::min<int64_t>(int64_t(written_.size()),
                                        (to - data_offset_ + record_size_ - 1) / record_size_);
  for (int64_t r = first; r < end; ++r) written_[size_t(r)] = true;
}

void TRecordOrigins::NameMovedRecords(const std::vector<TJournalChange>& changes,
                                      std::vector<TJournalChange>& named) {
  named.clear();
  if (!valid_) {
    named = changes;
    return;
  }
  if (!spelled_) Spell();
  const int64_t size = record_size_;
  for (const TJournalChange& change : changes) {
    // Only literal writes to the .dat can become copies.
    if (change.kind != tfkData || change.IsCopy()) {
      named.push_back(change);
      continue;
    }
    // The records a cut would take away stay until the journal is retired, for later copies
    // to read; the .dat is cut then, and a table opened with a longer one cuts it itself.
    if (change.cut) continue;
    const int64_t end = int64_t(change.offset) + change.Size();
    // Bytes of the change from `literal` on that no copy has taken yet.
    int64_t literal = change.offset;
    auto flush_literal = [&](int64_t to) {
      if (literal < to) {
        TJournalChange part;
        part.offset = static_cast<int32_t>(literal);
        part.stored = change.Data() + (literal - change.offset);
        part.stored_size = static_cast<int32_t>(to - literal);
        named.push_back(std::move(part));
      }
      literal = to;
    };
    // The first record starting at or after the change: offset 30, data_offset 10, size 8 give
    // record 3 at 34, and bytes 30..33 stay literal.
    int64_t record =
        change.offset <= data_offset_ ? 0 : (change.offset - data_offset_ + size - 1) / size;
    int64_t at = data_offset_ + record * size;
    // What the replay writes counts before any later copy of the change reads.
    MarkWritten(change.offset, std::min(at, end));
    for (; at + size <= end; ++record, at += size) {
      const int32_t source =
          record < std::numeric_limits<int32_t>::max() ? SourceOf(int32_t(record)) : -1;
      // The target is marked after its source is looked up, so a record that is still its own
      // origin may become a copy of itself.
      MarkWritten(at, at + size);
      if (source < 0) continue;
      flush_literal(at);
      const int64_t from = data_offset_ + int64_t(source) * size;
      TJournalChange* last = named.empty() ? nullptr : &named.back();
      // A moved record that continues both the previous copy's target and its source lengthens
      // that copy, so a run of moved records stays one copy.
      if (last != nullptr && last->IsCopy() && last->kind == tfkData &&
          int64_t(last->offset) + last->copy_size == at &&
          int64_t(last->source) + last->copy_size == from) {
        last->copy_size += record_size_;
      } else {
        TJournalChange copy;
        copy.offset = static_cast<int32_t>(at);
        copy.source = static_cast<int32_t>(from);
        copy.copy_size = record_size_;
        named.push_back(std::move(copy));
      }
      lowest_source_ = std::min(lowest_source_, static_cast<int32_t>(from));
      literal = at + size;
    }
    // The tail shorter than a record stays literal and is marked.
    flush_literal(end);
    MarkWritten(at, end);
  }
}

}  // namespace orv
