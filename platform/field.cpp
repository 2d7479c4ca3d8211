/*
 * Gives the columns of a dataset a typed face: each field converts strings, integers, floats,
 * dates, booleans and Variants to and from the dataset's native byte format for its own type.
 * Reads take a zero-copy view of the record through PeekNative when the dataset offers one, or
 * copy the value with ReadNative or GetData; writes go through SetData to TDataSet::SetFieldData,
 * with DataConvert between the native and framework formats. While Validate runs OnValidate, the
 * field reads the pending buffer rather than the record. Subclasses override the Get/Set*Impl
 * virtuals for the conversions they support, and most base versions raise AccessError. TFields
 * keeps a dataset's ordered field list in step with each field's dataset_ pointer, and renaming or
 * moving a bound field needs closed datasets.
 */
#include "platform/field.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/dataset.h"
#include "platform/list_index.h"
#include "platform/streams.h"
#include "platform/value_text.h"

namespace orv {
namespace {

// Upper bound for TStringField sizes; TWideStringField allows twice as many bytes (16384), since
// its Size counts bytes.
constexpr int kMaxStringSize = 8192;

// memcpy reads a T from a byte buffer at any alignment, which a pointer cast would not allow.
template <typename T>
T Load(const uint8_t* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// A value of T from the size bytes of a peeked value, zeros behind them.
template <typename T>
T LoadPeeked(const uint8_t* data, int size) {
  // A peek shorter than T is copied into zeroed padding: a 2-byte peek read as int32_t fills the
  // first two bytes and leaves two zero, and a size of 0 or less gives zero.
  if (size >= static_cast<int>(sizeof(T))) return Load<T>(data);
  uint8_t padded[sizeof(T)] = {};
  if (size > 0) std::memcpy(padded, data, static_cast<size_t>(size));
  return Load<T>(padded);
}

// The caller supplies at least sizeof(T) writable bytes.
template <typename T>
void Store(uint8_t* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}

}  // namespace

// The data type is fixed here, and nothing in this class changes it later.
TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), data_type_(type) {}

// Unlinking on destruction keeps the dataset's list free of freed fields; TFields::Clear depends
// on this to shrink the list.
TField::~TField() {
  if (dataset_) dataset_->fields_.Remove(this);
}

// With no dataset there is nothing open, so an unbound field can always be reconfigured.
void TField::CheckInactive() const {
  if (dataset_) dataset_->CheckInactive();
}

void TField::SetDataSet(TDataSet* dataset) {
  // Returning early avoids the duplicate-name check, which would otherwise find this field in its
  // own list.
  if (dataset == dataset_) return;
  // All checks run before the field is moved, so a failure leaves it in its old list with its old
  // dataset_.
  CheckInactive();
  if (dataset) {
    dataset->CheckInactive();
    dataset->fields_.CheckFieldName(field_name_);
  }
  // Remove clears dataset_ and Add sets it again, so the pointer always matches the list that
  // holds the field.
  if (dataset_) dataset_->fields_.Remove(this);
  if (dataset) dataset->fields_.Add(this);
}

void TField::SetFieldName(std::string name) {
  if (dataset_) {
    dataset_->CheckInactive();
    // A rename that only changes case ("id" to "ID") skips the check, which would otherwise report
    // this field as its own duplicate; an unbound field accepts any name.
    if (!SameText(name, field_name_)) dataset_->fields_.CheckFieldName(name);
  }
  field_name_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  CheckInactive();
  kind_ = kind;
}

// ValidSize is virtual; the base version accepts only 0. While TStringField's constructor runs,
// the call resolves to TStringField's version even for a TWideStringField, so its default 40 is
// checked against the narrow limit.
void TField::SetSize(int size) {
  CheckInactive();
  if (!ValidSize(size)) DatabaseError("Invalid field size");
  size_ = size;
}

bool TField::IsIndexField() const {
  return dataset_ && dataset_->GetIsIndexField(this);
}

int TField::Index() const {
  return dataset_ ? dataset_->fields_.IndexOf(this) : -1;
}

// A peeked null pointer means no value; otherwise the answer is whether GetData found one. Peeking
// is skipped during validation, so the pending value decides.
bool TField::GetIsNull() const {
  const uint8_t* data;
  int size;
  if (PeekNative(&data, &size)) return data == nullptr;
  TNativeBuffer scratch;
  return !ReadNative(&scratch);
}

// Up to 256 bytes use the inline array, so a string of Size 20 (21 bytes) allocates nothing while
// Size 8192 (8193 bytes) uses the vector. The zeroing makes short values come back terminated and
// zero-padded, and the returned pointer lasts until the next Reserve or destruction.
uint8_t* TField::TNativeBuffer::Reserve(size_t size) {
  if (size <= sizeof inline_) {
    data_ = inline_;
  } else {
    heap_.resize(size);
    data_ = heap_.data();
  }
  std::memset(data_, 0, size);
  return data_;
}

bool TField::ReadNative(TNativeBuffer* buffer) const {
  // At least 8 bytes are reserved so that fixed 8-byte reads stay inside the buffer for 2- and
  // 4-byte types too: a Smallint with DataSize 2 still gets 8.
  return GetData(buffer->Reserve(static_cast<size_t>(std::max(DataSize(), 8))), true);
}

bool TField::PeekNative(const uint8_t** data, int* size) const {
  // During validation the record still holds the old value, so peeking is refused and callers fall
  // back to GetData, which serves validating_buffer_.
  return !validating_ && dataset_ != nullptr &&
         dataset_->PeekFieldData(const_cast<TField*>(this), data, size);
}

bool TField::GetData(void* buffer, bool native) const {
  if (!dataset_) DatabaseError(fmt::format("Field '{}' has no dataset", field_name_));
  if (validating_) {
    // A null pending buffer is a Clear under validation, which reads as no value.
    if (!validating_buffer_) return false;
    if (native)
      std::memcpy(buffer, validating_buffer_, static_cast<size_t>(DataSize()));
    else
      dataset_->DataConvert(const_cast<TField*>(this), validating_buffer_, buffer, false);
    return true;
  }
  auto* self = const_cast<TField*>(this);
  if (native) return dataset_->GetFieldData(self, buffer);
  // Matches the rule in the header that buffers given to GetFieldData hold max(DataSize, 8) zeroed
  // bytes; the native value is converted into the caller's buffer only when one was found.
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max(DataSize(), 8)), 0);
  if (!dataset_->GetFieldData(self, scratch.data())) return false;
  dataset_->DataConvert(self, scratch.data(), buffer, false);
  return true;
}

