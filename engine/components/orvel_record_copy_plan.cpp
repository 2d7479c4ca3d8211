/*
 * Builds a list of field pairs between two tables' record images once per copy, then moves each
 * record's values as raw bytes. Add checks both field numbers and rejects pairs whose types
 * differ, or whose sizes differ (text may widen). It files each accepted pair either as a byte
 * pair, with a kind that tells Copy how to find the value's stored length, or as a BLOB pair that
 * records only the source BLOB's ordinal and the field numbers. For each record, Copy walks the
 * byte pairs and skips NULL and empty values, so their target fields stay NULL. It clears the
 * target's NULL bit for each value it writes.
 */
#include "engine/components/orvel_record_copy_plan.h"

#include <cmath>
#include <cstring>

#include "engine/files/little_endian.h"
#include "engine/storage/stored_types.h"
#include "engine/storage/table_files.h"

namespace orv {

namespace {

// Types whose stored bytes are what writing the value read from them stores again.
bool IsPlainType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftLargeint:
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return true;
    default:
      return false;
  }
}

// The type, byte size and offset of one field within a record image.
struct TSlot {
  TFieldType type = ftUnknown;
  int32_t size = 0;
  int32_t offset = 0;
};

TSlot SlotOf(const TOrvelTableFiles& table, int32_t field) {
  // The record identifier has no field header; it is read as a 4-byte integer at the geometry's
  // identifier offset.
  if (field == kIdentifierFieldNo) return {ftInteger, 4, table.Geometry().IdentifierOffset()};
  const FieldHeaderType& header = table.Fields()[static_cast<size_t>(field)];
  return {header.Type, header.Size, table.Geometry().FieldOffsets[static_cast<size_t>(field)]};
}

// Counts the BLOB fields before field; in a table whose fields 1 and 4 are BLOBs, field 4 gets
// number 1.
int32_t BlobNumberOf(const TOrvelTableFiles& table, int32_t field) {
  int32_t number = 0;
  for (int32_t i = 0; i < field; ++i)
    if (IsBlobFieldType(table.Fields()[static_cast<size_t>(i)].Type)) ++number;
  return number;
}

constexpr double kMsPerDay = 86400000.0;

}  // namespace

bool TOrvelRecordCopyPlan::Add(const TOrvelTableFiles& source, int32_t from,
                               const TOrvelTableFiles& target, int32_t to) {
  const auto fields = [](const TOrvelTableFiles& table, int32_t field) {
    return field == kIdentifierFieldNo ||
           (field >= 0 && static_cast<size_t>(field) < table.Fields().size());
  };
  if (!fields(source, from) || !fields(target, to)) return false;
  const TSlot in = SlotOf(source, from);
  const TSlot out = SlotOf(target, to);
  if (IsBlobFieldType(in.type) || IsBlobFieldType(out.type)) {
    // Both sides must be BLOBs and real fields; the identifier, with its negative number, can
    // never be one.
    if (!IsBlobFieldType(in.type) || !IsBlobFieldType(out.type) || from < 0 || to < 0) return false;
    blobs_.push_back({BlobNumberOf(source, from), to, from});
    return true;
  }
  if (in.type != out.type || !IsPlainType(in.type)) return false;
  TKind kind = TKind::kFixed;
  switch (in.type) {
    case ftString:
    case ftFixedChar:
      kind = TKind::kString;
      break;
    case ftWideString:
      kind = TKind::kWideString;
      break;
    case ftDate:
      kind = TKind::kDate;
      break;
    case ftDateTime:
      kind = TKind::kDateTime;
      break;
    default:
      break;
  }
  // A text fits a slot at least as wide; a narrower one would cut it the way its field does.
  const bool text = kind == TKind::kString || kind == TKind::kWideString;
  // Example: a 20-byte string may go into a 30-byte slot but not into a 10-byte one; every other
  // kind needs equal sizes.
  if (text ? in.size > out.size : in.size != out.size) return false;
  pairs_.push_back({kind, from, to, in.offset, out.offset, in.size});
  return true;
}

void TOrvelRecordCopyPlan::Copy(const TOrvelTableFiles& source, const uint8_t* in,
                                const TOrvelTableFiles& target, uint8_t* out) const {
  const TRecordGeometry& from = source.Geometry();
  const TRecordGeometry& to = target.Geometry();
  for (const TPair& pair : pairs_) {
    // Identifier pairs carry a negative field number and are never tested for NULL.
    if (pair.from_field >= 0 && from.IsNull(in, pair.from_field)) continue;
    const uint8_t* value = in + pair.from_offset;
    auto length = static_cast<size_t>(pair.size);
    switch (pair.kind) {
      case TKind::kString:
        // The slot's last byte is kept for the terminator: from a 20-byte slot, at most 19 bytes
        // up to the first zero byte are copied.
        length = strnlen(reinterpret_cast<const char*>(value), length - 1);
        break;
      case TKind::kWideString: {
        // The same rule in 2-byte units: a 20-byte slot yields at most 9 units before a zero pair,
        // copied as 18 bytes.
        const size_t limit = (length - 2) / 2;
        size_t units = 0;
        while (units < limit && (value[2 * units] != 0 || value[2 * units + 1] != 0)) ++units;
        length = units * 2;
        break;
      }
      case TKind::kDate:
        // A day count of 0 or below counts as an empty date and leaves the target NULL.
        if (LoadI32(value) <= 0) length = 0;
        break;
      case TKind::kDateTime: {
        double stamp;
        std::memcpy(&stamp, value, sizeof stamp);
        // A stamp less than one day in milliseconds from zero, in either direction, is treated
        // like an empty date-time.
        if (std::trunc(stamp / kMsPerDay) == 0) length = 0;
        break;
      }
      case TKind::kFixed:
        break;
    }
    if (length == 0) continue;
    std::memcpy(out + pair.to_offset, value, length);
    if (pair.to_field >= 0) to.SetNull(out, pair.to_field, false);
  }
}

}  // namespace orv
