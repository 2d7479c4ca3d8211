#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "platform/exception.h"

namespace orv {

namespace {

// Records changed or deleted under one lock of the table: long enough that taking it costs little
// per record, short enough that other users of the table are not held up for long.
constexpr size_t kEditRunRecords = 256;
// Scattered rows are read this many ahead of their change: they then come from memory in
// parallel instead of one cache miss at a time.
constexpr size_t kReadAhead = 8;

// Starts reading the row kReadAhead after record k into the processor's cache, unless the rows
// lie in a row of records either way, which the processor reads ahead by itself.
void ReadAhead(TOrvelDataManager& dm, const std::vector<int32_t>& records, size_t k, size_t end,
               size_t size) {
  if (k + kReadAhead >= end) return;
  const int64_t distance = int64_t{records[k + kReadAhead]} - records[k];
  if (distance == int64_t{kReadAhead} || distance == -int64_t{kReadAhead}) return;
  if (const uint8_t* ahead = dm.CachedRecordPtr(records[k + kReadAhead])) {
    for (size_t at = 0; at < size; at += 64) __builtin_prefetch(ahead + at);
    __builtin_prefetch(ahead + size - 1);
  }
}

// Hands record k of records to change(k, end of its run) in turn, a run of them under one lock
// of the table.
template <typename Change>
void ChangeInRuns(TOrvelDataManager& dm, const std::vector<int32_t>& records, Change change) {
  for (size_t first = 0; first < records.size(); first += kEditRunRecords) {
    const size_t end = std::min(records.size(), first + kEditRunRecords);
    TOrvelDataManager::TLockScope table_lock(dm);
    for (size_t k = first; k < end; ++k) change(k, end);
  }
}

}  // namespace

void TOrvelDataset::EditDirectRecords(const std::vector<int32_t>& records,
                                      const TDirectImageChange& change, int32_t& done) {
  if (records.empty()) return;
  CheckBrowseMode();
  CheckCanModify();
  TSessionScope lock(*this);
  CheckDirectEditAllowed();
  const auto size = static_cast<size_t>(RecordImageSize());
  std::vector<uint8_t> image(size);
  // No BLOB value is written: a slot opened before must not be stored with these records.
  FreeBlobStreams();
  bool changed = false;
  try {
    ChangeInRuns(*dm_, records, [&](size_t k, size_t end) {
      const int32_t record_no = records[k];
      if (record_no < 0 || record_no >= dm_->RecordCount())
        throw Exception(fmt::format(
            "Error in TOrvelDataSet.BeginDirectEdit - invalid record number {}", record_no));
      ReadAhead(*dm_, records, k, end, size);
      // Looking at other records for the key checks may drop this one's page.
      const uint8_t* record = dm_->GetRecordPtr(record_no);
      stored_copy_.assign(record, record + size);
      std::memcpy(image.data(), stored_copy_.data(), size);
      change(stored_copy_.data(), image.data());
      CheckRequiredFields(image.data());
      CheckUniqueKeys(image.data(), false, false, "InternalPost", stored_copy_.data());
      dm_->mvUpdateRecord(image.data(), current_index_, record_no, false);
      changed = true;
      ++done;
    });
  } catch (...) {
    if (changed) ForgetVisibleList();
    throw;
  }
  if (changed) ForgetVisibleList();
}

void TOrvelDataset::DeleteDirectRecords(const std::vector<int32_t>& records, int32_t& done) {
  if (records.empty()) return;
  TSessionScope lock(*this);
  CheckDirectDeleteAllowed();
  bool changed = false;
  try {
    ChangeInRuns(*dm_, records, [&](size_t k, size_t end) {
      const int32_t record_no = records[k];
      const int32_t last = dm_->RecordCount() - 1;
      if (record_no < 0 || record_no > last)
        throw Exception(fmt::format(
            "Error in TOrvelDataSet.DeleteDirect - invalid record number {}", record_no));
      // The moved record takes this one's place in the cache.
      ReadAhead(*dm_, records, k, end, static_cast<size_t>(RecordImageSize()));
      // The data manager frees the record's BLOB values with the record, before its own flush.
      dm_->mvDeleteRecord(current_index_, record_no, false);
      changed = true;
      ++done;
      MoveBlobLinks(record_no, last);
    });
  } catch (...) {
    if (changed) ForgetVisibleList();
    throw;
  }
  ForgetVisibleList();
}

}  // namespace orv
