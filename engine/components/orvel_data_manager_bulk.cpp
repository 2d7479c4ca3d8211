#include <fmt/format.h>

#include <cstring>

#include "engine/components/orvel_data_manager.h"
#include "engine/files/plain_file_system.h"
#include "engine/storage/blob_store.h"
#include "engine/storage/buffer_log.h"
#include "engine/storage/index_list.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/records_array.h"
#include "platform/exception.h"

namespace orv {

void TOrvelDataManager::mvAppendRecords(const uint8_t* images, int32_t count,
                                        int32_t current_index) {
  TLockScope lock(*this);
  static constexpr const char* kOp = "mvAppendRecords";
  CheckWritable(kOp);
  CheckImage(kOp, images);
  if (count <= 0) return;
  indexes_->PrepareForChange();
  TableHeaderType& header = table_.Header();
  const int32_t first = header.RecordCount;
  const int32_t last_identifier = header.LastRecordId;
  const auto size = static_cast<size_t>(table_.Geometry().RecordSize);
  const int64_t end = int64_t(table_.DataOffset()) + (int64_t(first) + count) * int64_t(size);
  if (end > TAbstractFile::kMaxSize)
    throw Exception(fmt::format("TOrvelDataManager.{} - table {} is too large", kOp, TableName()));
  // Nothing logged can be written over the new records later, and nothing of such a table has
  // to survive a crash: the .dat takes them as they are, without a log entry and flush each.
  const bool straight = (store_mode_ == kStoreModeMemory || store_mode_ == kStoreModeTemporary) &&
                        !table_.Header().Encrypted && log_->EntryCount() == 0 &&
                        journal_ == nullptr && !dat_view_ && table_.File(tfkData) != nullptr;
  if (straight) {
    AcquireFiles();
    try {
      TAbstractFile& dat = *table_.File(tfkData);
      dat.SetPosition(table_.DataOffset() + first * static_cast<int32_t>(size));
      dat.WriteBuffer(images, static_cast<int32_t>(size * static_cast<size_t>(count)));
    } catch (...) {
      ReleaseFiles();
      throw;
    }
    ReleaseFiles();
    if (reader_) reader_->Invalidate();
  }
  // The indexes take a run of records at once, but a small table counts its changes one by one.
  const bool indexes_at_once = indexes_->TakesAppendsAtOnce(first);
  if (blobs_ && blobs_->RecordCount() == first) blobs_->ReserveRecords(count);
  try {
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* image = images + static_cast<size_t>(i) * size;
      AppendImage(image, straight ? nullptr : StoredImage(image),
                  indexes_at_once ? kIndexesToldLater : current_index);
    }
    if (indexes_at_once) indexes_->RecordsAppended(first, count, images);
  } catch (...) {
    // Back to the table as it was, last record first.
    try {
      while (header.RecordCount > first) mvDeleteRecord(current_index, header.RecordCount - 1);
      if (header.LastRecordId > last_identifier) header.LastRecordId = last_identifier;
    } catch (...) {
      // The failure that got here is the one to report.
    }
    throw;
  }
  FlushIfNeeded();
}

}  // namespace orv