void TField::SetData(const void* buffer, bool native) {
  if (!dataset_) DatabaseError(fmt::format("Field '{}' has no dataset", field_name_));
  // A null buffer means "no value" in either format, so Clear passes straight through with no
  // conversion.
  if (native || !buffer) {
    dataset_->SetFieldData(this, buffer);
    return;
  }
  // The framework-format value is converted into a native scratch buffer, and only that is stored.
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max(DataSize(), 8)), 0);
  dataset_->DataConvert(this, buffer, scratch.data(), true);
  dataset_->SetFieldData(this, scratch.data());
}

// Without a handler the field never enters the validating state.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The previous state is saved and restored on both the normal and the throwing path, so nested
  // Validate calls unwind in order and an exception from the handler cannot leave the field
  // reading a stale buffer.
  const void* saved_buffer = validating_buffer_;
  bool saved = validating_;
  validating_buffer_ = buffer;
  validating_ = true;
  try {
    OnValidate(this);
  } catch (...) {
    validating_buffer_ = saved_buffer;
    validating_ = saved;
    throw;
  }
  validating_buffer_ = saved_buffer;
  validating_ = saved;
}

// Null and Empty clear the field; every other value goes to the subclass's SetVarValue.
void TField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetVarValue(value);
}

void TField::SetLookupDataSet(TDataSet* dataset) {
  CheckInactive();
  // The old dataset's free notification is dropped first, so Notification only watches the current
  // lookup dataset and clears the pointer when that one is destroyed.
  if (lookup_dataset_) RemoveFreeNotification(lookup_dataset_);
  lookup_dataset_ = dataset;
  if (dataset) FreeNotification(dataset);
}

