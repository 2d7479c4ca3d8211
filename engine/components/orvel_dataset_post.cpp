#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/files/little_endian.h"
#include "engine/storage/index_key.h"
#include "engine/storage/index_list.h"
#include "platform/index_defs.h"

namespace orv {

namespace {

// The data manager's update bracket: its lock, with automatic flushing held back until the
// record and its BLOB values are all stored. A change with no BLOB value to store after the
// record needs no holding back: the record's own store flushes when the log is due.
class TUpdateBracket {
 public:
  explicit TUpdateBracket(TOrvelDataManager& dm, bool hold_flush = true)
      : dm_(dm), hold_flush_(hold_flush) {
    dm_.Lock();
    if (!hold_flush_) return;
    was_on_ = dm_.AutoFlush();
    dm_.SetAutoFlush(false);
  }
  ~TUpdateBracket() {
    if (hold_flush_) {
      try {
        dm_.SetAutoFlush(was_on_);
      } catch (...) {
        // The next flush writes what this one could not.
      }
    }
    dm_.Unlock();
  }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TOrvelDataManager& dm_;
  bool hold_flush_ = true;
  bool was_on_ = true;
};

}  // namespace

int32_t TOrvelDataset::MissingRequiredField(const uint8_t* image) const {
  const TOrvelTableFiles& table = dm_->Table();
  for (size_t f = 0; f < table.Fields().size(); ++f)
    if (table.Fields()[f].Required && table.Geometry().IsNull(image, static_cast<int32_t>(f)))
      return static_cast<int32_t>(f);
  return -1;
}

void TOrvelDataset::CheckRequiredFields(const uint8_t* image) {
  const int32_t f = MissingRequiredField(image);
  if (f >= 0)
    DatabaseError("Field '" + dm_->Table().Fields()[static_cast<size_t>(f)].Name +
                  "' must have a value");
}

void TOrvelDataset::CheckUniqueKeys(uint8_t* image, bool inserting, bool unique_only,
                                    const char* operation, const uint8_t* stored) {
  TOrvelIndexList& indexes = dm_->Indexes();
  const TOrvelTableFiles& table = dm_->Table();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    const bool unique = (header.Options & ixUnique) != 0;
    const bool primary = (header.Options & ixPrimary) != 0;
    if (!(unique || (!unique_only && primary))) continue;
    const TIndexKeyComparer& comparer = indexes.Comparer(i);
    // Keys equal to the record's own were unique before the edit and still are.
    if (stored != nullptr && comparer.Compare(stored, image) == 0) continue;
    if (!indexes.IsValid(i)) indexes.BuildIndex(i, false);
    const TmvIntArray& order = indexes.Array(i);
    if (order.Count() == 0) continue;
    // A key above the index's last one, as every new identifier is, cannot clash: bulk
    // appends and cursors that only append (SQL's INSERT) look no further.
    if ((direct_insert_ || max_count_ == 0) &&
        comparer.Compare(dm_->GetRecordPtr(order[order.Count() - 1]), image) < 0)
      continue;
    const int32_t at = indexes.FindInsertPosition(i, image, order.Count());
    const int32_t identifier = IdentifierOf(image);
    const bool identifier_index =
        header.FieldCount() == 1 && header.FieldNumbers[0] == kIdentifierFieldNo;
    // Equal keys lie together; look at the whole run around the insertion point.
    int32_t first = std::min(at, order.Count() - 1);
    while (first > 0 && comparer.Compare(dm_->GetRecordPtr(order[first - 1]), image) == 0) --first;
    for (int32_t p = first; p < order.Count(); ++p) {
      const uint8_t* other = dm_->GetRecordPtr(order[p]);
      if (comparer.Compare(other, image) != 0) {
        if (p >= at) break;
        continue;
      }
      if (identifier_index && inserting) {
        StoreI32(image + table.Geometry().IdentifierOffset(), table.Header().LastRecordId + 1);
        break;
      }
      if (IdentifierOf(other) != identifier)
        DatabaseError(fmt::format(
            "TOrvelDataSet.{} - key violation.\r\nTable name = \"{}\".\r\nUnique index name = "
            "\"{}\".",
            operation, table_name_, header.Name));
    }
  }
}

void TOrvelDataset::UndoAppend(int32_t record_count, int32_t last_identifier) {
  try {
    if (dm_->RecordCount() > record_count) dm_->mvDeleteRecord(current_index_, record_count);
    TableHeaderType& header = dm_->Table().Header();
    if (header.LastRecordId > last_identifier) header.LastRecordId = last_identifier;
  } catch (...) {
    // The post reports its own failure; a record left behind shows in the table.
  }
}

