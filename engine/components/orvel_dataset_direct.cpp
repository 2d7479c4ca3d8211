#include <cstring>
#include <vector>

#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/files/little_endian.h"
#include "engine/storage/index_list.h"
#include "engine/storage/stored_types.h"
#include "platform/exception.h"
#include "platform/index_defs.h"

namespace orv {

int32_t TOrvelDataset::ImagesWithRequiredValues(const uint8_t* images, int32_t count,
                                                size_t size) const {
  int32_t valid = 0;
  while (valid < count && MissingRequiredField(images + static_cast<size_t>(valid) * size) < 0)
    ++valid;
  return valid;
}

bool TOrvelDataset::OnlyIdentifierKeys() {
  TOrvelIndexList& indexes = dm_->Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    if ((header.Options & (ixUnique | ixPrimary)) == 0) continue;
    if (header.FieldCount() != 1 || header.FieldNumbers[0] != kIdentifierFieldNo) return false;
  }
  return true;
}

// A batch of records with new identifiers, each above the last one the table gave, cannot
// clash in the identifier index; with no other unique or primary index nothing needs checking
// record by record against the records stored before it.
bool TOrvelDataset::StoreDirectBatchAtOnce() {
  TSessionScope lock(*this);
  if (!OnlyIdentifierKeys()) return false;
  const auto size = static_cast<size_t>(RecordImageSize());
  int32_t previous = dm_->Table().Header().LastRecordId;
  for (int32_t i = 0; i < direct_batch_count_; ++i) {
    const int32_t identifier = IdentifierOf(direct_batch_.data() + static_cast<size_t>(i) * size);
    if (identifier <= previous) return false;
    previous = identifier;
  }
  // The records before one that misses a required value are stored, as one by one.
  const int32_t valid = ImagesWithRequiredValues(direct_batch_.data(), direct_batch_count_, size);
  if (valid > 0) dm_->mvAppendRecords(direct_batch_.data(), valid, current_index_);
  if (valid < direct_batch_count_)
    CheckRequiredFields(direct_batch_.data() + static_cast<size_t>(valid) * size);
  return true;
}

void TOrvelDataset::AppendDirectImages(uint8_t* images, int32_t count) {
  if (!direct_insert_)
    throw Exception("Error in TOrvelDataSet.AppendDirectImages - no direct insert active.");
  if (count <= 0) return;
  StoreDirectBatch();
  TSessionScope lock(*this);
  const auto size = static_cast<size_t>(RecordImageSize());
  if (!OnlyIdentifierKeys()) {
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* image = images + static_cast<size_t>(i) * size;
      const int32_t identifier = IdentifierOf(direct_buffer_.data());
      std::memcpy(direct_buffer_.data(), image, size);
      StoreI32(direct_buffer_.data() + dm_->Table().Geometry().IdentifierOffset(), identifier);
      AppendDirectRecord();
    }
    return;
  }
  const int32_t identifier_offset = dm_->Table().Geometry().IdentifierOffset();
  const int32_t first = dm_->Table().Header().LastRecordId + 1;
  for (int32_t i = 0; i < count; ++i)
    StoreI32(images + static_cast<size_t>(i) * size + identifier_offset, first + i);
  const int32_t valid = ImagesWithRequiredValues(images, count, size);
  if (valid > 0) dm_->mvAppendRecords(images, valid, current_index_);
  if (valid < count) CheckRequiredFields(images + static_cast<size_t>(valid) * size);
  // The next record starts with the next identifier.
  StoreI32(direct_buffer_.data() + identifier_offset, dm_->Table().Header().LastRecordId + 1);
}

}  // namespace orv
