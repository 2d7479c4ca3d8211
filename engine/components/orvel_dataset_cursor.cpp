/*
 * Moves a cursor over visible_, a list of the physical numbers of the visible records, and fills
 * framework record buffers from the data manager's stored records. Each buffer holds the record
 * image, then eight bytes whose first four are the record's identifier (its bookmark) and whose
 * fifth is the bookmark flag, then the calculated fields. position_ indexes visible_, with -1
 * meaning before the first record and Count() meaning after the last. pending_id_ holds a
 * bookmark's identifier until the next GetRecord resolves it against a list that may have been
 * rebuilt since. Most entry points take the session lock and call RebuildIfStale before they read
 * visible_.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/files/little_endian.h"

namespace orv {

int TOrvelDataset::GetRecordSize() const {
  if (dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.GetRecordCount - no table was opened.");
  // The 8 bytes hold the 4-byte identifier used as a bookmark and, at offset 4, the bookmark flag;
  // GetRecord, the bookmark accessors and ClearCalcFields all rely on this layout.
  return RecordImageSize() + 8 + CalcFieldsSize();
}

TRecordBuffer TOrvelDataset::AllocRecordBuffer() {
  const int size = GetRecordSize();
  // The trailing () zeroes every byte, so the bookmark and calculated-field areas start cleared.
  auto* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
  return buffer;
}

void TOrvelDataset::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TOrvelDataset::InternalInitRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || dm_ == nullptr) return;
  // Only the image is cleared here; the bookmark bytes and calculated fields after it keep their
  // contents.
  std::memset(buffer, 0, static_cast<size_t>(RecordImageSize()));
  const TOrvelTableFiles& table = dm_->Table();
  const auto field_count = static_cast<size_t>(table.Fields().size());
  // Every field null: whole bytes of the bitmap, then the low bits of the last one.
  uint8_t* bitmap = buffer + table.Geometry().NullBitmapOffset();
  std::memset(bitmap, 0xFF, field_count / 8);
  if (field_count % 8 != 0)
    bitmap[field_count / 8] = static_cast<uint8_t>((1u << (field_count % 8)) - 1);
  // The new record takes the identifier after the last one the table gave; for example,
  // LastRecordId 40 gives 41.
  StoreI32(buffer + table.Geometry().IdentifierOffset(), table.Header().LastRecordId + 1);
}

void TOrvelDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr || CalcFieldsSize() == 0) return;
  std::memset(buffer + RecordImageSize() + 8, 0, static_cast<size_t>(CalcFieldsSize()));
}

bool TOrvelDataset::HasCurrentRecord() {
  // A direct insert or edit always counts as having a current record, whatever the framework state
  // is.
  if (direct_insert_ || direct_edit_record_ >= 0) return true;
  switch (State()) {
    case dsEdit:
    case dsInsert:
      return true;
    case dsBrowse:
      return !IsEmpty();
    default:
      return CurrentFieldBuffer() != nullptr;
  }
}

TGetResult TOrvelDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  if (!cursor_open_ || dm_ == nullptr)
    throw Exception("Error in TOrvelDataSet.GetRecord - no table was opened.");
  TSessionScope lock(*this);
  RebuildIfStale();
  TGetResult result = grOK;
  // An empty list returns EOF before any pending bookmark is resolved, so pending_id_ stays set.
  if (visible_.Count() == 0) {
    result = grEOF;
  } else {
    if (pending_id_ >= 0) {
      const int32_t identifier = pending_id_;
      pending_id_ = -1;
      // An identifier the table has not given yet lies after every record, so the cursor goes past
      // the end; an identifier that is no longer visible leaves position_ unchanged.
      if (identifier > dm_->Table().Header().LastRecordId) {
        position_ = visible_.Count();
      } else {
        const int32_t at = VisiblePositionOfIdentifier(identifier);
        if (at >= 0) position_ = at;
      }
    }
    bool accepted = false;
    // When the filter event rejects a record, gmNext and gmPrior step again in the same direction;
    // gmCurrent fails instead.
    while (!accepted) {
      switch (mode) {
        case gmCurrent:
          if (position_ < 0 || position_ >= visible_.Count()) result = grError;
          break;
        case gmNext:
          // Example with 5 visible records: from position 4, position_ becomes 5 and the result is
          // grEOF; from -1, after InternalFirst, the cursor steps to 0.
          if (position_ >= visible_.Count() - 1) {
            position_ = visible_.Count();
            result = grEOF;
          } else {
            ++position_;
          }
          break;
        case gmPrior:
          if (position_ <= 0) {
            position_ = -1;
            result = grBOF;
          } else {
            // min clamps a position past the end: after InternalLast, position_ is Count(), so the
            // prior record is Count() - 1.
            position_ = std::min(position_, visible_.Count()) - 1;
          }
          break;
      }
      if (result != grOK) break;
      const auto image_size = static_cast<size_t>(RecordImageSize());
      {
        // One lock for both records.
        const TOrvelDataManager::TLockScope records(*dm_);
        std::memcpy(buffer, dm_->GetRecordPtr(visible_[position_]), image_size);
        if (mode == gmNext && position_ + 1 < visible_.Count()) {
          // Read forward in an index order, the next record lies anywhere in memory: its bytes
          // are on their way while the caller reads this one.
          const uint8_t* next = dm_->GetRecordPtr(visible_[position_ + 1]);
          for (size_t at = 0; at < image_size; at += 64) __builtin_prefetch(next + at);
        }
      }
      // The bookmark area and calculated fields are cleared before they are filled, so no bytes
      // from the buffer's previous record remain.
      std::memset(buffer + image_size, 0, static_cast<size_t>(GetRecordSize()) - image_size);
      const int32_t identifier = IdentifierOf(buffer);
      position_id_ = identifier;
      StoreI32(buffer + RecordImageSize(), identifier);
      buffer[RecordImageSize() + 4] = bfCurrent;
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      accepted = PassesFilterEvent(buffer);
      if (!accepted && mode == gmCurrent) result = grError;
      if (result != grOK) break;
    }
  }
  // grEOF and grBOF never throw; grError throws only when do_check is set.
  if (result == grError && do_check) throw Exception("TOrvelDataSet.GetRecord - No records");
  return result;
}

void TOrvelDataset::InternalFirst() {
  pending_id_ = -1;
  // -1 lies before the first record, so the next gmNext lands on position 0.
  position_ = -1;
  position_id_ = -1;
}

void TOrvelDataset::InternalLast() {
  pending_id_ = -1;
  // Count() lies past the last record, so the next gmPrior lands on Count() - 1.
  position_ = visible_.Count();
  position_id_ = -1;
}

void TOrvelDataset::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr) return;
  // The record's bookmark lies right after its image.
  InternalGotoBookmark(buffer + RecordImageSize());
}

void TOrvelDataset::InternalRefresh() {
  TSessionScope lock(*this);
  // Unlike RebuildIfStale, this rebuilds the list even when it is not stale, after filter_parsed_
  // is reset.
  filter_parsed_ = false;
  RebuildVisibleList();
}

int TOrvelDataset::GetRecordCount() {
  if (dm_ == nullptr || !cursor_open_)
    throw Exception("Error in TOrvelDataSet.GetRecordCount - no table was opened.");
  TSessionScope lock(*this);
  RebuildIfStale();
  return visible_.Count();
}

int TOrvelDataset::GetRecNo() {
  if (dm_ == nullptr || !cursor_open_)
    throw Exception("Error in TOrvelDataSet.GetRecNo - no table was opened.");
  TSessionScope lock(*this);
  RebuildIfStale();
  if (visible_.Count() == 0) return 0;
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) return 0;
  // The active record is found by its identifier, so its number follows it after the list is
  // rebuilt; the result is 1-based.
  const int32_t at = VisiblePositionOf(PhysicalOfIdentifier(IdentifierOf(buffer)));
  if (at >= 0) return at + 1;
  // A record being inserted is in no list yet, so it is reported one past the table's stored
  // record count.
  return State() == dsInsert ? dm_->RecordCount() + 1 : 0;
}

void TOrvelDataset::SetRecNo(int rec_no) {
  if (dm_ == nullptr || !cursor_open_)
    throw Exception("Error in TOrvelDataSet.SetRecNo - no table was opened.");
  TSessionScope lock(*this);
  CheckBrowseMode();
  RebuildIfStale();
  // Only numbers of visible records can be reached.
  if (rec_no < 1 || rec_no > visible_.Count() || !Active() || rec_no == GetRecNo()) return;
  DoBeforeScroll();
  pending_id_ = -1;
  position_ = rec_no - 1;
  position_id_ = IdentifierOf(dm_->GetRecordPtr(visible_[position_]));
  // A filter handler can reject the record at that position; then the cursor starts from the first
  // record and takes rec_no - 1 moves instead of jumping.
  if (Filtered() && OnFilterRecord()) {
    // The probe is sized like a record buffer and is zero beyond the copied image, as GetRecord's
    // buffers are when PassesFilterEvent sees them.
    std::vector<uint8_t> probe(static_cast<size_t>(GetRecordSize()), 0);
    std::memcpy(probe.data(), dm_->GetRecordPtr(visible_[position_]),
                static_cast<size_t>(RecordImageSize()));
    if (!PassesFilterEvent(probe.data())) {
      First();
      MoveBy(rec_no - 1);
      DoAfterScroll();
      return;
    }
  }
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TOrvelDataset::SetTablePositionByPhysRecNo(int32_t record_no) {
  const int32_t at = VisiblePositionOf(record_no);
  // Only a visible record can be reached; the physical number of a filtered-out record throws.
  if (at < 0)
    throw Exception(fmt::format(
        "TOrvelDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = {}", record_no));
  DoBeforeScroll();
  pending_id_ = -1;
  position_ = at;
  position_id_ = IdentifierOf(dm_->GetRecordPtr(record_no));
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TOrvelDataset::GetBookmarkData(TRecordBuffer buffer, void* data) {
  if (data == nullptr) throw Exception("Error in TOrvelDataSet.GetBookmarkData - 0 pointer Data");
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.GetBookmarkData - 0 pointer Buffer");
  // The whole 8-byte bookmark is zeroed and only its first 4 bytes carry the identifier, so two
  // bookmarks of one record are equal byte for byte.
  std::memset(data, 0, 8);
  std::memcpy(data, buffer + RecordImageSize(), 4);
}

void TOrvelDataset::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.SetBookmarkData - 0 pointer to Buffer.");
  // A null data pointer leaves the buffer's old bookmark in place.
  if (data == nullptr) return;
  std::memcpy(buffer + RecordImageSize(), data, 4);
}

TBookmarkFlag TOrvelDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.GetBookmarkFlag - 0 pointer Buffer");
  const uint8_t flag = buffer[RecordImageSize() + 4];
  // Any byte above bfInserted reads as bfCurrent.
  return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TOrvelDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  if (buffer == nullptr)
    throw Exception("Error in TOrvelDataSet.SetBookmarkFlag - 0 pointer Buffer");
  buffer[RecordImageSize() + 4] = static_cast<uint8_t>(flag);
}

void TOrvelDataset::InternalGotoBookmark(const void* bookmark) {
  if (bookmark == nullptr)
    throw Exception("Error in TOrvelDataSet.InternalGoToBookmark - 0 pointer Bookmark");
  TSessionScope lock(*this);
  RebuildIfStale();
  const int32_t identifier = LoadI32(static_cast<const uint8_t*>(bookmark));
  // The identifier is kept for GetRecord, which resolves it again after a rebuild; a record that
  // is not visible gives position_ -1 and position_id_ -1.
  pending_id_ = identifier;
  const int32_t at = VisiblePositionOf(PhysicalOfIdentifier(identifier));
  position_ = at;
  position_id_ = at >= 0 ? identifier : -1;
}

int TOrvelDataset::InternalCompareBookmarks(const void* a, const void* b) {
  const int32_t id_a = LoadI32(static_cast<const uint8_t*>(a));
  const int32_t id_b = LoadI32(static_cast<const uint8_t*>(b));
  // Equal identifiers are answered without the lock or a rebuild.
  if (id_a == id_b) return 0;
  TSessionScope lock(*this);
  RebuildIfStale();
  auto position = [&](int32_t identifier) {
    const int32_t at = VisiblePositionOf(PhysicalOfIdentifier(identifier));
    // A record that is not visible sorts after every visible one, and two such records compare
    // equal.
    return at < 0 ? visible_.Count() : at;
  };
  const int32_t pa = position(id_a);
  const int32_t pb = position(id_b);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

bool TOrvelDataset::InternalBookmarkValid(const void* bookmark) {
  if (bookmark == nullptr || dm_ == nullptr) return false;
  TSessionScope lock(*this);
  RebuildIfStale();
  // A bookmark is valid only while its record is in the current visible list.
  return VisiblePositionOf(PhysicalOfIdentifier(LoadI32(static_cast<const uint8_t*>(bookmark)))) >=
         0;
}

}  // namespace orv