int32_t TOrvelDataset::StoreRecord(uint8_t* image, bool inserting, int32_t record_no,
                                   bool unique_only, const char* operation, const uint8_t* stored) {
  int32_t index_position = -1;
  int32_t old_position = -1;
  {
    // The keys are checked and the record stored under one hold of the table: no other
    // change comes in between, and the record reads of the checks need no locking of their own.
    TOrvelDataManager::TLockScope table_lock(*dm_);
    // The list is searched by the record's stored key, which the update is about to change.
    if (!inserting) old_position = VisiblePositionOf(record_no);
    CheckUniqueKeys(image, inserting, unique_only, operation, stored);
    TUpdateBracket bracket(*dm_);
    if (inserting) {
      const int32_t record_count = dm_->RecordCount();
      const int32_t last_identifier = dm_->Table().Header().LastRecordId;
      // A record that cannot get its BLOB values must not stay stored without them: the post
      // fails whole, and its retry stores the record once.
      try {
        index_position = dm_->mvAppendRecord(image, current_index_);
        record_no = record_count;
        WriteBlobSlots(record_no);
      } catch (...) {
        UndoAppend(record_count, last_identifier);
        throw;
      }
    } else {
      WriteBlobSlots(record_no);
      index_position = dm_->mvUpdateRecord(image, current_index_, record_no);
    }
  }
  FreeBlobStreams();
  PlaceAfterChange(image, record_no, index_position, old_position, inserting);
  pending_id_ = IdentifierOf(image);
  seen_change_counter_ = dm_->Table().Header().ChangeCounter;
  return record_no;
}

void TOrvelDataset::InternalPost() {
  TSessionScope lock(*this);
  if (!direct_insert_) TDataSet::InternalPost();
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalPost - table is read only.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalPost - table is not open.");
  const bool inserting = direct_insert_ || State() == dsInsert;
  if (!inserting && State() != dsEdit)
    throw Exception("Error in TOrvelDataSet.InternalPost - invalid state.");
  uint8_t* buffer = direct_insert_ ? direct_buffer_.data() : ActiveBuffer();
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalPost - 0 pointer to buffer.");
  if (direct_insert_) StoreDirectBatch();
  RebuildIfStale();
  position_ = std::clamp(position_, -1, visible_.Count() - 1);
  // The checks may change the image (a clashing new identifier), and a post that fails leaves
  // the buffer as it was: they work on a copy, whose storage the next post takes again.
  std::vector<uint8_t> image = std::move(post_image_);
  struct TKeepStorage {
    std::vector<uint8_t>& image;
    std::vector<uint8_t>& kept;
    ~TKeepStorage() { kept = std::move(image); }
  } keep{image, post_image_};
  image.assign(buffer, buffer + RecordImageSize());
  CheckRequiredFields(image.data());
  int32_t record_no = -1;
  const uint8_t* stored = nullptr;
  if (!inserting) {
    record_no = PhysicalOfIdentifier(editing_id_);
    if (record_no < 0) throw Exception("Error in TOrvelDataSet.InternalPost - record not found.");
    const uint8_t* record = dm_->GetRecordPtr(record_no);
    stored_copy_.assign(record, record + image.size());
    stored = stored_copy_.data();
  }
  StoreRecord(image.data(), inserting, record_no, false, "InternalPost", stored);
  std::memcpy(buffer, image.data(), image.size());
}

void TOrvelDataset::InternalAddRecord(TRecordBuffer buffer, bool append) {
  (void)append;
  TSessionScope lock(*this);
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalAddRecord - table is read only.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalAddRecord - table is not open.");
  RebuildIfStale();
  std::vector<uint8_t> image(buffer, buffer + RecordImageSize());
  StoreRecord(image.data(), true, -1, true, "InternalAddRecord");
}

void TOrvelDataset::InternalEdit() {
  const TRecordBuffer buffer = ActiveBuffer();
  editing_id_ = buffer != nullptr ? IdentifierOf(buffer) : -1;
  // A slot read while browsing may hold another record's value; an edit keeps what its slots
  // hold, so it starts from none.
  FreeBlobStreams();
}

void TOrvelDataset::InternalInsert() {
  FreeBlobStreams();
}

void TOrvelDataset::InternalCancel() {
  ClearDirectBatch();
  FreeBlobStreams();
}