void TField::Notification(TComponent* component, TOperation operation) {
  // The base handling runs first; only then is the lookup pointer dropped if its dataset is being
  // removed.
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == lookup_dataset_) lookup_dataset_ = nullptr;
}

void TField::AccessError(const char* type_name) const {
  // Both error helpers raise through DatabaseError and never return, which lets the unsupported
  // getters below end without a return.
  DatabaseError(fmt::format("Cannot access field '{}' as type {}", field_name_, type_name));
}

void TField::RangeError(double value, double min, double max) const {
  // All three numbers are printed with FloatToStr, so integer ranges show in the same form as
  // float ones.
  DatabaseError(fmt::format("{} is not a valid value for field '{}'. The allowed range is {} to {}",
                            FloatToStr(value), field_name_, FloatToStr(min), FloatToStr(max)));
}

// Every narrow base accessor raises AccessError naming the requested type; subclasses override
// only the conversions their type supports.
std::string TField::GetAsString() const {
  AccessError("String");
}
void TField::SetAsStringImpl(std::string_view) {
  AccessError("String");
}
// The wide forms go through the narrow string with a cp1251 conversion, so any type with a string
// form also has a wide one.
std::u16string TField::GetAsWideString() const {
  return Cp1251ToUtf16(GetAsString());
}
void TField::SetAsWideStringImpl(std::u16string_view value) {
  SetAsString(Utf16ToCp1251(value));
}
int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
void TField::SetAsIntegerImpl(int32_t) {
  AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const {
  AccessError("LargeInt");
}
void TField::SetAsLargeIntImpl(int64_t) {
  AccessError("LargeInt");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloatImpl(double) {
  AccessError("Float");
}
TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTimeImpl(TDateTime) {
  AccessError("DateTime");
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBooleanImpl(bool) {
  AccessError("Boolean");
}

TField* TFields::FindField(std::string_view name) const {
  // A linear, case-insensitive scan returns the first match; CheckFieldName keeps names unique, so
  // there is at most one.
  for (TField* field : list_)
    if (SameText(field->FieldName(), name)) return field;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  // Passing dataset_ lets the message carry the dataset's name.
  if (!field) DatabaseError(fmt::format("Field '{}' not found", name), dataset_);
  return field;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  // -1 when the field is not in the list.
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Clear() {
  while (!list_.empty()) delete list_.back();  // the field leaves the list as it goes
}

void TFields::Add(TField* field) {
  // No duplicate check here; SetDataSet checks the name before calling.
  list_.push_back(field);
  field->dataset_ = dataset_;
}

void TFields::Remove(TField* field) {
  // Erases every occurrence, then clears the back-pointer.
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
  field->dataset_ = nullptr;
}

void TFields::CheckFieldName(std::string_view name) const {
  // The name is checked against existing names ignoring case, so "Name" clashes with "NAME".
  if (name.empty()) DatabaseError("Field name missing", dataset_);
  if (FindField(name)) DatabaseError(fmt::format("Duplicate field name '{}'", name), dataset_);
}

TStringField::TStringField(TComponent* owner) : TStringField(owner, ftString) {}

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(owner, type) {
  // Both defaults hold 20 characters: 20 narrow bytes, or 40 bytes of UTF-16.
  SetSize(type == ftWideString ? 40 : 20);
}

bool TStringField::ValidSize(int size) const {
  // 0 to 8192 characters; the native buffer is one byte longer for the terminator.
  return size >= 0 && size <= kMaxStringSize;
}

std::string TStringField::GetAsString() const {
  const uint8_t* data;
  int size;
  if (PeekNative(&data, &size)) {
    if (data == nullptr) return std::string();
    auto* text = reinterpret_cast<const char*>(data);
    // strnlen stops at the first zero byte or at the smaller of the peeked size and Size; with
    // Size 20, a peek holding "abc" followed by zeros gives "abc", and a negative size clamps to
    // 0.
    return std::string(text, strnlen(text, static_cast<size_t>(std::clamp(size, 0, Size()))));
  }
  TNativeBuffer buffer;
  // ReadNative reserves at least Size + 1 zeroed bytes, so the strnlen below stays inside the
  // buffer.
  if (!ReadNative(&buffer)) return std::string();
  auto* text = reinterpret_cast<const char*>(buffer.data());
  // A stored value without its terminator still ends at the field size.
  return std::string(text, strnlen(text, static_cast<size_t>(Size())));
}

void TStringField::SetAsStringImpl(std::string_view value) {
  // Size + 1 zeroed bytes keep the stored value terminated: with Size 3, "hello" is stored as
  // "hel" plus a zero, and a zero byte inside the value ends it when read back.
  std::vector<char> buffer(static_cast<size_t>(Size()) + 1, '\0');
  std::memcpy(buffer.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
  SetData(buffer.data());
}

// The numeric and date accessors go through the text; any parse error comes from the StrTo*
// function.
int32_t TStringField::GetAsInteger() const {
  return StrToInt(GetAsString());
}
void TStringField::SetAsIntegerImpl(int32_t value) {
  SetAsString(IntToStr(value));
}
int64_t TStringField::GetAsLargeInt() const {
  return StrToInt64(GetAsString());
}
void TStringField::SetAsLargeIntImpl(int64_t value) {
  SetAsString(IntToStr(value));
}
double TStringField::GetAsFloat() const {
  return StrToFloat(GetAsString());
}
void TStringField::SetAsFloatImpl(double value) {
  SetAsString(FloatToStr(value));
}
TDateTime TStringField::GetAsDateTime() const {
  return StrToDateTime(GetAsString());
}
void TStringField::SetAsDateTimeImpl(TDateTime value) {
  SetAsString(DateTimeToStr(value));
}

bool TStringField::GetAsBoolean() const {
  std::string text = GetAsString();
  // True only when the text starts with T, t, Y or y. text[0] is never a zero byte here, since
  // GetAsString stops at the first zero, so strchr cannot match the terminator.
  return !text.empty() && std::strchr("TtYy", text[0]) != nullptr;
}

void TStringField::SetAsBooleanImpl(bool value) {
  // Stored as a one-letter string that GetAsBoolean reads back.
  SetAsString(value ? "T" : "F");
}
Variant TStringField::GetAsVariant() const {
  return Variant(GetAsString());
}
void TStringField::SetVarValue(const Variant& value) {
  SetAsString(value.AsString());
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner, ftWideString) {}

bool TWideStringField::ValidSize(int size) const {
  // 0 to 16384 bytes, that is up to 8192 UTF-16 code units.
  return size >= 0 && size <= 2 * kMaxStringSize;
}

std::u16string TWideStringField::GetAsWideString() const {
  std::u16string value;
  // In the non-native format the dataset's DataConvert fills a std::u16string object; with no
  // value the result is empty.
  if (!GetData(&value, false)) return std::u16string();
  return value;
}

void TWideStringField::SetAsWideStringImpl(std::u16string_view value) {
  // The non-native format is a std::u16string object, so a view must be copied into one before its
  // address goes to SetData.
  std::u16string copy(value);
  SetData(&copy, false);
}

std::string TWideStringField::GetAsString() const {
  // Narrow access converts through cp1251 both ways.
  return Utf16ToCp1251(GetAsWideString());
}
void TWideStringField::SetAsStringImpl(std::string_view value) {
  SetAsWideString(Cp1251ToUtf16(value));
}
Variant TWideStringField::GetAsVariant() const {
  return Variant(GetAsWideString());
}
void TWideStringField::SetVarValue(const Variant& value) {
  SetAsWideString(value.AsWideString());
}

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// Subclasses pass their type and the range the setters enforce.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t min, int64_t max)
    : TField(owner, type), min_(min), max_(max) {}

bool TIntegerField::ReadValue(int64_t* value) const {
  const uint8_t* data;
  int size;
  TNativeBuffer buffer;
  // A peek keeps its own size for LoadPeeked; the fallback reads at least 8 bytes.
  if (PeekNative(&data, &size)) {
    if (data == nullptr) return false;
  } else {
    if (!ReadNative(&buffer)) return false;
    data = buffer.data();
    size = 8;  // ReadNative gives at least that much
  }
  // Each type reads its own width: the bytes FF FF give 65535 as a Word and -1 as a Smallint. The
  // default branch covers ftInteger and ftAutoInc.
  switch (DataType()) {
    case ftSmallint:
      *value = LoadPeeked<int16_t>(data, size);
      break;
    case ftWord:
      *value = LoadPeeked<uint16_t>(data, size);
      break;
    case ftLargeint:
      *value = LoadPeeked<int64_t>(data, size);
      break;
    default:
      *value = LoadPeeked<int32_t>(data, size);
      break;
  }
  return true;
}

void TIntegerField::WriteValue(int64_t value) {
  // The value is in range (SetChecked); each type stores its own width.
  uint8_t stored[8];
  // Only the type's width of stored is written; the rest of the 8 bytes is left as it is.
  switch (DataType()) {
    case ftSmallint:
      Store(stored, static_cast<int16_t>(value));
      break;
    case ftWord:
      Store(stored, static_cast<uint16_t>(value));
      break;
    case ftLargeint:
      Store(stored, value);
      break;
    default:
      Store(stored, static_cast<int32_t>(value));
      break;
  }
  SetData(stored);
}

void TIntegerField::SetChecked(double value) {
  // The negated test also rejects NaN. A Smallint given 40000.0 raises RangeError(40000, -32768,
  // 32767).
  if (!(value >= static_cast<double>(min_) && value <= static_cast<double>(max_)))
    RangeError(value, static_cast<double>(min_), static_cast<double>(max_));
  WriteValue(static_cast<int64_t>(value));
}

std::string TIntegerField::GetAsString() const {
  int64_t value;
  // No value gives an empty string, not "0".
  return ReadValue(&value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsStringImpl(std::string_view value) {
  // Blank or all-space text clears the field.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  int64_t number;
  if (!TryStrToInt64(value, &number))
    DatabaseError(
        fmt::format("'{}' is not a valid integer value for field '{}'", value, FieldName()));
  // Going through SetAsLargeInt applies the type's range, so a Word given "-1" parses but raises
  // RangeError(-1, 0, 65535).
  SetAsLargeInt(number);
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t value;
  if (!ReadValue(&value)) return 0;
  // A Largeint value beyond 32 bits raises rather than wrapping; no value reads as 0.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    RangeError(static_cast<double>(value), std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

void TIntegerField::SetAsIntegerImpl(int32_t value) {
  // Widened so every integer setter shares one range check.
  SetAsLargeInt(value);
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t value;
  return ReadValue(&value) ? value : 0;
}

void TIntegerField::SetAsLargeIntImpl(int64_t value) {
  if (value < min_ || value > max_)
    RangeError(static_cast<double>(value), static_cast<double>(min_), static_cast<double>(max_));
  WriteValue(value);
}

double TIntegerField::GetAsFloat() const {
  int64_t value;
  return ReadValue(&value) ? static_cast<double>(value) : 0;
}

void TIntegerField::SetAsFloatImpl(double value) {
  // nearbyint rounds in the current rounding mode, in the default mode to nearest with ties to
  // even (2.5 becomes 2, 3.5 becomes 4), before the range check.
  SetChecked(std::nearbyint(value));
}
Variant TIntegerField::GetAsVariant() const {
  // Goes through GetAsInteger, so a value beyond 32 bits raises here; TLargeintField overrides
  // this to keep all 64 bits.
  return Variant(GetAsInteger());
}
void TIntegerField::SetVarValue(const Variant& value) {
  // Takes the Variant as 64 bits so the range check sees the whole value.
  SetAsLargeInt(value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerField(owner, ftSmallint, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max()) {}

TWordField::TWordField(TComponent* owner)
    : TIntegerField(owner, ftWord, 0, std::numeric_limits<uint16_t>::max()) {}

// Keeps the inherited DataSize of 4 and the 32-bit branch of ReadValue and WriteValue.
TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, ftAutoInc, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

TLargeintField::TLargeintField(TComponent* owner)
    : TIntegerField(owner, ftLargeint, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()) {}

Variant TLargeintField::GetAsVariant() const {
  return Variant(GetAsLargeInt());
}

TFloatField::TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner, type) {}

// Always copies, with no peek path; virtual so TBCDField can store a different format in the same
// 8 bytes.
bool TFloatField::ReadFloat(double* value) const {
  TNativeBuffer buffer;
  if (!ReadNative(&buffer)) return false;
  *value = Load<double>(buffer.data());
  return true;
}

void TFloatField::WriteFloat(double value) {
  // The double's 8 bytes are stored as they are; TCurrencyField uses this unchanged.
  SetData(&value);
}

std::string TFloatField::GetAsString() const {
  double value;
  return ReadFloat(&value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsStringImpl(std::string_view value) {
  // Blank text clears the field; any parsed number is stored with no range check.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  double number;
  if (!TryStrToFloat(value, &number))
    DatabaseError(
        fmt::format("'{}' is not a valid floating point value for field '{}'", value, FieldName()));
  WriteFloat(number);
}

int32_t TFloatField::GetAsInteger() const {
  // Rounded first, then checked; NaN fails both comparisons and raises. No value reads as 0.
  double value = std::nearbyint(GetAsFloat());
  if (!(value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()))
    RangeError(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

void TFloatField::SetAsIntegerImpl(int32_t value) {
  WriteFloat(value);
}

int64_t TFloatField::GetAsLargeInt() const {
  double value = std::nearbyint(GetAsFloat());
  // The upper bound is strict because 2^63 is outside int64_t while -2^63 is inside, and casting
  // an out-of-range double to int64_t is undefined.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
    RangeError(value, -9223372036854775808.0, 9223372036854775807.0);
  return static_cast<int64_t>(value);
}

void TFloatField::SetAsLargeIntImpl(int64_t value) {
  WriteFloat(static_cast<double>(value));
}

double TFloatField::GetAsFloat() const {
  double value;
  return ReadFloat(&value) ? value : 0;
}

void TFloatField::SetAsFloatImpl(double value) {
  WriteFloat(value);
}
Variant TFloatField::GetAsVariant() const {
  return Variant(GetAsFloat());
}
void TFloatField::SetVarValue(const Variant& value) {
  WriteFloat(value.AsDouble());
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

TBCDField::TBCDField(TComponent* owner) : TFloatField(owner, ftBCD) {}

// The stored integer counts ten-thousandths: 12345 reads as 1.2345.
bool TBCDField::ReadFloat(double* value) const {
  TNativeBuffer buffer;
  if (!ReadNative(&buffer)) return false;
  *value = static_cast<double>(Load<int64_t>(buffer.data())) / 10000.0;
  return true;
}

void TBCDField::WriteFloat(double value) {
  // Rounded to the nearest ten-thousandth: 1.23456 scales to 12345.6, is stored as 12346 and reads
  // back as 1.2346. The check runs on the scaled value and also rejects NaN, while the message
  // gives its bounds in unscaled units.
  double scaled = std::nearbyint(value * 10000.0);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    RangeError(value, -922337203685477.5807, 922337203685477.5807);
  auto stored = static_cast<int64_t>(scaled);
  SetData(&stored);
}

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

bool TBooleanField::GetAsBoolean() const {
  TNativeBuffer buffer;
  // Any non-zero 16-bit value reads as true; no value reads as false.
  return ReadNative(&buffer) && Load<int16_t>(buffer.data()) != 0;
}

void TBooleanField::SetAsBooleanImpl(bool value) {
  int16_t stored = value ? -1 : 0;  // a 16-bit Boolean is all ones when true
  SetData(&stored);
}

std::string TBooleanField::GetAsString() const {
  // Without this check a null field would print as the false text, since GetAsBoolean gives false
  // for no value.
  if (IsNull()) return std::string();
  return BoolToStr(GetAsBoolean());
}

void TBooleanField::SetAsStringImpl(std::string_view value) {
  // Only truly empty text clears the field; unlike the numeric fields, spaces are not trimmed. The
  // empty case comes first because "" is a prefix of both words.
  if (value.empty()) {
    Clear();
    return;
  }
  // A leading part of the word is enough ("t", "FAL").
  auto prefix_of = [&](std::string_view word) {
    return value.size() <= word.size() && SameText(word.substr(0, value.size()), value);
  };
  // "False" is tried first, ignoring case: "tr" gives true, "F" gives false, and "Truth" raises
  // because it is longer than "True".
  if (prefix_of("False"))
    SetAsBoolean(false);
  else if (prefix_of("True"))
    SetAsBoolean(true);
  else
    DatabaseError(
        fmt::format("'{}' is not a valid boolean value for field '{}'", value, FieldName()));
}

Variant TBooleanField::GetAsVariant() const {
  return Variant(GetAsBoolean());
}
void TBooleanField::SetVarValue(const Variant& value) {
  SetAsBoolean(value.AsBoolean());
}

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

// Non-native GetData has DataConvert turn the stored days or milliseconds into a TDateTime; the
// result says whether there was a value.
bool TDateTimeField::ReadDateTime(TDateTime* value) const {
  return GetData(value, false);
}

std::string TDateTimeField::GetAsString() const {
  TDateTime value;
  if (!ReadDateTime(&value)) return std::string();
  // The text form follows the subtype, so a Date shows no time and a Time shows no date.
  switch (DataType()) {
    case ftDate:
      return DateToStr(value);
    case ftTime:
      return TimeToStr(value);
    default:
      return DateTimeToStr(value);
  }
}

void TDateTimeField::SetAsStringImpl(std::string_view value) {
  // Blank text clears the field; otherwise the parser matching the subtype decides what the text
  // may hold.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(StrToDate(value));
      break;
    case ftTime:
      SetAsDateTime(StrToTime(value));
      break;
    default:
      SetAsDateTime(StrToDateTime(value));
      break;
  }
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value;
  // No value reads as 0.
  return ReadDateTime(&value) ? value : 0;
}

double TDateTimeField::GetAsFloat() const {
  // The float form is the TDateTime itself, with no scaling either way.
  return GetAsDateTime();
}
void TDateTimeField::SetAsFloatImpl(double value) {
  SetAsDateTime(value);
}
void TDateTimeField::SetAsDateTimeImpl(TDateTime value) {
  // Non-native, so DataConvert produces the 4-byte Date or Time form or the DateTime double before
  // storing.
  SetData(&value, false);
}
Variant TDateTimeField::GetAsVariant() const {
  return Variant::FromDate(GetAsDateTime());
}
void TDateTimeField::SetVarValue(const Variant& value) {
  SetAsDateTime(value.AsDateTime());
}

TBytesField::TBytesField(TComponent* owner) : TField(owner, ftBytes) {
  // A new bytes field holds 16 bytes until resized.
  SetSize(16);
}

bool TBytesField::ValidSize(int size) const {
  // 1 to 65535 bytes; unlike strings, a size of 0 is refused.
  return size >= 1 && size <= 65535;
}

std::string TBytesField::GetAsString() const {
  TNativeBuffer buffer;
  if (!ReadNative(&buffer)) return std::string();
  // Exactly Size bytes come back, zero bytes included; the value is not treated as terminated
  // text.
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(Size()));
}

void TBytesField::SetAsStringImpl(std::string_view value) {
  // Shorter values are zero-padded and longer ones cut: with Size 4, "ab" is stored as 'a', 'b',
  // 0, 0.
  std::vector<uint8_t> buffer(static_cast<size_t>(Size()), 0);
  std::memcpy(buffer.data(), value.data(), std::min(value.size(), buffer.size()));
  SetData(buffer.data());
}

Variant TBytesField::GetAsVariant() const {
  return Variant::ByteArray(GetAsString());
}

void TBytesField::SetVarValue(const Variant& value) {
  // For an array of Variants each item's integer becomes one byte through a char cast; other
  // arrays give their bytes directly, and any other Variant gives its text.
  if (value.VarType() == (varArray | varVariant)) {
    std::string bytes;
    for (int i = 0; i < value.ArrayCount(); ++i)
      bytes += static_cast<char>(value.ArrayItem(i).AsInteger());
    SetAsString(bytes);
  } else if (value.IsArray()) {
    SetAsString(value.AsBytes());
  } else {
    SetAsString(value.AsString());
  }
}

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {}

int64_t TBlobField::BlobSize() const {
  // A read stream is opened only to ask its size; with no dataset or no stream the size is 0.
  if (!DataSet()) return 0;
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream ? stream->Size() : 0;
}

bool TBlobField::GetIsNull() const {
  // Written values are not in the record's null flags until the dataset closes the BLOB.
  if (modified_) return BlobSize() == 0;
  return TField::GetIsNull();
}

std::string TBlobField::GetAsString() const {
  // Unlike BlobSize, a missing dataset raises here; a dataset that gives no stream yields an empty
  // string.
  if (!DataSet()) DatabaseError(fmt::format("Field '{}' has no dataset", FieldName()));
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!stream) return std::string();
  // The whole stream is read from position 0 into one string, whatever its position was.
  stream->SetPosition(0);
  int64_t size = stream->Size();
  std::string value(static_cast<size_t>(size), '\0');
  if (size) stream->ReadBuffer(value.data(), size);
  return value;
}

void TBlobField::SetAsStringImpl(std::string_view value) {
  if (!DataSet()) DatabaseError(fmt::format("Field '{}' has no dataset", FieldName()));
  auto stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!stream) DatabaseError(fmt::format("Field '{}' cannot be modified", FieldName()));
  stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  // Marks the field so FreeBuffers later calls CloseBlob; a dataset that gives no write stream
  // raises.
  modified_ = true;
}

void TBlobField::LoadFromStream(TStream& source) {
  if (!DataSet()) DatabaseError(fmt::format("Field '{}' has no dataset", FieldName()));
  auto stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!stream) DatabaseError(fmt::format("Field '{}' cannot be modified", FieldName()));
  // The source's bytes go into the BLOB's write stream, and the field is marked as written.
  stream->CopyFrom(source, 0);
  modified_ = true;
}

void TBlobField::SaveToStream(TStream& target) const {
  // The whole value is read into memory before any of it is written out.
  std::string value = GetAsString();
  target.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

void TBlobField::LoadFromFile(const std::string& path) {
  // The file stream closes when it leaves scope, after the copy.
  TFileStream file(path, fmOpenRead);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& path) const {
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

void TBlobField::Clear() {
  // An empty write replaces SetData(nullptr), since BLOBs have no native buffer; it also sets
  // modified_, so IsNull reports true through BlobSize.
  SetAsString(std::string_view());
}

void TBlobField::FreeBuffers() {
  // The flag is reset before CloseBlob, so each write leads to at most one CloseBlob, and an
  // unwritten field does nothing.
  if (!modified_) return;
  modified_ = false;
  if (DataSet()) DataSet()->CloseBlob(this);
}

Variant TBlobField::GetAsVariant() const {
  return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& value) {
  // Byte arrays keep their bytes; any other Variant is stored as its text.
  SetAsString(value.IsArray() ? value.AsBytes() : value.AsString());
}

TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
  // The caller gets a new field, and owner is passed to its constructor. ftString and ftFixedChar
  // share TStringField but keep their own type; types with no case here, such as ftVarBytes and
  // ftCursor, give nullptr.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return new TStringField(owner, type);
    case ftWideString:
      return new TWideStringField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftMemo:
      return new TMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return new TBlobField(owner, type);
    default:
      return nullptr;
  }
}

const char* FieldTypeName(TFieldType type) {
  // Indexed by the enum's value, so the entries must follow the TFieldType order.
  static const char* const kNames[] = {
      "Unknown",     "String", "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",    "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",   "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint"};
  auto index = static_cast<size_t>(type);
  // Values past the end of the table read as "Unknown".
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

}  // namespace orv
