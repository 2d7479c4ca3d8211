/*
 * Holds one SQL value of a field type with its payload bytes, and implements the engine's
 * conversions, comparisons and arithmetic on such values. A TOrvValue keeps its payload inline, in
 * a heap buffer prefixed by its capacity, or borrowed from another value through View. Every
 * setter funnels into Adopt, which picks among these and zero-fills behind the payload. ConvertTo
 * dispatches on the source type to the ConvertFrom helpers, which end in the typed setters, while
 * the As accessors read payloads back only in their exact type. Compare, Add, Multiply and Divide
 * first settle a common type through kCommonTypes, convert copies of their operands into it and
 * only then work on the numbers.
 */
#include "engine/sql/orv_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/common/collation.h"
#include "engine/common/orv_exception.h"
#include "engine/storage/stored_types.h"
#include "platform/codepage.h"
#include "platform/locale.h"
#include "platform/random.h"
#include "platform/time_stamp.h"
#include "platform/value_text.h"

namespace orv {

// Numbers are copied between record buffers and typed variables with memcpy and no byte swapping,
// so a big-endian host would read every number wrongly; the build stops there instead.
static_assert(std::endian::native == std::endian::little,
              "payloads are copied to and from little-endian record buffers as they are");

namespace {

// Zero bytes behind every payload, so that reading text never runs past the buffer even when
// a payload taken from a record lacks its terminator.
constexpr int32_t kTail = 2;

// A payload on the heap is preceded by the size of its buffer, which a later value of the same
// or a smaller size reuses.
constexpr size_t kCapacityBytes = 8;
// The capacity is copied with memcpy into the 8 bytes before the payload, so size_t has to fit
// them.
static_assert(sizeof(size_t) <= kCapacityBytes);

// Allocates the prefix plus the payload, all zero through value-initialisation, records the
// payload size in the prefix and returns the address just past it; for 10 bytes the block has 18
// and the result points at its ninth byte.
uint8_t* NewPayload(size_t bytes) {
  auto* block = new uint8_t[kCapacityBytes + bytes]();
  std::memcpy(block, &bytes, sizeof bytes);
  return block + kCapacityBytes;
}

// Steps back over the capacity prefix to reach the address new[] returned, so it must only receive
// a pointer from NewPayload, never inline_ or a borrowed payload.
void DeletePayload(uint8_t* payload) {
  delete[](payload - kCapacityBytes);
}

// Reads the size NewPayload recorded; Adopt uses it to decide whether a heap buffer can take a new
// payload.
size_t PayloadCapacity(const uint8_t* payload) {
  size_t bytes = 0;
  std::memcpy(&bytes, payload - kCapacityBytes, sizeof bytes);
  return bytes;
}

// AutoInc counts as an integer here, so conversions and date rounding treat it like Integer.
bool IsIntegerType(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

bool IsDateType(uint8_t type) {
  return type == ftDate || type == ftTime || type == ftDateTime;
}

bool IsTextType(uint8_t type) {
  return type == ftString || type == ftWideString;
}

// Payload size of the fixed-size types; 0 for the others.
int32_t FixedSize(uint8_t type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftBoolean:
      return 1;
    case ftInteger:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    default:
      return 0;
  }
}

// Raw types are kept byte for byte by SetData, with no terminator handling and no size check.
bool IsRawType(uint8_t type) {
  return type == ftBytes || IsBlobFieldType(type);
}

// Both types go into the message through TypeName, so a type without a case there shows as
// "unknown".
[[noreturn]] void RaiseConversion(int native_error, uint8_t from, uint8_t to) {
  throw EOrvException::Fmt(native_error, {}, std::string(TypeName(from)),
                           std::string(TypeName(to)));
}

[[noreturn]] void RaiseNotNumeric(const char* operation) {
  throw EOrvException::Fmt(2091, {}, operation);
}

// Rounds half to even, as the runtime's Round does; false when the result has no 64-bit form.
bool RoundToInt64(double value, int64_t* out) {
  // nearbyint follows the current rounding mode; in the default one 2.5 becomes 2 and 3.5 becomes
  // 4.
  double rounded = std::nearbyint(value);
  // The negated test also rejects NaN; the upper bound is exclusive because 2^63 has no int64 form
  // while -2^63 has one, so 9.3e18 fails and -2^63 passes.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(rounded);
  return true;
}

// NaN sorts first and equals NaN, so that every pair of doubles has an order.
int CompareDoubles(double a, double b) {
  bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Exact, with NaN first as in CompareDoubles.
int CompareWithDouble(int64_t a, double b) {
  // NaN sorts before every number, so the integer is the greater one.
  if (std::isnan(b)) return 1;
  // A double at or above 2^63 exceeds every int64, and one below -2^63 is exceeded by every int64,
  // so the cast below only sees doubles it can hold.
  if (b >= 9223372036854775808.0) return -1;
  if (b < -9223372036854775808.0) return 1;
  auto whole = static_cast<int64_t>(b);  // toward zero; the rest is an exact fraction
  if (a != whole) return a < whole ? -1 : 1;
  double fraction = b - static_cast<double>(whole);
  // a = 3, b = 3.5 gives whole 3 and fraction 0.5, so a is less (-1); a = -3, b = -3.5 gives whole
  // -3 and fraction -0.5, so a is greater (1).
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

TOrvCompareResult SignToResult(int sign) {
  return sign == 0 ? crEqual : (sign > 0 ? crGreater : crLess);
}

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Common types in the order of kTypeColumns; a zero is incompatible.
constexpr std::array<uint8_t, 13> kTypeColumns = {
    ftString, ftSmallint, ftInteger,  ftWord,    ftBoolean,    ftFloat,   ftCurrency,
    ftDate,   ftTime,     ftDateTime, ftAutoInc, ftWideString, ftLargeint};

// Linear search over the thirteen common types; -1 for any other type, which CommonType turns into
// the incompatible 0.
int TypeColumn(uint8_t type) {
  for (size_t i = 0; i < kTypeColumns.size(); ++i)
    if (kTypeColumns[i] == type) return static_cast<int>(i);
  return -1;
}

// Short aliases that keep each row of kCommonTypes readable on one line.
constexpr uint8_t S = ftString, SI = ftSmallint, I = ftInteger, W = ftWord, B = ftBoolean,
                  F = ftFloat, C = ftCurrency, D = ftDate, T = ftTime, DT = ftDateTime,
                  WS = ftWideString, LI = ftLargeint;

// Rows are the left type. A Word meets SmallInt, Integer and AutoInc in Integer, which holds
// both ranges (a 16-bit meeting point would cut the Integer).
constexpr uint8_t kCommonTypes[13][13] = {
    /* String   */ {S, S, S, S, S, S, S, S, S, S, S, WS, S},
    /* SmallInt */ {S, SI, I, I, SI, F, C, DT, DT, DT, I, WS, LI},
    /* Integer  */ {S, I, I, I, I, F, C, DT, DT, DT, I, WS, LI},
    /* Word     */ {S, I, I, W, W, F, C, DT, DT, DT, I, WS, LI},
    /* Boolean  */ {S, SI, I, W, B, F, 0, 0, 0, 0, I, WS, LI},
    /* Float    */ {S, F, F, F, F, F, C, DT, DT, DT, F, WS, F},
    /* Currency */ {S, C, C, C, C, C, C, 0, 0, 0, C, WS, C},
    /* Date     */ {S, DT, DT, DT, DT, DT, 0, D, DT, DT, DT, WS, DT},
    /* Time     */ {S, DT, DT, DT, DT, DT, 0, DT, T, DT, DT, WS, DT},
    /* DateTime */ {S, DT, DT, DT, DT, DT, 0, DT, DT, DT, DT, WS, DT},
    /* AutoInc  */ {S, I, I, I, I, F, C, DT, DT, DT, I, WS, LI},
    /* WideStr  */ {WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS},
    /* LargeInt */ {S, LI, LI, LI, LI, F, C, DT, DT, DT, LI, WS, LI},
};

// SqlTypeByName searches this table by the upper-case SQL name, and FieldTypeTable hands it out
// whole; the third column is not read in this file.
constexpr std::array<TOrvFieldTypeInfo, 19> kFieldTypes = {{
    {ftAutoInc, "AUTOINC", "AutoInc"},
    {ftInteger, "INTEGER", "Integer"},
    {ftString, "STRING", "String"},
    {ftWideString, "WIDESTRING", "Wide String"},
    {ftDate, "DATE", "Date"},
    {ftTime, "TIME", "Time"},
    {ftDateTime, "DATETIME", "DateTime"},
    {ftCurrency, "CURRENCY", "Currency"},
    {ftBoolean, "LOGICAL", "Logical"},
    {ftMemo, "MEMO", "Memo"},
    {ftFmtMemo, "FMTMEMO", "Formatted Memo"},
    {ftGraphic, "GRAPHIC", "Graphic"},
    {ftBlob, "BLOB", "BLOB"},
    {ftSmallint, "SMALLINT", "Small Integer"},
    {ftWord, "WORD", "Word"},
    {ftFloat, "FLOAT", "Float"},
    {ftBCD, "BCD", "BCD"},
    {ftBytes, "BYTES", "Bytes"},
    {ftLargeint, "LARGEINT", "Large Integer"},
}};

}  // namespace

// Only data_size_ bytes are copied; the rest is zero through the memset inline or NewPayload's
// zero fill, so the tail is present. A copy of a borrowed payload gets its own buffer, since the
// copy allocates whenever other has a payload.
TOrvValue::TOrvValue(const TOrvValue& other)
    : data_type_(other.data_type_), data_size_(other.data_size_), is_null_(other.is_null_) {
  if (other.data_ != nullptr) {
    const size_t bytes = static_cast<size_t>(other.data_size_) + kTail;
    // Payload plus tail decide the place: an Integer, for example, needs 4 + 2 = 6 bytes.
    if (bytes <= kInlineBytes) {
      std::memset(inline_, 0, kInlineBytes);
      data_ = inline_;
    } else {
      data_ = NewPayload(bytes);
    }
    std::memcpy(data_, other.data_, static_cast<size_t>(other.data_size_));
  }
}

// Takes over other's payload (a copy of it when it lives inside other) and leaves other empty.
void TOrvValue::TakePayload(TOrvValue& other) noexcept {
  data_type_ = other.data_type_;
  data_size_ = other.data_size_;
  is_null_ = other.is_null_;
  not_owned_ = other.not_owned_;
  // An inline payload has to be copied, because taking the pointer would leave data_ pointing into
  // other's own inline_ buffer; a heap or borrowed pointer just changes hands.
  if (other.data_ == other.inline_) {
    std::memcpy(inline_, other.inline_, kInlineBytes);
    data_ = inline_;
  } else {
    data_ = other.data_;
  }
  // data_ and not_owned_ are reset before other.Clear(), so Clear frees nothing that now belongs
  // to this value and other ends as an untyped NULL.
  other.data_ = nullptr;
  other.not_owned_ = false;
  other.Clear();
}

// This value takes other's type, size, null flag and ownership; other is left an untyped NULL.
TOrvValue::TOrvValue(TOrvValue&& other) noexcept {
  TakePayload(other);
}

TOrvValue& TOrvValue::operator=(const TOrvValue& other) {
  if (this != &other) {
    // Copying into a temporary first means a failed allocation throws before *this is touched.
    TOrvValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TOrvValue& TOrvValue::operator=(TOrvValue&& other) noexcept {
  if (this != &other) {
    // TakePayload overwrites data_ without freeing it, so the own heap payload has to be released
    // here first.
    Clear();
    TakePayload(other);
  }
  return *this;
}

// The view points at source's payload and marks it borrowed, so Clear never frees it; the view
// reads valid bytes only while source keeps that same buffer.
TOrvValue TOrvValue::View(const TOrvValue& source) {
  TOrvValue view;
  view.data_type_ = source.data_type_;
  view.data_size_ = source.data_size_;
  view.is_null_ = source.is_null_;
  view.data_ = source.data_;
  view.not_owned_ = source.data_ != nullptr;
  return view;
}

void TOrvValue::Clear() {
  // Frees only a heap payload this value owns: inline_ is part of the object and a borrowed
  // payload belongs to another value.
  if (!not_owned_ && data_ != inline_ && data_ != nullptr) DeletePayload(data_);
  data_ = nullptr;
  data_type_ = ftUnknown;
  data_size_ = 0;
  is_null_ = true;
  not_owned_ = false;
}

// A typed NULL: Clear leaves is_null_ true and no payload, and the type is put back so conversion
// and arithmetic still see it.
void TOrvValue::SetNull(uint8_t type) {
  Clear();
  data_type_ = type;
}

// Builds a payload of size bytes plus the tail from the first count bytes, zero-filling the rest;
// size may exceed count, as a Date keeps 4 meaningful bytes in 8.
void TOrvValue::Adopt(uint8_t type, int32_t size, const void* bytes, size_t count) {
  // Copied before the old payload goes: bytes may point into it.
  const size_t total = static_cast<size_t>(size) + kTail;
  // The bytes are staged in fresh because they may lie in inline_ itself, which Clear and the copy
  // below overwrite.
  if (total <= kInlineBytes && count <= kInlineBytes) {
    uint8_t fresh[kInlineBytes] = {};
    if (count > 0) std::memcpy(fresh, bytes, count);
    Clear();
    std::memcpy(inline_, fresh, kInlineBytes);
    data_ = inline_;
  } else if (data_ != nullptr && data_ != inline_ && !not_owned_ && count <= total &&
             total <= PayloadCapacity(data_) && PayloadCapacity(data_) <= 2 * total) {
    // A value set again and again, as a row's values are, keeps its buffer while the payload
    // fits it, without holding on to a much larger one; the bytes may lie in it.
    if (count > 0) std::memmove(data_, bytes, count);
    // Zeroes from the end of the copied bytes through the tail, so nothing of the earlier, longer
    // value remains visible.
    std::memset(data_ + count, 0, total - count);
  } else {
    // Otherwise a new buffer of exactly total bytes: a buffer of 100 bytes serves a new total of
    // 60 (60 ≤ 100 ≤ 120) but not one of 40, since 100 > 80.
    uint8_t* fresh = NewPayload(total);
    if (count > 0) std::memcpy(fresh, bytes, count);
    // Clear runs only after the copy, because bytes may point into the payload it frees.
    Clear();
    data_ = fresh;
  }
  data_type_ = type;
  data_size_ = size;
  is_null_ = false;
}

template <typename T>
T TOrvValue::Load() const {
  // Reads the first sizeof(T) payload bytes through memcpy, so alignment does not matter; callers
  // must already know data_ holds a payload of at least that size.
  T value;
  std::memcpy(&value, data_, sizeof(T));
  return value;
}

template <typename T>
void TOrvValue::Store(uint8_t type, T value, int32_t size) {
  // count is the value's own width while size may be larger: Date and Time pass 8 for a 4-byte
  // number, leaving the upper 4 bytes zero.
  Adopt(type, size, &value, sizeof(T));
}

void TOrvValue::SetString(std::string_view text) {
  // Cut at the first NUL as a C string would be: "ab\0cd" stores "ab" with size 3, the terminator
  // included.
  text = text.substr(0, text.find('\0'));
  // Empty text is kept as a String NULL, never as an empty payload.
  if (text.empty()) {
    SetNull(ftString);
    return;
  }
  if (text.size() >= INT32_MAX) throw Exception("TOrvValue.SetString - text too long");
  // size counts the terminator but only the characters are copied; Adopt's zero fill supplies the
  // NUL.
  Adopt(ftString, static_cast<int32_t>(text.size() + 1), text.data(), text.size());
}

void TOrvValue::SetWideString(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  if (text.empty()) {
    SetNull(ftWideString);
    return;
  }
  // The guard keeps 2 * (size + 1) within int32.
  if (text.size() >= INT32_MAX / 2) throw Exception("TOrvValue.SetWideString - text too long");
  // Sizes are in bytes: three UTF-16 units give size 8 and 6 copied bytes, the remaining 2 being
  // the zero terminator.
  Adopt(ftWideString, static_cast<int32_t>(2 * (text.size() + 1)), text.data(), 2 * text.size());
}

void TOrvValue::SetSmallint(int16_t value) {
  Store(ftSmallint, value);
}
void TOrvValue::SetInteger(int32_t value) {
  Store(ftInteger, value);
}
void TOrvValue::SetAutoInc(int32_t value) {
  Store(ftAutoInc, value);
}
void TOrvValue::SetWord(uint16_t value) {
  Store(ftWord, value);
}
void TOrvValue::SetBoolean(bool value) {
  // Stored as one byte, 0 or 1; AsBoolean and ConvertTo read only that byte.
  Store(ftBoolean, static_cast<uint8_t>(value ? 1 : 0));
}
void TOrvValue::SetFloat(double value) {
  Store(ftFloat, value);
}
void TOrvValue::SetCurrency(double value) {
  Store(ftCurrency, value);
}
void TOrvValue::SetLargeint(int64_t value) {
  Store(ftLargeint, value);
}

void TOrvValue::SetDate(TDateTime value) {
  // Only the day number of the timestamp is kept, in an 8-byte payload as SetData gives a Date.
  Store(ftDate, DateTimeToTimeStamp(value).date, 8);
}

void TOrvValue::SetTime(TDateTime value) {
  Store(ftTime, DateTimeToTimeStamp(value).time, 8);
}

void TOrvValue::SetDateTime(TDateTime value) {
  // Kept as the millisecond count of the whole timestamp; AsDateTime and Compare read those 8
  // bytes back as a double.
  Store(ftDateTime, TimeStampToMSecs(DateTimeToTimeStamp(value)));
}

void TOrvValue::SetData(uint8_t type, const void* data, int32_t size) {
  // A negative size, or a missing pointer for a non-empty payload, is refused before the value
  // changes.
  if (size < 0 || (size > 0 && data == nullptr))
    throw Exception(fmt::format("TOrvValue.SetData - invalid payload of {} bytes", size));
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (type == ftString) {
    // strnlen bounded by size keeps the scan inside the given bytes; a payload starting with NUL
    // counts as empty and becomes a NULL.
    size_t length = size == 0 ? 0 : strnlen(reinterpret_cast<const char*>(bytes), size);
    if (length == 0) {
      SetNull(ftString);
      return;
    }
    // The whole slot is kept, padding included, so data_size_ is the field width rather than the
    // text length.
    Adopt(ftString, size, bytes, static_cast<size_t>(size));
    return;
  }
  if (type == ftWideString) {
    // Empty when fewer than 2 bytes are given or the first 16-bit unit is zero.
    bool empty = size < 2 || (bytes[0] == 0 && bytes[1] == 0);
    if (empty) {
      SetNull(ftWideString);
      return;
    }
    Adopt(ftWideString, size, bytes, static_cast<size_t>(size));
    return;
  }
  if (type == ftBoolean) {
    // A record stores a Boolean in 16 bits; any non-zero value is true.
    if (size < 1) throw Exception("TOrvValue.SetData - Boolean payload is empty");
    // Bytes {0, 1}, for example, read as true.
    bool value = bytes[0] != 0 || (size >= 2 && bytes[1] != 0);
    SetBoolean(value);
    return;
  }
  if (IsRawType(type)) {
    Adopt(type, size, bytes, static_cast<size_t>(size));
    return;
  }
  int32_t fixed = FixedSize(type);
  if (fixed == 0)
    throw Exception(fmt::format("TOrvValue.SetData - unsupported data type {}", type));
  // At least fixed bytes are needed; any bytes beyond them are dropped.
  if (size < fixed)
    throw Exception(
        fmt::format("TOrvValue.SetData - {} bytes are too few for {}", size, TypeName(type)));
  // Dates and times keep only their 32-bit number; the rest of the 8 bytes is zero.
  int32_t meaningful = (type == ftDate || type == ftTime) ? 4 : fixed;
  // An 8-byte Date slot thus keeps bytes 0 to 3 and zeroes 4 to 7, while a Float keeps all 8.
  Adopt(type, fixed, bytes, static_cast<size_t>(meaningful));
}

int32_t TOrvValue::AsInteger() const {
  // Like the other accessors, this checks NULL and the exact type and never converts; values of
  // another type have to go through ConvertTo first.
  if (is_null_ || (data_type_ != ftInteger && data_type_ != ftAutoInc)) throw EOrvException(2107);
  return Load<int32_t>();
}

double TOrvValue::AsFloat() const {
  // Float and Currency share the double payload, so either answers here.
  if (is_null_ || (data_type_ != ftFloat && data_type_ != ftCurrency)) throw EOrvException(60);
  return Load<double>();
}

int16_t TOrvValue::AsSmallint() const {
  if (is_null_ || data_type_ != ftSmallint) throw EOrvException(61);
  return Load<int16_t>();
}

uint16_t TOrvValue::AsWord() const {
  if (is_null_ || data_type_ != ftWord) throw EOrvException(63);
  return Load<uint16_t>();
}

int64_t TOrvValue::AsLargeint() const {
  if (is_null_ || data_type_ != ftLargeint) throw EOrvException(62);
  return Load<int64_t>();
}

bool TOrvValue::AsBoolean() const {
  if (is_null_ || data_type_ != ftBoolean) throw EOrvException(2113);
  return data_[0] != 0;
}

TDateTime TOrvValue::AsDateTime() const {
  // Unlike the other accessors, a NULL of a date type answers 0 instead of throwing; other types
  // throw even when NULL.
  if (!IsDateType(data_type_)) throw EOrvException(2140);
  if (is_null_) return 0;
  TTimeStamp stamp;
  switch (data_type_) {
    case ftDate:
      stamp.date = Load<int32_t>();
      break;
    case ftTime:
      // A Time has no day of its own, so it is placed on day kDateDelta, which CalendarMSecs
      // subtracts again, leaving just its milliseconds of the day.
      stamp.date = kDateDelta;
      stamp.time = Load<int32_t>();
      break;
    default:
      // The stored milliseconds are rounded to whole ones before being split into day and time.
      stamp = MSecsToTimeStamp(std::nearbyint(Load<double>()));
      break;
  }
  return TimeStampToDateTime(stamp);
}

std::string TOrvValue::AsString() const {
  // A NULL and any type without a case below give empty text, so SmallInt, Word, LargeInt, Boolean
  // and dates need ConvertTo(ftString) first.
  if (is_null_) return {};
  switch (data_type_) {
    case ftString:
      return std::string(reinterpret_cast<const char*>(data_),
                         strnlen(reinterpret_cast<const char*>(data_), data_size_));
    case ftInteger:
    case ftAutoInc:
      return IntToStr(Load<int32_t>());
    case ftFloat:
      return FloatToStr(Load<double>());
    default:
      return {};
  }
}

std::u16string TOrvValue::AsWideString() const {
  if (is_null_) return {};
  // Narrow text is widened through code page 1251.
  if (data_type_ == ftString) return Cp1251ToUtf16(AsString());
  if (data_type_ != ftWideString) return {};
  std::u16string text;
  // Reads whole 16-bit units only, stopping at the first zero unit or the end of the payload; an
  // odd last byte is ignored.
  for (int32_t i = 0; i + 1 < data_size_; i += 2) {
    char16_t unit;
    std::memcpy(&unit, data_ + i, 2);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

Variant TOrvValue::ToVariant() const {
  // Each case goes through the checked accessor of the same type, so payload and type always agree
  // here.
  if (is_null_) return Variant::Null();
  switch (data_type_) {
    case ftString:
      return Variant(AsString());
    case ftSmallint:
      return Variant::FromSmallint(AsSmallint());
    case ftInteger:
    case ftAutoInc:
      return Variant(AsInteger());
    case ftWord:
      return Variant::FromWord(AsWord());
    case ftBoolean:
      return Variant(AsBoolean());
    case ftFloat:
    case ftCurrency:
      return Variant(AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return Variant::FromDate(AsDateTime());
    case ftWideString:
      return Variant(AsWideString());
    case ftLargeint:
      return Variant(AsLargeint());
    default:
      return Variant::Null();
  }
}

// Narrows by plain cast, keeping the low bits: 70000 as SmallInt becomes 4464; any type not listed
// becomes LargeInt.
void TOrvValue::SetIntegerOfType(uint8_t type, int64_t value) {
  switch (type) {
    case ftSmallint:
      SetSmallint(static_cast<int16_t>(value));
      break;
    case ftWord:
      SetWord(static_cast<uint16_t>(value));
      break;
    case ftInteger:
      SetInteger(static_cast<int32_t>(value));
      break;
    case ftAutoInc:
      SetAutoInc(static_cast<int32_t>(value));
      break;
    default:
      SetLargeint(value);
      break;
  }
}

void TOrvValue::ConvertFromText(std::string_view text, uint8_t type) {
  // Taken before any setter changes data_type_, so the error names the type being converted from.
  const uint8_t from = data_type_;
  // The parsers and setters get their own std::string, unaffected by the setters replacing this
  // value's payload.
  std::string copy(text);
  switch (type) {
    case ftString:
      SetString(copy);
      break;
    case ftWideString:
      SetWideString(Cp1251ToUtf16(copy));
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
      SetIntegerOfType(type, StrToInt(copy));
      break;
    case ftLargeint:
      // Read in 64 bits: a 32-bit reading would refuse most of the type's range.
      SetLargeint(StrToInt64(copy));
      break;
    case ftBoolean:
      // Only text matching "true" under SameText gives true; any other text, "1" included, gives
      // false.
      SetBoolean(SameText(copy, "true"));
      break;
    case ftFloat:
      SetFloat(StrToFloat(copy));
      break;
    case ftCurrency:
      SetCurrency(StrToFloat(copy));
      break;
    case ftDate:
      SetDate(StrToDate(copy));
      break;
    case ftTime:
      SetTime(StrToTime(copy));
      break;
    case ftDateTime:
      SetDateTime(StrToDateTime(copy));
      break;
    default:
      RaiseConversion(2092, from, type);
  }
}

// Receives the source integer already widened to 64 bits, so Word 65535 and SmallInt -1 stay
// distinct.
void TOrvValue::ConvertFromInteger(int64_t value, uint8_t type) {
  switch (type) {
    case ftString:
    case ftWideString:
      ConvertFromText(IntToStr(value), type);
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
      SetIntegerOfType(type, value);
      break;
    case ftBoolean:
      SetBoolean(value != 0);
      break;
    case ftFloat:
      SetFloat(static_cast<double>(value));
      break;
    case ftCurrency:
      SetCurrency(static_cast<double>(value));
      break;
    case ftDate:
      SetDate(static_cast<double>(value));
      break;
    case ftTime:
      SetTime(static_cast<double>(value));
      break;
    case ftDateTime:
      SetDateTime(static_cast<double>(value));
      break;
    default:
      RaiseConversion(2092, data_type_, type);
  }
}

// currency marks a Currency source, which may not become a date.
void TOrvValue::ConvertFromFloat(double value, uint8_t type, bool currency) {
  const uint8_t from = data_type_;
  switch (type) {
    case ftString:
    case ftWideString:
      ConvertFromText(FloatToStr(value), type);
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: {
      int64_t rounded;
      // NaN or a value outside 64 bits is a conversion error; otherwise the rounded value is cut
      // to the target width, so 2.5 to Integer gives 2.
      if (!RoundToInt64(value, &rounded)) RaiseConversion(2093, from, type);
      SetIntegerOfType(type, rounded);
      break;
    }
    case ftBoolean:
      SetBoolean(value != 0);
      break;
    case ftFloat:
      SetFloat(value);
      break;
    case ftCurrency:
      SetCurrency(value);
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (currency) RaiseConversion(2093, from, type);
      if (type == ftDate) SetDate(value);
      if (type == ftTime) SetTime(value);
      if (type == ftDateTime) SetDateTime(value);
      break;
    default:
      RaiseConversion(2092, from, type);
  }
}

void TOrvValue::ConvertFromDate(uint8_t type) {
  const uint8_t from = data_type_;
  // This switch only rejects targets before AsDateTime is read; the chain below does the work.
  switch (type) {
    case ftString:
    case ftWideString:
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      break;
    default:
      RaiseConversion(2092, from, type);
  }
  TDateTime value = AsDateTime();
  if (type == ftString || type == ftWideString) {
    // A Time prints as a time of day only; Date and DateTime go through DateTimeToStr.
    ConvertFromText(from == ftTime ? TimeToStr(value) : DateTimeToStr(value), type);
  } else if (IsIntegerType(type)) {
    int64_t rounded = 0;
    // A Time skips the rounding and leaves 0 in rounded, so any Time becomes integer 0; Date and
    // DateTime round their TDateTime value to whole days.
    if (from != ftTime && !RoundToInt64(value, &rounded)) RaiseConversion(2093, from, type);
    SetIntegerOfType(type, rounded);
  } else if (type == ftBoolean) {
    SetBoolean(value != 0);
  } else if (type == ftFloat) {
    SetFloat(value);
  } else if (type == ftCurrency) {
    SetCurrency(value);
  } else if (type == ftDate) {
    SetDate(value);
  } else if (type == ftTime) {
    SetTime(value);
  } else {
    SetDateTime(value);
  }
}

void TOrvValue::ConvertTo(uint8_t type) {
  // A NULL just takes the new type, since there is no payload to convert.
  if (is_null_) {
    data_type_ = type;
    return;
  }
  if (type == data_type_) return;
  const uint8_t from = data_type_;
  try {
    switch (from) {
      case ftString:
        ConvertFromText(AsString(), type);
        break;
      case ftWideString:
        // Wide text is narrowed to code page 1251 and parsed like narrow text.
        ConvertFromText(Utf16ToCp1251(AsWideString()), type);
        break;
      case ftSmallint:
        ConvertFromInteger(Load<int16_t>(), type);
        break;
      case ftWord:
        ConvertFromInteger(Load<uint16_t>(), type);
        break;
      case ftInteger:
      case ftAutoInc:
        ConvertFromInteger(Load<int32_t>(), type);
        break;
      case ftLargeint:
        ConvertFromInteger(Load<int64_t>(), type);
        break;
      case ftBoolean: {
        bool value = data_[0] != 0;
        // A Boolean becomes "true" or "false" as text and 1 or 0 as an integer or Float; Currency
        // and dates refuse it with 2093.
        if (type == ftString || type == ftWideString)
          ConvertFromText(value ? "true" : "false", type);
        else if (IsIntegerType(type) || type == ftFloat)
          ConvertFromInteger(value ? 1 : 0, type);
        else if (type == ftCurrency || IsDateType(type))
          RaiseConversion(2093, from, type);
        else
          RaiseConversion(2092, from, type);
        break;
      }
      case ftFloat:
        ConvertFromFloat(Load<double>(), type, false);
        break;
      case ftCurrency:
        ConvertFromFloat(Load<double>(), type, true);
        break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        ConvertFromDate(type);
        break;
      default:
        RaiseConversion(2092, from, type);
    }
  } catch (const EOrvException&) {
    throw;
  } catch (const Exception&) {
    RaiseConversion(2093, from, type);
  }
}

void Assign(const TOrvValue& source, TOrvValue& target) {
  // Copy assignment, so a target assigned from a View gets its own buffer.
  target = source;
}

TOrvCompareResult Compare(const TOrvValue& a, const TOrvValue& b, bool partial,
                          bool case_insensitive) {
  // NULLs get their own results instead of a sign, so each caller decides where NULLs sort.
  if (a.IsNull() && b.IsNull()) return crBothNull;
  if (a.IsNull()) return crLeftNull;
  if (b.IsNull()) return crRightNull;
  uint8_t type = CommonType(a.DataType(), b.DataType());
  // Text against a date is read as a date, so literals compare with date fields.
  if (IsTextType(a.DataType()) && IsDateType(b.DataType())) type = b.DataType();
  if (IsTextType(b.DataType()) && IsDateType(a.DataType())) type = a.DataType();
  // Types meeting in 0, Boolean against Date for example, cannot be compared at all.
  if (type == 0) throw EOrvException(25);
  if (TypeColumn(type) < 0) throw EOrvException(28);
  // A double cannot hold every LargeInt, so the two meet without a conversion.
  if (a.DataType() == ftLargeint && (type == ftFloat || type == ftCurrency))
    return SignToResult(CompareWithDouble(a.AsLargeint(), b.AsFloat()));
  // The mirror case: the sign is flipped because CompareWithDouble always takes the LargeInt on
  // the left.
  if (b.DataType() == ftLargeint && (type == ftFloat || type == ftCurrency))
    return SignToResult(-CompareWithDouble(b.AsLargeint(), a.AsFloat()));

  TOrvValue converted_a, converted_b;
  const TOrvValue* x = &a;
  const TOrvValue* y = &b;
  // Only a side whose type differs is converted, into a local copy, so a and b are never changed.
  if (a.DataType() != type) {
    converted_a = a;
    converted_a.ConvertTo(type);
    x = &converted_a;
  }
  if (b.DataType() != type) {
    converted_b = b;
    converted_b.ConvertTo(type);
    y = &converted_b;
  }

  int sign = 0;
  switch (type) {
    case ftString: {
      const char* left = reinterpret_cast<const char*>(x->Data());
      const char* right = reinterpret_cast<const char*>(y->Data());
      if (partial) {
        // A partial comparison covers only as many characters as b's text has, so "abc" against
        // "ab" is equal.
        size_t limit = strnlen(right, y->DataSize());
        sign = case_insensitive ? CollateCompareNI(left, right, limit)
                                : CollateCompareN(left, right, limit);
      } else {
        sign = case_insensitive ? CollateCompareI(left, right) : CollateCompare(left, right);
      }
      break;
    }
    case ftWideString: {
      std::u16string left = x->AsWideString(), right = y->AsWideString();
      // The same rule for wide text: left is cut to right's length before comparing.
      if (partial) left.resize(std::min(left.size(), right.size()));
      sign = CompareWide(left, right, case_insensitive);
      break;
    }
    case ftSmallint:
      sign = CompareNumbers(x->AsSmallint(), y->AsSmallint());
      break;
    case ftWord:
      sign = CompareNumbers(x->AsWord(), y->AsWord());
      break;
    case ftInteger:
    case ftAutoInc:
      sign = CompareNumbers(x->AsInteger(), y->AsInteger());
      break;
    case ftLargeint:
      sign = CompareNumbers(x->AsLargeint(), y->AsLargeint());
      break;
    case ftBoolean:
      sign = CompareNumbers(x->AsBoolean(), y->AsBoolean());
      break;
    case ftFloat:
    case ftCurrency:
      sign = CompareDoubles(x->AsFloat(), y->AsFloat());
      break;
    case ftDate:
    case ftTime: {
      int32_t left, right;
      std::memcpy(&left, x->Data(), 4);
      std::memcpy(&right, y->Data(), 4);
      if (type == ftDate) {
        // Day numbers at or below 1 all compare as day 1, so days 0 and -5 are equal.
        left = std::max(left, 1);
        right = std::max(right, 1);
      }
      sign = CompareNumbers(left, right);
      break;
    }
    case ftDateTime: {
      double left, right;
      std::memcpy(&left, x->Data(), 8);
      std::memcpy(&right, y->Data(), 8);
      // Rounded to whole milliseconds, so values differing by less than half a millisecond are
      // equal.
      sign = CompareDoubles(std::nearbyint(left), std::nearbyint(right));
      break;
    }
    default:
      throw EOrvException(28);
  }
  return SignToResult(sign);
}

namespace {

// An integer twin of kMSecsPerDay, so AddDates can split sums exactly.
constexpr int64_t kMSecsPerDayInt = 86400000;
// Days from 1899-12-30 to 0001-01-01 and to 10000-01-01.
constexpr int64_t kFirstDay = 1 - kDateDelta;
constexpr int64_t kEndDay = 3652060 - kDateDelta;

// The type two operands meet in, 0 when they cannot meet. An untyped NULL stands for a NULL
// of the other side's type; two untyped NULLs meet in no type (`untyped` is set).
uint8_t MeetingType(uint8_t left, uint8_t right, bool* untyped) {
  // An untyped side takes the other's type: Unknown with Integer meets in Integer.
  if (left == ftUnknown) left = right;
  if (right == ftUnknown) right = left;
  *untyped = left == ftUnknown;
  return *untyped ? static_cast<uint8_t>(ftUnknown) : CommonType(left, right);
}

// Whether values of one type convert to another at all; a NULL must fail where a value would.
bool Converts(uint8_t from, uint8_t to) {
  // Any type outside the common-type table converts only to itself.
  if (from == ftUnknown || from == to) return true;
  if (from == ftBoolean) return to != ftCurrency && !IsDateType(to);
  if (from == ftCurrency) return !IsDateType(to);
  return TypeColumn(from) >= 0;
}

// The type an arithmetic operation works in, after the checks that do not depend on values.
uint8_t OperationType(uint8_t left, uint8_t right, bool (*can)(uint8_t), const char* operation,
                      bool* untyped) {
  // The checks run in this order: the meeting type must suit the operation, then each side must
  // convert into it, so Boolean + Currency fails on the second check.
  uint8_t type = MeetingType(left, right, untyped);
  if (*untyped) return ftUnknown;
  if (!can(type)) RaiseNotNumeric(operation);
  if (!Converts(left, type)) RaiseConversion(2093, left, type);
  if (!Converts(right, type)) RaiseConversion(2093, right, type);
  return type;
}

bool CanAdd(uint8_t type) {
  return IsTextType(type) || IsDateType(type) || IsNumericType(type);
}

bool CanMultiply(uint8_t type) {
  return IsNumericType(type);
}

// The type a running sum keeps: integers add up in 64 bits whatever their own width.
uint8_t SumType(uint8_t type) {
  // SmallInt, Word, Integer and AutoInc all sum in LargeInt.
  return IsIntegerType(type) ? static_cast<uint8_t>(ftLargeint) : type;
}

// A copy of the value in the given type.
TOrvValue As(const TOrvValue& value, uint8_t type) {
  // The value itself is never changed; conversion errors from ConvertTo pass through.
  TOrvValue copy = value;
  copy.ConvertTo(type);
  return copy;
}

// value itself when it has the type already, else its conversion in scratch.
const TOrvValue& Typed(const TOrvValue& value, uint8_t type, TOrvValue& scratch) {
  // The returned reference lives in value or in scratch, so scratch must outlive its use.
  if (value.DataType() == type) return value;
  scratch = As(value, type);
  return scratch;
}

// A NULL is the empty text, which is itself stored as NULL.
void Concatenate(TOrvValue& target, const TOrvValue& operand, uint8_t type) {
  if (type == ftString) {
    // Each side is converted to the result type before its text is taken: Integer 5 + String "x"
    // gives "5x".
    std::string text = target.IsNull() ? std::string() : As(target, type).AsString();
    if (!operand.IsNull()) text += As(operand, type).AsString();
    // Two NULLs give empty text, which SetString stores as a String NULL.
    target.SetString(text);
  } else {
    std::u16string text = target.IsNull() ? std::u16string() : As(target, type).AsWideString();
    if (!operand.IsNull()) text += As(operand, type).AsWideString();
    target.SetWideString(text);
  }
}

// Milliseconds from 1899-12-30 00:00 along the calendar. A date-time before that day is stored
// as a negative day with a positive time of day, so its number cannot be added as it is. A
// number counts as days; false when it is too far out to be a date at all.
bool CalendarMSecs(const TOrvValue& value, int64_t* out) {
  if (IsDateType(value.DataType())) {
    TTimeStamp stamp = DateTimeToTimeStamp(value.AsDateTime());
    *out = (static_cast<int64_t>(stamp.date) - kDateDelta) * kMSecsPerDayInt + stamp.time;
    return true;
  }
  double days = As(value, ftFloat).AsFloat();
  // Twice the span of allowed days is a bound no valid sum could need, and it keeps the product
  // below from leaving 64 bits.
  if (!(std::fabs(days) < 2.0 * (kEndDay - kFirstDay))) return false;
  *out = std::llround(days * kMSecsPerDay);
  return true;
}

void AddDates(TOrvValue& target, const TOrvValue& operand, uint8_t type) {
  int64_t left, right;
  if (!CalendarMSecs(target, &left) || !CalendarMSecs(operand, &right))
    RaiseConversion(2093, operand.DataType(), type);
  int64_t sum = left + right;
  // Division truncates toward zero: a sum of -1 ms gives day 0 and time -1, which the step below
  // turns into day -1 and time 86,399,999.
  int64_t days = sum / kMSecsPerDayInt, time = sum % kMSecsPerDayInt;
  if (time < 0) {
    time += kMSecsPerDayInt;
    --days;
  }
  // A result outside the allowed days is a conversion error, whatever the operand types.
  if (days < kFirstDay || days >= kEndDay) RaiseConversion(2093, operand.DataType(), type);
  TTimeStamp stamp;
  // kDateDelta is added back to return to the timestamp's own day numbering.
  stamp.date = static_cast<int32_t>(days + kDateDelta);
  stamp.time = static_cast<int32_t>(time);
  TDateTime value = TimeStampToDateTime(stamp);
  if (type == ftDate)
    target.SetDate(value);
  else if (type == ftTime)
    target.SetTime(value);
  else
    target.SetDateTime(value);
}

}  // namespace

void Add(TOrvValue& target, const TOrvValue& operand, bool null_takes_operand) {
  uint8_t left = target.DataType();
  // Summing Integers from an untyped NULL: left becomes LargeInt, the meeting type is LargeInt,
  // and the first operand 5 is taken as LargeInt 5.
  if (null_takes_operand) left = SumType(left == ftUnknown ? operand.DataType() : left);
  // The types are checked before NULLs are looked at, so a NULL hides no type error.
  bool untyped;
  const uint8_t type = OperationType(left, operand.DataType(), CanAdd, "+", &untyped);
  if (untyped) {
    target.SetNull(ftUnknown);
    return;
  }
  if (IsTextType(type)) {
    Concatenate(target, operand, type);
    return;
  }
  if (target.IsNull() || operand.IsNull()) {
    // A running sum that is still NULL starts from the operand, converted to the sum type.
    if (null_takes_operand && target.IsNull() && !operand.IsNull())
      target = As(operand, type);
    else
      target.SetNull(type);
    return;
  }
  // A date meeting type adds along the calendar, with numbers counting as days.
  if (IsDateType(type)) {
    AddDates(target, operand, type);
    return;
  }
  TOrvValue scratch_a, scratch_b;
  const TOrvValue& a = Typed(target, type, scratch_a);
  const TOrvValue& b = Typed(operand, type, scratch_b);
  switch (type) {
    case ftSmallint:
      // Unsigned arithmetic wraps modulo 2^16 instead of overflowing: 32767 + 1 gives -32768.
      target.SetSmallint(static_cast<int16_t>(static_cast<uint16_t>(a.AsSmallint()) +
                                              static_cast<uint16_t>(b.AsSmallint())));
      break;
    case ftWord:
      target.SetWord(static_cast<uint16_t>(a.AsWord() + b.AsWord()));
      break;
    case ftInteger:
      target.SetInteger(static_cast<int32_t>(static_cast<uint32_t>(a.AsInteger()) +
                                             static_cast<uint32_t>(b.AsInteger())));
      break;
    case ftLargeint: {
      int64_t sum;
      // The builtin reports overflow without undefined behaviour and leaves the wrapped sum in
      // sum.
      if (__builtin_add_overflow(a.AsLargeint(), b.AsLargeint(), &sum)) {
        // A running sum must not wrap into a wrong total.
        if (null_takes_operand) RaiseConversion(2093, operand.DataType(), ftLargeint);
        // Outside a running sum the total wraps modulo 2^64, as the narrower types do.
        sum = static_cast<int64_t>(static_cast<uint64_t>(a.AsLargeint()) +
                                   static_cast<uint64_t>(b.AsLargeint()));
      }
      target.SetLargeint(sum);
      break;
    }
    case ftFloat:
      target.SetFloat(a.AsFloat() + b.AsFloat());
      break;
    case ftCurrency:
      target.SetCurrency(a.AsFloat() + b.AsFloat());
      break;
    default:
      RaiseNotNumeric("+");
  }
}

void Negate(TOrvValue& target) {
  if (target.IsNull()) return;
  switch (target.DataType()) {
    case ftSmallint:
      // Negation through unsigned arithmetic: -32768 stays -32768.
      target.SetSmallint(static_cast<int16_t>(0u - static_cast<uint16_t>(target.AsSmallint())));
      break;
    case ftWord:
      target.SetWord(static_cast<uint16_t>(0u - target.AsWord()));
      break;
    case ftInteger:
    case ftAutoInc:
      // A negated identifier is no identifier any more.
      target.SetInteger(static_cast<int32_t>(0u - static_cast<uint32_t>(target.AsInteger())));
      break;
    case ftFloat:
      target.SetFloat(-target.AsFloat());
      break;
    case ftCurrency:
      target.SetCurrency(-target.AsFloat());
      break;
    case ftLargeint:
      target.SetLargeint(
          static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(target.AsLargeint())));
      break;
    default:
      throw EOrvException::Fmt(2089, {}, "-");
  }
}

void Multiply(TOrvValue& target, const TOrvValue& operand) {
  bool untyped;
  const uint8_t type =
      OperationType(target.DataType(), operand.DataType(), CanMultiply, "*", &untyped);
  if (untyped) {
    target.SetNull(ftUnknown);
    return;
  }
  if (target.IsNull() || operand.IsNull()) {
    target.SetNull(type);
    return;
  }
  TOrvValue scratch_a, scratch_b;
  const TOrvValue& a = Typed(target, type, scratch_a);
  const TOrvValue& b = Typed(operand, type, scratch_b);
  switch (type) {
    case ftSmallint:
      // The product is cut to 16 bits: 300 * 300 = 90000 keeps its low bits, 24464.
      target.SetSmallint(static_cast<int16_t>(static_cast<uint32_t>(a.AsSmallint()) *
                                              static_cast<uint32_t>(b.AsSmallint())));
      break;
    case ftWord:
      target.SetWord(static_cast<uint16_t>(static_cast<uint32_t>(a.AsWord()) * b.AsWord()));
      break;
    case ftInteger:
      target.SetInteger(static_cast<int32_t>(static_cast<uint32_t>(a.AsInteger()) *
                                             static_cast<uint32_t>(b.AsInteger())));
      break;
    case ftLargeint:
      target.SetLargeint(static_cast<int64_t>(static_cast<uint64_t>(a.AsLargeint()) *
                                              static_cast<uint64_t>(b.AsLargeint())));
      break;
    case ftFloat:
      target.SetFloat(a.AsFloat() * b.AsFloat());
      break;
    case ftCurrency:
      target.SetCurrency(a.AsFloat() * b.AsFloat());
      break;
    default:
      RaiseNotNumeric("*");
  }
}

void Divide(TOrvValue& target, const TOrvValue& operand) {
  // Each side's type must be able to become Float, checked before NULLs; a type outside the
  // common-type table stops the division.
  for (uint8_t type : {target.DataType(), operand.DataType()})
    if (!Converts(type, ftFloat))
      RaiseConversion(TypeColumn(type) < 0 ? 2092 : 2093, type, ftFloat);
  if (target.IsNull() || operand.IsNull()) {
    target.SetNull(ftFloat);
    return;
  }
  // Both sides become Float copies, so the result is Float whatever the inputs: Integer 7 /
  // Integer 2 gives 3.5.
  TOrvValue a = target, b = operand;
  a.ConvertTo(ftFloat);
  b.ConvertTo(ftFloat);
  double dividend = a.AsFloat(), divisor = b.AsFloat();
  if (divisor == 0) {
    // Zero or NaN divided by zero is an invalid operation; any other dividend over zero is
    // division by zero.
    if (dividend == 0 || std::isnan(dividend)) throw Exception("Invalid floating point operation");
    throw Exception("Floating point division by zero");
  }
  target.SetFloat(dividend / divisor);
}

uint8_t CommonType(uint8_t left, uint8_t right) {
  int row = TypeColumn(left), column = TypeColumn(right);
  // 0 when either type lies outside the table, the same answer as an incompatible pair.
  if (row < 0 || column < 0) return 0;
  return kCommonTypes[row][column];
}

std::string_view TypeName(uint8_t type) {
  // These names appear in conversion error messages through RaiseConversion.
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "SmallInt";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftAutoInc:
      return "AutoInc";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "LargeInt";
    default:
      return "unknown";
  }
}

uint8_t SqlTypeByName(std::string_view name) {
  std::string upper;
  // Upper-cased byte by byte, then aliases map to table names: "varchar" becomes STRING and so
  // ftString.
  for (char c : name) upper += UpperCaseChar(c);
  if (upper == "BOOLEAN") upper = "LOGICAL";
  if (upper == "CHAR" || upper == "VARCHAR" || upper == "VARCHAR2") upper = "STRING";
  for (const TOrvFieldTypeInfo& info : kFieldTypes)
    if (info.SqlName == upper) return info.Type;
  // 0 when no table entry has the name.
  return 0;
}

bool IsNumericType(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat ||
         type == ftCurrency || type == ftAutoInc || type == ftLargeint;
}

std::span<const TOrvFieldTypeInfo> FieldTypeTable() {
  // A span over a static table, valid for the whole program.
  return kFieldTypes;
}

std::string UniqueName(std::string_view prefix) {
  // The prefix followed by a random number; nothing here checks that the name is free.
  return fmt::format("{}{}", prefix, Random(2147483647u));
}

std::string UniqueName(std::string_view prefix,
                       const std::function<bool(const std::string&)>& taken) {
  // Draws up to kUniqueNameDraws names and returns the first one taken rejects; if every draw is
  // taken it throws.
  for (int draw = 0; draw < kUniqueNameDraws; ++draw) {
    std::string name = UniqueName(prefix);
    if (!taken(name)) return name;
  }
  throw Exception(fmt::format("UniqueName - no free name with the prefix '{}'", prefix));
}

}  // namespace orv
