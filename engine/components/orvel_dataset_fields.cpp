/*
 * Reads and writes field values in record buffers laid out by the table's record geometry: a null
 * bitmap, the identifier and one fixed-size slot per table field, followed in framework buffers by
 * eight bookmark bytes and the calculated-field slots. CurrentFieldBuffer picks the buffer that
 * the dataset's state, or a direct insert or edit, points at. GetFieldData, PeekFieldData and
 * SetFieldData serve the framework's fields. GetFieldValue and SetFieldValue exchange TOrvValue
 * values, and GetFieldValue reads first from a testing image or from a record copied by
 * SetSqlRecord. BLOB values do not live in the image: they pass through per-field slots of shared
 * memory streams, which WriteBlobSlots hands to the data manager, or they are read from another
 * dataset's records through links made by ReferBlobValues.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_blob_stream.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/files/little_endian.h"
#include "engine/sql/orv_value.h"
#include "engine/storage/stored_types.h"

namespace orv {

namespace {

// Date-times are counted in milliseconds, so a value under one day in magnitude has a date part of
// 0.
constexpr double kMsPerDay = 86400000.0;

bool DatePartIsZero(double date_time) {
  // Example: 43200000 (half a day) gives trunc(0.5) = 0, so it counts as no date.
  return std::trunc(date_time / kMsPerDay) == 0;
}

// Whether a value in the native format stands for "no value" in a stored field.
bool IsEmptyValue(TFieldType type, const uint8_t* data) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      // Only the first character is checked: a text that starts with NUL is empty.
      return data[0] == 0;
    case ftWideString:
      return data[0] == 0 && data[1] == 0;
    case ftDate:
      return LoadI32(data) == 0;
    case ftDateTime: {
      double value;
      std::memcpy(&value, data, sizeof value);
      return DatePartIsZero(value);
    }
    default:
      // Numbers, booleans and the remaining types never count as empty.
      return false;
  }
}

}  // namespace

TRecordBuffer TOrvelDataset::CurrentFieldBuffer() const {
  // A direct insert or edit uses its own buffer, whatever the framework state is.
  if ((direct_insert_ || direct_edit_record_ >= 0) && !direct_buffer_.empty())
    return const_cast<uint8_t*>(direct_buffer_.data());
  switch (State()) {
    case dsBrowse:
      // An empty browse set has no record to read.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsSetKey:
      return KeyBuffer(current_key_);
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return filter_buffer_;
    default:
      return nullptr;
  }
}

// Returns false, copying nothing, when the field has no value; buffer may be null to ask only
// whether a value exists.
bool TOrvelDataset::GetFieldData(TField* field, void* buffer) {
  if (field == nullptr || dm_ == nullptr) return false;
  const uint8_t* record = CurrentFieldBuffer();
  if (record == nullptr) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    const uint8_t* slot = record + RecordImageSize() + 8 + field->Offset();
    // A calculated or lookup slot starts with a flag byte, which SetFieldData sets to 1 with a
    // value, followed by DataSize bytes of value.
    if (slot[0] != 1) return false;
    if (out != nullptr) std::memcpy(out, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  const int32_t field_no = TableFieldOf(field);
  const TOrvelTableFiles& table = dm_->Table();
  const TRecordGeometry& geometry = table.Geometry();
  if (field_no == kIdentifierFieldNo) {
    // The identifier has no null bit and always has a value.
    if (out != nullptr) std::memcpy(out, record + geometry.IdentifierOffset(), 4);
    return true;
  }
  if (field_no < 0) return false;
  if (geometry.IsNull(record, field_no)) return false;
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
  // A non-null BLOB is only reported here; its bytes are read through a BLOB stream.
  if (IsBlobFieldType(header.Type)) return true;
  const uint8_t* slot = record + geometry.FieldOffsets[static_cast<size_t>(field_no)];
  // A date at or below zero, or a date-time with a zero date part, reads as no value, matching
  // what CopyFieldToBuffer stores as null.
  if (header.Type == ftDate && LoadI32(slot) <= 0) return false;
  if (header.Type == ftDateTime) {
    double value;
    std::memcpy(&value, slot, sizeof value);
    if (DatePartIsZero(value)) return false;
  }
  if (out == nullptr) return true;
  // Example: a 10-byte string slot and a field DataSize of 21 copy 10 bytes, and out[9] becomes
  // NUL.
  const size_t size = std::min<size_t>(static_cast<size_t>(header.Size),
                                       static_cast<size_t>(std::max(field->DataSize(), 0)));
  std::memcpy(out, slot, size);
  // A stored text always ends inside its slot, however the bytes were written.
  if (header.Type == ftString && size > 0) out[size - 1] = 0;
  if (header.Type == ftWideString && size > 1) out[size - 1] = out[size - 2] = 0;
  return true;
}

// Caches, under FieldNo - 1, where PeekFieldData finds the field's bytes; the entry is rebuilt
// whenever it was made for another TField object.
const TOrvelDataset::TFieldPlace& TOrvelDataset::PlaceOfField(TField* field) {
  const auto at = static_cast<size_t>(field->FieldNo() - 1);
  if (field_places_.size() <= at) field_places_.resize(at + 1);
  TFieldPlace& place = field_places_[at];
  place = TFieldPlace{field};
  const int32_t field_no = TableFieldOf(field);
  const TOrvelTableFiles& table = dm_->Table();
  const TRecordGeometry& geometry = table.Geometry();
  if (field_no == kIdentifierFieldNo) {
    place.offset = geometry.IdentifierOffset();
    place.size = 4;
    return place;
  }
  if (field_no < 0) {
    place.size = TFieldPlace::kNoValue;
    return place;
  }
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
  // GetFieldData's copy: a text's last byte becomes its terminator; dates, wide texts and BLOB
  // values take more than a copy.
  int copied = std::min(header.Size, std::max(field->DataSize(), 0));
  switch (header.Type) {
    case ftString:
      // One byte less than GetFieldData copies, since that byte becomes the terminator: a 10-byte
      // slot gives 9 bytes.
      copied = std::max(copied - 1, 0);
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftTime:
    case ftBytes:
      break;
    default:
      // Fixed texts, wide texts, dates, date-times, BLOBs and other types cannot be viewed in
      // place, and PeekFieldData then returns false.
      place.size = TFieldPlace::kNotInPlace;
      return place;
  }
  place.offset = geometry.FieldOffsets[static_cast<size_t>(field_no)];
  // Example: table field 11 gives byte 1 of the bitmap and mask 1 << 3 = 0x08, the same bit that
  // InternalInitRecord sets for that field.
  place.null_byte = geometry.NullBitmapOffset() + field_no / 8;
  place.null_mask = static_cast<uint8_t>(1u << (field_no % 8));
  place.size = copied;
  return place;
}

// A false result tells the caller to use GetFieldData; true with null data and size 0 means the
// field has no value.
bool TOrvelDataset::PeekFieldData(TField* field, const uint8_t** data, int* size) {
  if (field == nullptr || dm_ == nullptr || field->FieldKind() != fkData || field->FieldNo() < 1)
    return false;
  const auto at = static_cast<size_t>(field->FieldNo() - 1);
  // The cached place is used only if it was made for this very TField.
  const TFieldPlace& place = at < field_places_.size() && field_places_[at].field == field
                                 ? field_places_[at]
                                 : PlaceOfField(field);
  if (place.size == TFieldPlace::kNotInPlace) return false;
  const uint8_t* record = CurrentFieldBuffer();
  *data = nullptr;
  *size = 0;
  // A field outside the table, no current record, or a set null bit each give no value.
  if (record == nullptr || place.size == TFieldPlace::kNoValue ||
      (record[place.null_byte] & place.null_mask) != 0)
    return true;
  *data = record + place.offset;
  *size = place.size;
  return true;
}

// Returns the first field that stands for table field field_no, calculated fields included unless
// data_only is set, or nullptr if none does.
TField* TOrvelDataset::FieldOfTableField(int32_t field_no, bool data_only) const {
  const int count = FieldCount();
  auto fits = [&](TField* field) {
    return (!data_only || field->FieldKind() == fkData) && TableFieldOf(field) == field_no;
  };
  // Without a projection no two fields stand for one table field, and default fields stand in
  // table order: the field at the table field's place is the one, most of the time.
  if (projection_map_.empty() && field_no >= 0 && field_no < count && fits(Fields()[field_no]))
    return Fields()[field_no];
  for (int f = 0; f < count; ++f)
    if (fits(Fields()[f])) return Fields()[f];
  return nullptr;
}

void TOrvelDataset::CopyFieldToBuffer(int32_t field_no, const void* data, uint8_t* image,
                                      TField* field) {
  const TOrvelTableFiles& table = dm_->Table();
  const TRecordGeometry& geometry = table.Geometry();
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
  uint8_t* slot = image + geometry.FieldOffsets[static_cast<size_t>(field_no)];
  const auto* in = static_cast<const uint8_t*>(data);
  // A null pointer or an empty value stores null with a zeroed slot.
  if (in == nullptr || IsEmptyValue(header.Type, in)) {
    std::memset(slot, 0, static_cast<size_t>(header.Size));
    geometry.SetNull(image, field_no, true);
    return;
  }
  geometry.SetNull(image, field_no, false);
  std::memset(slot, 0, static_cast<size_t>(header.Size));
  switch (header.Type) {
    case ftString:
    case ftFixedChar:
      // At most Size - 1 bytes are copied into a zeroed slot, so a stored text always keeps a
      // terminator.
      std::memcpy(slot, in, strnlen(reinterpret_cast<const char*>(in), header.Size - 1));
      break;
    case ftWideString: {
      size_t units = 0;
      // Example: a 10-byte slot takes at most (10 - 2) / 2 = 4 units, which leaves a zero unit as
      // the terminator.
      const auto limit = static_cast<size_t>(header.Size - 2) / 2;
      while (units < limit && (in[2 * units] != 0 || in[2 * units + 1] != 0)) ++units;
      std::memcpy(slot, in, units * 2);
      break;
    }
    default: {
      if (field == nullptr) field = FieldOfTableField(field_no, false);
      // A fixed-size value copies the smaller of the field's size and the slot's size; with no
      // field, the whole slot is read from data.
      const int size = field != nullptr ? std::min(field->DataSize(), header.Size) : header.Size;
      std::memcpy(slot, in, static_cast<size_t>(size));
      break;
    }
  }
}

// Writes a value straight into its slot for texts and numbers; for any other type it returns false
// and leaves the image unchanged, so the caller takes the native path.
bool TOrvelDataset::WriteValueInPlace(const TOrvValue& value, int32_t field_no, uint8_t* image,
                                      TField* field) {
  const TOrvelTableFiles& table = dm_->Table();
  const TRecordGeometry& geometry = table.Geometry();
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
  const auto slot_size = static_cast<size_t>(header.Size);
  uint8_t* slot = image + geometry.FieldOffsets[static_cast<size_t>(field_no)];
  const uint8_t* in = value.Data();
  const auto available = static_cast<size_t>(std::max(value.DataSize(), 0));
  size_t copied = 0;
  switch (header.Type) {
    case ftString:
    case ftFixedChar:
      // An empty text is no value; a text ends at its first NUL and leaves room for one.
      if (available == 0 || in[0] == 0) {
        CopyFieldToBuffer(field_no, nullptr, image);
        return true;
      }
      // Example: a 10-byte slot and a 20-byte value holding "abc" copy 3 bytes, and the rest of
      // the slot is zeroed below.
      copied = slot_size > 0
                   ? strnlen(reinterpret_cast<const char*>(in), std::min(available, slot_size - 1))
                   : 0;
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency: {
      if (field == nullptr) field = FieldOfTableField(field_no, false);
      const size_t size =
          field != nullptr
              ? static_cast<size_t>(std::max(std::min(field->DataSize(), header.Size), 0))
              : slot_size;
      // When the value is shorter than the slot, the remaining bytes are zeroed below.
      copied = std::min(size, available);
      break;
    }
    default:
      return false;
  }
  geometry.SetNull(image, field_no, false);
  if (copied > 0) std::memcpy(slot, in, copied);
  std::memset(slot + copied, 0, slot_size - copied);
  return true;
}

void TOrvelDataset::SetFieldData(TField* field, const void* buffer) {
  if (field == nullptr || dm_ == nullptr) return;
  const TDataSetState state = State();
  // Writes are accepted only in these states or during a direct insert.
  const bool allowed = direct_insert_ || state == dsEdit || state == dsInsert ||
                       state == dsSetKey || state == dsCalcFields || state == dsFilter ||
                       state == dsNewValue || state == dsInternalCalc;
  if (!allowed) throw EOrvException(1085, Name());
  const bool calculated = field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup;
  // While a key is edited outside a direct insert, a calculated field is refused, and so is a data
  // field outside the index when the index has fields.
  if (state == dsSetKey && !direct_insert_ &&
      (calculated || (IndexFieldCount() > 0 && !GetIsIndexField(field))))
    throw EOrvException::Fmt(1086, Name(), field->FieldName());
  uint8_t* record = CurrentFieldBuffer();
  if (record == nullptr) throw EOrvException::Fmt(18, Name(), table_name_);
  if (calculated) {
    uint8_t* slot = record + RecordImageSize() + 8 + field->Offset();
    // A null buffer clears the flag byte so that GetFieldData reports no value; the old value
    // bytes stay.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    field->Validate(buffer);
    const int32_t field_no = TableFieldOf(field);
    const auto field_count = static_cast<int32_t>(dm_->Table().Fields().size());
    if (field_no == kIdentifierFieldNo) {
      // The identifier is written only into a key, or when identifier_write_ is set; otherwise the
      // write is ignored.
      if (state == dsSetKey || identifier_write_) {
        int32_t identifier = 0;
        if (buffer != nullptr) std::memcpy(&identifier, buffer, 4);
        StoreI32(record + dm_->Table().Geometry().IdentifierOffset(), identifier);
      }
    } else if (field_no < 0) {
      // A field with no table field is ignored, unless its FieldNo lies beyond the table's field
      // count plus one.
      if (field->FieldNo() > field_count + 1)
        throw Exception("Error in TOrvelDataSet.SetFieldData - FieldNo > fieldCount.");
      return;
    } else {
      CopyFieldToBuffer(field_no, buffer, record);
    }
  }
  // Marks the key being edited as changed.
  if (state == dsSetKey) key_headers_[static_cast<size_t>(current_key_)].modified = true;
  // No change event is sent while calculated fields, a filter or new values are being worked out.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Points GetFieldValue at a private copy of a stored record; a negative number clears it.
void TOrvelDataset::SetSqlRecord(int32_t record_no) {
  if (record_no < 0 || dm_ == nullptr) {
    sql_record_ = nullptr;
    return;
  }
  if (record_no >= dm_->RecordCount())
    throw Exception(
        fmt::format("TOrvelDataSet.SetSqlRecord - invalid record number {}", record_no));
  // Operators seek the same record many times in a row (a join's side for a run of keys).
  const int32_t change = dm_->Table().Header().ChangeCounter;
  // The copy is kept while the same record of the same data manager is asked for and ChangeCounter
  // has not moved; SetLastAutoIncValue moves it.
  if (sql_record_ != nullptr && sql_record_no_ == record_no && sql_record_change_ == change &&
      sql_record_dm_ == dm_)
    return;
  const uint8_t* record = dm_->GetRecordPtr(record_no);
  // Because the image is copied, later changes to the stored record reach sql_record_ only when it
  // is copied again.
  sql_record_copy_.assign(record, record + RecordImageSize());
  sql_record_ = sql_record_copy_.data();
  sql_record_no_ = record_no;
  sql_record_change_ = change;
  sql_record_dm_ = dm_;
}

const uint8_t* TOrvelDataset::ValueImage() {
  if (dm_ == nullptr || !cursor_open_) return nullptr;
  // Uses the same order as GetFieldValue: the testing image, then the SQL record, then the current
  // buffer.
  return testing_image_ != nullptr ? testing_image_
         : sql_record_ != nullptr  ? sql_record_
                                   : CurrentFieldBuffer();
}

void TOrvelDataset::GetFieldValue(TOrvValue& value, int32_t field_no, bool copy) {
  if (dm_ == nullptr) throw Exception("TOrvelDataSet.GetFieldValue - DMHandle = nil");
  if (!cursor_open_) throw EOrvException::Fmt(7, Name(), table_name_);
  const uint8_t* record = testing_image_ != nullptr ? testing_image_
                          : sql_record_ != nullptr  ? sql_record_
                                                    : CurrentFieldBuffer();
  if (record == nullptr) throw EOrvException::Fmt(8, Name(), table_name_);
  const TOrvelTableFiles& table = dm_->Table();
  const auto field_count = static_cast<int32_t>(table.Fields().size());
  // Valid numbers run from kIdentifierFieldNo to the last table field.
  if (field_no < kIdentifierFieldNo || field_no >= field_count)
    throw EOrvException::Fmt(9, Name(), table_name_, field_no);
  const TRecordGeometry& geometry = table.Geometry();
  if (field_no == kIdentifierFieldNo) {
    value.SetAutoInc(IdentifierOf(record));
    return;
  }
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
  if (geometry.IsNull(record, field_no)) {
    value.SetNull(static_cast<uint8_t>(header.Type));
    return;
  }
  if (IsBlobFieldType(header.Type)) {
    TMemoryStream stream;
    // The stored record is found from the image's identifier; a record that is not stored, or a
    // table without BLOBs, reads an empty value.
    const int32_t record_no = RecordOfIdentifier(IdentifierOf(record));
    if (record_no >= 0 && dm_->Table().HasBlobs() &&
        !ReadReferencedBlob(field_no, record_no, stream))
      dm_->ReadBLOBValue(stream, BlobFieldNumber(field_no), record_no);
    value.SetData(static_cast<uint8_t>(header.Type), stream.Memory(),
                  static_cast<int32_t>(stream.Size()));
    return;
  }
  // Payloads are always copied: a view into a record buffer would outlive the buffer's content.
  (void)copy;
  // The whole slot is handed over, with header.Size as its size.
  value.SetData(static_cast<uint8_t>(header.Type),
                record + geometry.FieldOffsets[static_cast<size_t>(field_no)], header.Size);
}

void TOrvelDataset::SetFieldValue(const TOrvValue& value, int32_t field_no) {
  if (dm_ == nullptr) throw Exception("TOrvelDataSet.GetFieldValue - DMHandle = nil");
  uint8_t* record = CurrentFieldBuffer();
  if (record == nullptr) throw EOrvException::Fmt(18, Name(), table_name_);
  const TOrvelTableFiles& table = dm_->Table();
  const auto field_count = static_cast<int32_t>(table.Fields().size());
  if (field_no < kIdentifierFieldNo || field_no >= field_count)
    throw EOrvException::Fmt(9, Name(), table_name_, field_no);
  // Only a data field is looked up; if none is found, validation and the change event are skipped.
  TField* field = FieldOfTableField(field_no, true);
  if (field_no == kIdentifierFieldNo) {
    if (value.IsNull()) return;
    TOrvValue converted = value;
    converted.ConvertTo(ftInteger);
    const int32_t identifier = converted.AsInteger();
    StoreI32(record + table.Geometry().IdentifierOffset(), identifier);
    // Example: identifier 50 with LastRecordId 40 sets LastRecordId to 49, one below the written
    // identifier.
    if (identifier > dm_->Table().Header().LastRecordId) SetLastAutoIncValue(identifier);
  } else {
    const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field_no)];
    const auto type = static_cast<uint8_t>(header.Type);
    if (IsBlobFieldType(header.Type)) {
      if (field == nullptr) throw EOrvException::Fmt(9, Name(), table_name_, field_no);
      // The slot is opened in bmWrite mode, so WriteBlobSlots stores this value; its old content
      // is replaced.
      TMemoryStream* stream = OpenBlobSlot(field, bmWrite).stream.get();
      stream->SetSize(0);
      if (!value.IsNull() && value.DataSize() > 0)
        stream->WriteBuffer(value.Data(), value.DataSize());
      // An empty stream marks the field null.
      table.Geometry().SetNull(record, field_no, stream->Size() == 0);
    } else if (value.IsNull()) {
      // Validate gets nullptr, so a handler can reject the null value.
      if (field != nullptr) field->Validate(nullptr);
      CopyFieldToBuffer(field_no, nullptr, record);
    } else {
      // Values the SQL engine converted already are written as they are.
      std::optional<TOrvValue> converted;
      // The value is converted only when its type differs from the field's type.
      if (value.DataType() != type) {
        converted.emplace(value);
        converted->ConvertTo(type);
      }
      const TOrvValue& source = converted ? *converted : value;
      // Unless a handler is to see the value in the native format first, the commonest types
      // go straight into the record.
      const bool written = (field == nullptr || !field->OnValidate) &&
                           WriteValueInPlace(source, field_no, record, field);
      if (!written) {
        std::vector<uint8_t>& native = field_scratch_;
        // At least 8 bytes, plus two zero bytes that the copy never reaches, so a text copied in
        // is always terminated.
        native.assign(static_cast<size_t>(std::max(header.Size, 8)) + 2, 0);
        std::memcpy(native.data(), source.Data(),
                    std::min<size_t>(native.size() - 2, static_cast<size_t>(source.DataSize())));
        if (header.Type == ftBoolean) {
          // A boolean is written as a 16-bit 0 or 1 taken from the value's first byte.
          const uint16_t flag = source.Data()[0] != 0 ? 1 : 0;
          std::memcpy(native.data(), &flag, 2);
        }
        if (field != nullptr) field->Validate(native.data());
        CopyFieldToBuffer(field_no, native.data(), record, field);
      }
    }
  }
  // A direct edit's record is not the framework's current one.
  const TDataSetState state = State();
  if (field != nullptr && direct_edit_record_ < 0 && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TOrvelDataset::SetLastAutoIncValue(int32_t value) {
  if (dm_ == nullptr) throw Exception("TOrvelDataSet.SetLastAutoIncValue - table is not opened.");
  TSessionScope lock(*this);
  dm_->Lock();
  // LastRecordId is set one below value, so the next identifier InternalInitRecord gives is value
  // itself; ChangeCounter moves, so SetSqlRecord copies its record again.
  dm_->Table().Header().LastRecordId = value - 1;
  ++dm_->Table().Header().ChangeCounter;
  dm_->Unlock();
}

int32_t TOrvelDataset::RecordOfIdentifier(int32_t identifier) {
  // Records are numbered in the order they were appended, as identifiers are given.
  const int32_t guess = identifier - 1;
  // Example: identifier 7 is looked for first in record 6; only if that record holds another
  // identifier does PhysicalOfIdentifier search.
  if (dm_ != nullptr && guess >= 0 && guess < dm_->RecordCount() &&
      IdentifierOf(dm_->GetRecordPtr(guess)) == identifier)
    return guess;
  return PhysicalOfIdentifier(identifier);
}

// Counts the BLOB fields before table_field, the number the data manager takes for a BLOB column:
// with fields int, BLOB, text, BLOB, field 3 gives 1.
int32_t TOrvelDataset::BlobFieldNumber(int32_t table_field) const {
  int32_t number = 0;
  const auto& fields = dm_->Table().Fields();
  for (int32_t f = 0; f < table_field; ++f)
    if (IsBlobFieldType(fields[static_cast<size_t>(f)].Type)) ++number;
  return number;
}

TOrvelDataset::TBlobSlotValue TOrvelDataset::OpenBlobSlot(TField* field, TBlobStreamMode mode) {
  const int32_t field_no = TableFieldOf(field);
  // Slots exist only for table fields within blob_slots_ that have a BLOB type.
  if (dm_ == nullptr || field_no < 0 || static_cast<size_t>(field_no) >= blob_slots_.size() ||
      !IsBlobFieldType(dm_->Table().Fields()[static_cast<size_t>(field_no)].Type))
    throw Exception(
        fmt::format("Error in TOrvelDataset.CreateBlobStream - field {} is not a BLOB field",
                    field != nullptr ? field->FieldName() : std::string()));
  TSessionScope lock(*this);
  TBlobSlot& slot = blob_slots_[static_cast<size_t>(field_no)];
  const bool editing =
      direct_insert_ || direct_edit_record_ >= 0 || State() == dsEdit || State() == dsInsert;
  // While editing, an existing slot keeps its stream, so values written during this edit are read
  // back; otherwise the value is loaded again.
  if (!editing || !slot.stream) {
    // No stream holds the old value any more: its room takes the new one. Else streams handed
    // out before keep the old value; they are told it left the slot.
    if (slot.stream == nullptr || slot.stream.use_count() != 1) {
      slot.stream = std::make_shared<TMemoryStream>();
      // A fresh attachment goes with the fresh stream, so streams handed out before keep the old
      // pair.
      slot.attachment = std::make_shared<char>();
    }
    slot.mode = bmRead;
    TMemoryStream& value = *slot.stream;
    const uint8_t* record = CurrentFieldBuffer();
    const bool inserting = direct_insert_ || State() == dsInsert;
    // A write, an insert, a missing record or a null field start empty; only a read of a stored
    // non-null value loads it.
    const bool stored = mode != bmWrite && !inserting && record != nullptr &&
                        !dm_->Table().Geometry().IsNull(record, field_no);
    // The readers replace the old value in place; a failure leaves none.
    try {
      const int32_t record_no = stored ? RecordOfIdentifier(IdentifierOf(record)) : -1;
      if (record_no < 0)
        value.SetSize(0);
      else if (!ReadReferencedBlob(field_no, record_no, value))
        dm_->ReadBLOBValue(value, BlobFieldNumber(field_no), record_no);
    } catch (...) {
      value.SetSize(0);
      throw;
    }
  }
  // A reader of a value written in this edit must not make the post skip it.
  if (slot.mode == bmRead || !editing) slot.mode = mode;
  slot.stream->SetPosition(0);
  return {slot.stream, slot.attachment};
}

// A read-only dataset refuses every mode except bmRead.
std::unique_ptr<TStream> TOrvelDataset::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead && read_only_)
    throw Exception("Error in TOrvelDataset.CreateBlobStream - Dataset is read only!");
  // The stream finds its dataset through the field; a field of this dataset needs no search.
  if (field != nullptr && field->DataSet() == this)
    return std::make_unique<TOrvelBlobStream>(this, field, mode);
  return std::make_unique<TOrvelBlobStream>(field, mode);
}

void TOrvelDataset::CloseBlob(TField* field) {
  const int32_t field_no = TableFieldOf(field);
  if (dm_ == nullptr || field_no < 0 || static_cast<size_t>(field_no) >= blob_slots_.size()) return;
  const TBlobSlot& slot = blob_slots_[static_cast<size_t>(field_no)];
  const bool editing =
      direct_insert_ || direct_edit_record_ >= 0 || State() == dsEdit || State() == dsInsert;
  // Outside an edit, closing a BLOB changes nothing; during an edit, the field's null bit follows
  // whether its stream is empty.
  if (!slot.stream || !editing) return;
  uint8_t* record = CurrentFieldBuffer();
  if (record != nullptr)
    dm_->Table().Geometry().SetNull(record, field_no, slot.stream->Size() == 0);
}

void TOrvelDataset::WriteBlobSlots(int32_t record_no) {
  for (size_t f = 0; f < blob_slots_.size(); ++f) {
    TBlobSlot& slot = blob_slots_[f];
    // Only slots opened for writing are stored; read slots are skipped.
    if (!slot.stream || slot.mode == bmRead) continue;
    if (record_no < 0)
      throw Exception(fmt::format(
          "Error in TOrvelDataSet.mvWriteBLOBValue - error while detecting physical position, "
          "tPos = {}",
          record_no));
    // The stream is rewound so that its whole content is written.
    slot.stream->SetPosition(0);
    dm_->WriteBLOBValue(*slot.stream, BlobFieldNumber(static_cast<int32_t>(f)), record_no);
    // The record's own value now replaces any link, and identifier 0 makes ReadReferencedBlob fall
    // back to the stored value.
    if (f < dm_->BlobLinks().size()) {
      std::vector<int32_t>& identifiers = dm_->BlobLinks()[f].identifiers;
      if (static_cast<size_t>(record_no) < identifiers.size())
        identifiers[static_cast<size_t>(record_no)] = 0;
    }
  }
}

// Makes each record's field_no value come from source_field of the source record whose identifier
// stands at that record's number in source_identifiers; 0 there keeps the record's own value.
void TOrvelDataset::ReferBlobValues(int32_t field_no, std::shared_ptr<TOrvelDataset> source,
                                    int32_t source_field, std::vector<int32_t> source_identifiers) {
  if (dm_ == nullptr || field_no < 0 ||
      static_cast<size_t>(field_no) >= dm_->Table().Fields().size() ||
      !IsBlobFieldType(dm_->Table().Fields()[static_cast<size_t>(field_no)].Type) ||
      source == nullptr || source->dm_ == nullptr || source_field < 0 ||
      static_cast<size_t>(source_field) >= source->dm_->Table().Fields().size() ||
      !IsBlobFieldType(source->dm_->Table().Fields()[static_cast<size_t>(source_field)].Type))
    throw Exception("Error in TOrvelDataSet.ReferBlobValues - not a pair of BLOB fields.");
  // Nothing reads the source's own records through it any more; a filter would outlive the
  // expression it evaluates.
  source->expression_filter_ = nullptr;
  source->record_test_ = nullptr;
  std::vector<TOrvelDataManager::TBlobLink>& links = dm_->BlobLinks();
  if (links.size() <= static_cast<size_t>(field_no))
    links.resize(static_cast<size_t>(field_no) + 1);
  links[static_cast<size_t>(field_no)] = {source.get(), source_field,
                                          std::move(source_identifiers)};
  // The source is kept alive in blob_sources_, once however many fields refer to it, while each
  // link holds only its raw pointer.
  if (std::find(blob_sources_.begin(), blob_sources_.end(), source) == blob_sources_.end())
    blob_sources_.push_back(std::move(source));
}

// Returns false when the record has no link, so the caller reads its own value; returns true once
// the stream is filled from the source, empty if the source record or its BLOBs are gone.
bool TOrvelDataset::ReadReferencedBlob(int32_t field_no, int32_t record_no, TStream& stream) {
  const std::vector<TOrvelDataManager::TBlobLink>& links = dm_->BlobLinks();
  if (static_cast<size_t>(field_no) >= links.size()) return false;
  const TOrvelDataManager::TBlobLink& reference = links[static_cast<size_t>(field_no)];
  if (reference.source == nullptr || record_no < 0 ||
      static_cast<size_t>(record_no) >= reference.identifiers.size())
    return false;
  const int32_t identifier = reference.identifiers[static_cast<size_t>(record_no)];
  if (identifier == 0) return false;
  TOrvelDataset& source = *reference.source;
  // A value gone from the source reads empty.
  if (source.dm_ == nullptr || !source.dm_->Table().HasBlobs()) {
    stream.SetSize(0);
    return true;
  }
  TOrvelDataManager& dm = *source.dm_;
  // The source's data manager stays locked through the lookup and the read, and it is unlocked on
  // failure too.
  dm.Lock();
  try {
    const int32_t source_record = source.RecordOfIdentifier(identifier);
    if (source_record >= 0)
      dm.ReadBLOBValue(stream, source.BlobFieldNumber(reference.source_field), source_record);
    else
      stream.SetSize(0);
  } catch (...) {
    dm.Unlock();
    throw;
  }
  dm.Unlock();
  return true;
}

// Drops every slot's stream and attachment, so the next OpenBlobSlot loads the value afresh and
// WriteBlobSlots writes nothing.
void TOrvelDataset::FreeBlobStreams() {
  for (TBlobSlot& slot : blob_slots_) {
    slot.stream.reset();
    slot.attachment.reset();
    slot.mode = bmRead;
  }
}

}  // namespace orv