void TOrvelDataset::InternalDelete() {
  TSessionScope lock(*this);
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalDelete - table is read only.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalDelete - table is not open.");
  RebuildIfStale();
  if (visible_.Count() == 0)
    throw Exception("Error in TOrvelDataSet.InternalDelete - no records in table.");
  position_ = std::clamp(position_, 0, visible_.Count() - 1);
  const int32_t record_no = visible_[position_];
  const int32_t last = dm_->RecordCount() - 1;
  // Found while the last record still has its number and key.
  const int32_t moved = last != record_no ? VisiblePositionOf(last) : -1;
  {
    // The data manager frees the record's BLOB values with the record.
    TUpdateBracket bracket(*dm_);
    dm_->mvDeleteRecord(current_index_, record_no);
  }
  // The last record took the deleted one's number.
  if (moved >= 0) visible_[moved] = record_no;
  MoveBlobLinks(record_no, last);
  visible_.Delete(position_);
  position_ = visible_.Count() == 0 ? -1 : std::min(position_, visible_.Count() - 1);
  position_id_ = position_ >= 0 ? IdentifierOf(dm_->GetRecordPtr(visible_[position_])) : -1;
  found_stale_ = true;
  seen_change_counter_ = dm_->Table().Header().ChangeCounter;
}

void TOrvelDataset::MoveBlobLinks(int32_t record_no, int32_t last) {
  for (TOrvelDataManager::TBlobLink& link : dm_->BlobLinks()) {
    std::vector<int32_t>& identifiers = link.identifiers;
    if (static_cast<size_t>(last) >= identifiers.size()) continue;
    identifiers[static_cast<size_t>(record_no)] = identifiers[static_cast<size_t>(last)];
    identifiers.resize(static_cast<size_t>(last));
  }
}

void TOrvelDataset::ForgetVisibleList() {
  list_built_ = false;
  found_stale_ = true;
}

void TOrvelDataset::CheckDirectEditAllowed() const {
  if (direct_insert_ || direct_edit_record_ >= 0)
    throw Exception("Error in TOrvelDataSet.BeginDirectEdit - a direct change is active.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.BeginDirectEdit - table is not open.");
}

void TOrvelDataset::CheckDirectDeleteAllowed() const {
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalDelete - table is read only.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalDelete - table is not open.");
  if (direct_insert_ || direct_edit_record_ >= 0)
    throw Exception("Error in TOrvelDataSet.DeleteDirect - a direct change is active.");
}

void TOrvelDataset::BeginDirectEdit(int32_t record_no) {
  CheckBrowseMode();
  CheckCanModify();
  TSessionScope lock(*this);
  CheckDirectEditAllowed();
  if (record_no < 0 || record_no >= dm_->RecordCount())
    throw Exception(fmt::format("Error in TOrvelDataSet.BeginDirectEdit - invalid record number {}",
                                record_no));
  const auto size = static_cast<size_t>(RecordImageSize());
  // Sized as a framework buffer: field reads of calculated fields stay inside it.
  direct_buffer_.assign(static_cast<size_t>(GetRecordSize()), 0);
  std::memcpy(direct_buffer_.data(), dm_->GetRecordPtr(record_no), size);
  FreeBlobStreams();
  direct_edit_record_ = record_no;
  direct_edit_id_ = IdentifierOf(direct_buffer_.data());
}

void TOrvelDataset::CancelDirectEdit() {
  if (direct_edit_record_ < 0) return;
  direct_edit_record_ = -1;
  direct_buffer_.clear();
  FreeBlobStreams();
}

void TOrvelDataset::PostDirectEdit() {
  if (direct_edit_record_ < 0)
    throw Exception("Error in TOrvelDataSet.PostDirectEdit - no direct edit active.");
  TSessionScope lock(*this);
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalPost - table is read only.");
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalPost - table is not open.");
  const int32_t record_no = direct_edit_record_;
  uint8_t* image = direct_buffer_.data();
  const auto size = static_cast<size_t>(RecordImageSize());
  {
    TUpdateBracket bracket(*dm_, HasBlobSlotValues());
    // The record must still be the one the edit began with.
    if (record_no >= dm_->RecordCount() ||
        IdentifierOf(dm_->GetRecordPtr(record_no)) != direct_edit_id_)
      throw Exception("Error in TOrvelDataSet.InternalPost - record not found.");
    const uint8_t* record = dm_->GetRecordPtr(record_no);
    stored_copy_.assign(record, record + size);
    CheckRequiredFields(image);
    CheckUniqueKeys(image, false, false, "InternalPost", stored_copy_.data());
    WriteBlobSlots(record_no);
    dm_->mvUpdateRecord(image, current_index_, record_no, false);
  }
  ForgetVisibleList();
  CancelDirectEdit();
}

void TOrvelDataset::DeleteDirect(int32_t record_no) {
  TSessionScope lock(*this);
  CheckDirectDeleteAllowed();
  const int32_t last = dm_->RecordCount() - 1;
  if (record_no < 0 || record_no > last)
    throw Exception(
        fmt::format("Error in TOrvelDataSet.DeleteDirect - invalid record number {}", record_no));
  {
    // The data manager frees the record's BLOB values with the record, before its own flush.
    TUpdateBracket bracket(*dm_, false);
    dm_->mvDeleteRecord(current_index_, record_no);
  }
  ForgetVisibleList();
  MoveBlobLinks(record_no, last);
}

void TOrvelDataset::BeginDirectInsert() {
  CheckActive();
  if (read_only_) throw Exception("Error in TOrvelDataSet.InternalPost - table is read only.");
  direct_buffer_.assign(static_cast<size_t>(GetRecordSize()), 0);
  InternalInitRecord(direct_buffer_.data());
  FreeBlobStreams();
  direct_insert_ = true;
  SetState(dsInsert);
}

bool TOrvelDataset::HasBlobSlotValues() const {
  for (const TBlobSlot& slot : blob_slots_)
    if (slot.stream && slot.mode != bmRead) return true;
  return false;
}

void TOrvelDataset::StoreDirectBatch() {
  if (direct_batch_count_ == 0) return;
  // Stored or failed, the batch is done with.
  struct TClearBatch {
    TOrvelDataset& dataset;
    ~TClearBatch() { dataset.ClearDirectBatch(); }
  } clear{*this};
  if (StoreDirectBatchAtOnce()) return;
  const auto size = static_cast<size_t>(RecordImageSize());
  TSessionScope lock(*this);
  TUpdateBracket bracket(*dm_);
  for (int32_t i = 0; i < direct_batch_count_; ++i) {
    uint8_t* image = direct_batch_.data() + static_cast<size_t>(i) * size;
    CheckRequiredFields(image);
    CheckUniqueKeys(image, true, false, "AppendDirectRecord");
    const int32_t record_count = dm_->RecordCount();
    const int32_t last_identifier = dm_->Table().Header().LastRecordId;
    try {
      dm_->mvAppendRecord(image, current_index_);
    } catch (...) {
      UndoAppend(record_count, last_identifier);
      throw;
    }
  }
}

void TOrvelDataset::ClearDirectBatch() {
  direct_batch_.clear();
  direct_batch_count_ = 0;
}

void TOrvelDataset::AppendDirectRecord() {
  if (!direct_insert_)
    throw Exception("Error in TOrvelDataSet.AppendDirectRecord - no direct insert active.");
  uint8_t* image = direct_buffer_.data();
  const auto size = static_cast<size_t>(RecordImageSize());
  if (!HasBlobSlotValues()) {
    direct_batch_.insert(direct_batch_.end(), image, image + size);
    ++direct_batch_count_;
    FreeBlobStreams();
    InternalInitRecord(image);
    // The records waiting in the batch hold the identifiers before this one.
    StoreI32(image + dm_->Table().Geometry().IdentifierOffset(),
             dm_->Table().Header().LastRecordId + 1 + direct_batch_count_);
    SetModified(false);
    if (direct_batch_count_ >= kDirectBatchRecords) StoreDirectBatch();
    return;
  }
  StoreDirectBatch();
  TSessionScope lock(*this);
  CheckRequiredFields(image);
  CheckUniqueKeys(image, true, false, "AppendDirectRecord");
  {
    TUpdateBracket bracket(*dm_);
    const int32_t record_count = dm_->RecordCount();
    const int32_t last_identifier = dm_->Table().Header().LastRecordId;
    try {
      dm_->mvAppendRecord(image, current_index_);
      WriteBlobSlots(record_count);
    } catch (...) {
      UndoAppend(record_count, last_identifier);
      throw;
    }
  }
  FreeBlobStreams();
  InternalInitRecord(image);
  SetModified(false);
}

void TOrvelDataset::FlushBuffers() {
  CheckActive();
  TSessionScope lock(*this);
  dm_->FlushBuffers();
}

void TOrvelDataset::EndDirectInsert() {
  if (!direct_insert_) return;
  try {
    StoreDirectBatch();
    if (Modified()) InternalPost();
  } catch (...) {
    direct_insert_ = false;
    direct_buffer_.clear();
    SetState(dsBrowse);
    throw;
  }
  direct_insert_ = false;
  direct_buffer_.clear();
  SetState(dsBrowse);
  RebuildIfStale();
}

}  // namespace orv
