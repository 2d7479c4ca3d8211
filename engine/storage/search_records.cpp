/*
 * Evaluates search conditions on a table's records. PrepareValueBuffer turns value text into a
 * record-shaped buffer, which CheckItem requires of every item. A Matcher then tests records one
 * at a time, while MatchesThroughIndex finds the matching positions of a fitting index by binary
 * search. LocateRecord joins several conditions: it gathers the candidates of the most selective
 * one, tests the rest on them, and picks among the survivors by the visible list or by the current
 * index order.
 */
#include "engine/storage/search_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "engine/common/collation.h"
#include "engine/files/little_endian.h"
#include "engine/storage/engine_arrays.h"
#include "engine/storage/index_key.h"
#include "engine/storage/index_list.h"
#include "engine/storage/record_source.h"
#include "engine/storage/stored_bytes.h"
#include "engine/storage/table_files.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/time_stamp.h"
#include "platform/value_text.h"
#include "platform/variant.h"

namespace orv {

namespace {

constexpr const char* kLikeOnNonString =
    "Error in TOrvelDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
    "string field!";

// Above this many survivors a locate takes the first one in visible order instead of sorting
// them by the current index.
constexpr size_t kFewSurvivors = 9;

bool IsStringType(TFieldType type) {
  return type == ftString || type == ftWideString;
}

bool IsLike(TSearchOperator op) {
  return op == soLike || op == soNotLike;
}

// Names separated by "," or ";", blanks around them dropped; an empty text is one empty name.
std::vector<std::string> SplitFieldList(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find_first_of(",;", start);
    // A missing separator takes the rest; e.g. "a; b," gives "a", "b" and "".
    names.push_back(Trim(list.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

// Stops at the first zero byte or at the slot's end.
std::string StoredText(const uint8_t* slot, int32_t size) {
  const auto* text = reinterpret_cast<const char*>(slot);
  return std::string(text, strnlen(text, static_cast<size_t>(size)));
}

std::u16string StoredWideText(const uint8_t* slot, int32_t size) {
  std::u16string text;
  // Little-endian units up to the first zero unit; an odd last byte is skipped.
  for (int32_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(slot[i] | slot[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// Cut to the slot less its 2-byte terminator.
void StoreWideText(uint8_t* slot, int32_t size, std::u16string_view text) {
  // E.g. size 10 leaves room for 4 units, with the terminator in bytes 8 and 9.
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 2) / 2);
  for (size_t i = 0; i < n; ++i) {
    slot[2 * i] = static_cast<uint8_t>(text[i]);
    slot[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  slot[2 * n] = slot[2 * n + 1] = 0;
}

int64_t IntegerIn(std::string_view text, int64_t min, int64_t max) {
  // Parsed at 64 bits and then checked, so text beyond a smallint or word raises instead of
  // wrapping.
  const int64_t value = StrToInt64(text);
  if (value < min || value > max)
    throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
  return value;
}

// The shortest text that reads back as the same double, with the current decimal separator.
std::string FloatSearchText(double value) {
  std::string text = fmt::format("{}", value);
  // fmt always writes '.', whatever the locale.
  std::replace(text.begin(), text.end(), '.', DecimalSeparator());
  return text;
}

// Date-time text that keeps milliseconds, which DateTimeToStr drops.
std::string DateTimeSearchText(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  std::string text = DateToStr(value);
  // A zero time is midnight and gives the date alone; 234 ms past a second adds ".234".
  if (stamp.time != 0) {
    text += ' ';
    text += TimeToStr(value);
    if (stamp.time % 1000 != 0) text += fmt::format(".{:03}", stamp.time % 1000);
  }
  return text;
}

// The value text of a locate value; nothing for Null.
std::optional<std::string> VariantSearchText(const Variant& value) {
  switch (value.VarType()) {
    case varNull:
      // Null has no text, and PrepareAndLocate then finds nothing.
      return std::nullopt;
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
      return IntToStr(value.AsInt64());
    case 0x0004:  // single
    case varDouble:
    case 0x0006:  // currency
      return FloatSearchText(value.AsDouble());
    case varDate:
      return DateTimeSearchText(value.AsDateTime());
    case varOleStr:
    case varString:
    case varShortInt:
    case varInt64:
      return value.AsString();
    case varBoolean:
      // "true" is what PrepareValueBuffer reads as true.
      return std::string(value.AsBoolean() ? "true" : "false");
    default:
      throw Exception(fmt::format("TOrvelDataset.PrepareAndLocate - Unsupported variant type {}",
                                  value.VarType()));
  }
}

// Keeps a record's page, and so its image, in the cache while another record is read.
class TPageLock {
 public:
  explicit TPageLock(TRecordSource& records) : records_(records) {}
  ~TPageLock() { Release(); }
  TPageLock(const TPageLock&) = delete;
  TPageLock& operator=(const TPageLock&) = delete;

  // Unpins the previous record first, so at most one page is pinned at a time; the destructor
  // unpins on every exit, exceptions included.
  void Hold(int32_t record_no) {
    Release();
    records_.LockRecordPage(record_no);
    record_no_ = record_no;
  }
  void Release() {
    if (record_no_ >= 0) records_.UnlockRecordPage(record_no_);
    record_no_ = -1;
  }

 private:
  TRecordSource& records_;
  int32_t record_no_ = -1;
};

}  // namespace

// One prepared comparison made ready for many records: the one-field key comparer, or the
// pattern of a like.
class TOrvelRecordSearch::Matcher {
 public:
  // A like copies its pattern out of the value buffer once; any other operator gets a key comparer
  // over the item's field alone, with the item's Partial and the case option.
  Matcher(TOrvelRecordSearch& search, const TSearchOperation& item, uint8_t options)
      : search_(search), item_(item), ignore_case_((options & kSearchCaseInsensitive) != 0) {
    const TOrvelTableFiles& table = search.table_;
    if (IsLike(item.Operator)) {
      type_ = table.GetFieldType(item.FieldNo);
      if (!IsStringType(type_)) throw Exception(kLikeOnNonString);
      offset_ = table.Geometry().FieldOffsets[static_cast<size_t>(item.FieldNo)];
      size_ = table.Fields()[static_cast<size_t>(item.FieldNo)].Size;
      if (type_ == ftString)
        pattern_ = StoredText(item.ValueBuffer.data() + offset_, size_);
      else
        wide_pattern_ = StoredWideText(item.ValueBuffer.data() + offset_, size_);
      return;
    }
    IndexHeaderType key(std::string(), {item.FieldNo});
    TKeySearchSwitches switches;
    switches.Partial = item.Partial;
    switches.CaseInsensitiveAll = ignore_case_;
    comparer_.emplace(key, table.Fields(), table.Geometry(), switches);
  }

  // Record (A) against the value (B): < 0 when the record comes first in ascending order.
  int Compare(const uint8_t* record) const {
    // The value buffer has the record's layout, so both sides are read at the same offsets.
    return comparer_->Compare(record, item_.ValueBuffer.data());
  }

  bool Matches(const uint8_t* record) {
    ++search_.match_tests_;
    if (IsLike(item_.Operator)) {
      // A Null field matches neither like nor not like.
      if (search_.table_.Geometry().IsNull(record, item_.FieldNo)) return false;
      bool like;
      if (type_ == ftString)
        like =
            LikeMatch(StoredText(record + offset_, size_).c_str(), pattern_.c_str(), ignore_case_);
      else
        like = LikeMatchWide(StoredWideText(record + offset_, size_).c_str(), wide_pattern_.c_str(),
                             ignore_case_);
      return item_.Operator == soLike ? like : !like;
    }
    const int r = Compare(record);
    switch (item_.Operator) {
      case soEqual:
        return r == 0;
      case soNotEqual:
        return r != 0;
      case soLessOrEqual:
        return r <= 0;
      case soGreaterOrEqual:
        return r >= 0;
      case soLess:
        return r < 0;
      case soGreater:
        return r > 0;
      default:
        throw Exception(
            "TOrvelDataSet.IsRecordMatches - Unsupported search operation in "
            "TOrvelDataSet.IsRecordMatches");
    }
  }

 private:
  TOrvelRecordSearch& search_;
  const TSearchOperation& item_;
  bool ignore_case_;
  std::optional<TIndexKeyComparer> comparer_;
  TFieldType type_ = ftUnknown;
  int32_t offset_ = 0;
  int32_t size_ = 0;
  std::string pattern_;
  std::u16string wide_pattern_;
};

TOrvelRecordSearch::TOrvelRecordSearch(TOrvelTableFiles& table, TRecordSource& records,
                                       TOrvelIndexList& indexes)
    : table_(table), records_(records), indexes_(indexes) {}

void TOrvelRecordSearch::PrepareValueBuffer(int32_t field_no, TSearchOperator& op,
                                            std::vector<uint8_t>& buffer, std::string_view text) {
  const std::vector<FieldHeaderType>& fields = table_.Fields();
  const TRecordGeometry& geometry = table_.Geometry();
  const auto field_count = static_cast<int32_t>(fields.size());
  // The identifier's own number lies outside the field range but is accepted.
  if (field_no != kIdentifierFieldNo && (field_no < 0 || field_no >= field_count))
    throw Exception(fmt::format(
        "Error in TOrvelDataSet.PrepareValueBuffer - invalid field number {}", field_no));
  const TFieldType type = table_.GetFieldType(field_no);
  if (IsLike(op) && !IsStringType(type)) throw Exception(kLikeOnNonString);

  // Always a fresh new-record image, so that nothing of an earlier value survives.
  try {
    // Running out of memory raises the engine's own exception.
    buffer.assign(static_cast<size_t>(geometry.BufferSize()), 0);
  } catch (const std::bad_alloc&) {
    throw Exception("Error in TOrvelDataSet.PrepareValueBuffer - valueBuffer 0 pointer!");
  }
  // The identifier slot gets the next record id, as a new record would.
  StoreU32(buffer.data() + geometry.IdentifierOffset(),
           static_cast<uint32_t>(table_.Header().LastRecordId) + 1);

  bool null = true;
  // Empty text with = or <> stands for is-null or is-not-null: soIsNull becomes soEqual over a
  // buffer whose every field is flagged null, and op tells the caller which operator was used.
  if (op == soIsNull || (op == soEqual && text.empty()))
    op = soEqual;
  else if (op == soIsNotNull || (op == soNotEqual && text.empty()))
    op = soNotEqual;
  else
    null = false;
  for (int32_t f = 0; f < field_count; ++f) geometry.SetNull(buffer.data(), f, null);
  // Empty text leaves the zeros and the null flags.
  if (text.empty()) return;

  if (field_no == kIdentifierFieldNo) {
    // Overwrites the next id set above.
    StoreI32(buffer.data() + geometry.IdentifierOffset(), StrToInt(text));
    return;
  }
  uint8_t* slot = buffer.data() + geometry.FieldOffsets[static_cast<size_t>(field_no)];
  const int32_t size = fields[static_cast<size_t>(field_no)].Size;
  // Checked before any bytes go into the slot.
  if (!IsValidStoredSize(type, size))
    throw Exception(
        fmt::format("Error in TOrvelDataSet.PrepareValueBuffer - invalid size of field \"{}\"!",
                    fields[static_cast<size_t>(field_no)].Name));
  switch (type) {
    case ftString: {
      // Cut to leave room for the terminator: size 5 and "abcdefg" store "abcd" and a zero.
      const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
      std::memcpy(slot, text.data(), n);
      slot[n] = 0;
      break;
    }
    case ftSmallint: {
      // Low byte first; -1 is stored as FF FF.
      const auto value = static_cast<uint16_t>(IntegerIn(text, INT16_MIN, INT16_MAX));
      slot[0] = static_cast<uint8_t>(value);
      slot[1] = static_cast<uint8_t>(value >> 8);
      break;
    }
    case ftWord: {
      const auto value = static_cast<uint16_t>(IntegerIn(text, 0, UINT16_MAX));
      slot[0] = static_cast<uint8_t>(value);
      slot[1] = static_cast<uint8_t>(value >> 8);
      break;
    }
    case ftInteger:
      StoreI32(slot, StrToInt(text));
      break;
    case ftBoolean:
      // Any text other than "true", in any case, gives false.
      slot[0] = SameText(text, "true") ? 1 : 0;
      slot[1] = 0;
      break;
    case ftFloat:
    case ftCurrency:
      StoreF64(slot, StrToFloat(text));
      break;
    case ftDate:
      // Both a date and a time are parsed from full date-time text, and only their own part is
      // kept.
      StoreI32(slot, DateTimeToTimeStamp(StrToDateTime(text)).date);
      break;
    case ftTime:
      StoreI32(slot, DateTimeToTimeStamp(StrToDateTime(text)).time);
      break;
    case ftDateTime:
      StoreF64(slot, TimeStampToMSecs(DateTimeToTimeStamp(StrToDateTime(text))));
      break;
    case ftWideString:
      // 8-bit text is converted from code page 1251; PrepareAndLocate may put the variant's own
      // wide text here instead.
      StoreWideText(slot, size, Cp1251ToUtf16(text));
      break;
    case ftLargeint:
      StoreI64(slot, StrToInt64(text));
      break;
    default:
      throw Exception("Error in TOrvelDataSet.PrepareValueBuffer - unsupported field type!");
  }
}

void TOrvelRecordSearch::CheckItem(const TSearchOperation& item, const char* operation) const {
  const auto field_count = static_cast<int32_t>(table_.Fields().size());
  const bool field_ok =
      item.FieldNo == kIdentifierFieldNo || (item.FieldNo >= 0 && item.FieldNo < field_count);
  // An item needs a comparison kind, a known field and a value buffer at least a record long.
  if (item.Kind != sikComparison || !field_ok ||
      item.ValueBuffer.size() < static_cast<size_t>(table_.Geometry().RecordSize))
    throw Exception(
        fmt::format("Error in TOrvelDataSet.{} - search operation is not prepared.", operation));
}

const uint8_t* TOrvelRecordSearch::Record(int32_t record_no, const char* operation) {
  const uint8_t* record = nullptr;
  // Numbers outside the table and a null pointer from the cache both raise.
  if (record_no >= 0 && record_no < records_.RecordCount())
    record = records_.GetRecordPtr(record_no);
  if (record == nullptr)
    throw Exception(
        fmt::format("Error in TOrvelDataSet.{} - no record {} in table.", operation, record_no));
  return record;
}

bool TOrvelRecordSearch::IsRecordMatches(const TSearchOperation& item, uint8_t options,
                                         const uint8_t* record) {
  CheckItem(item, "IsRecordMatches");
  if (record == nullptr)
    throw Exception("Error in TOrvelDataSet.IsRecordMatches - 0 pointer to record.");
  return Matcher(*this, item, options).Matches(record);
}

void TOrvelRecordSearch::EvaluateSearchOperation(const TSearchOperation& item, uint8_t options,
                                                 TBitsArray& result) {
  CheckItem(item, "EvaluateSearchOperation");
  const int32_t count = records_.RecordCount();
  // The bit array must cover exactly the table's records.
  if (result.Count() != count)
    throw Exception(fmt::format(
        "Error in TOrvelDataSet.EvaluateSearchOperation - result holds {} records, table {}.",
        result.Count(), count));
  if (count == 0) return;
  // A like is scanned here directly, since GetMatchedRecordsArray refuses it when an index fits.
  if (IsLike(item.Operator)) {
    Matcher matcher(*this, item, options);
    for (int32_t r = 0; r < count; ++r)
      if (matcher.Matches(Record(r, "EvaluateSearchOperation"))) result.Set(r, 1);
    return;
  }
  std::vector<int32_t> matches;
  GetMatchedRecordsArray(item, options, &matches, TMatchMode::kAll);
  // Bits are only set, so bits already set in result stay.
  for (int32_t r : matches) result.Set(r, 1);
}

int32_t TOrvelRecordSearch::GetMatchedRecordsArray(const TSearchOperation& item, uint8_t options,
                                                   std::vector<int32_t>* records, TMatchMode mode) {
  CheckItem(item, "GetMatchedRecordsArray");
  // Emptied even when the table has no records.
  if (records != nullptr) records->clear();
  const int32_t count = records_.RecordCount();
  if (count <= 0) return 0;
  // Whether an index is used depends on the field, the case option and Partial; the operator is
  // checked afterwards.
  const int32_t index_no = FitIndex(item, options);
  if (index_no >= 0) {
    if (IsLike(item.Operator))
      throw Exception(
          "TOrvelDataSet.GetMatchedRecordsArray - Like operator is not supported in "
          "GetMatchedRecordsArray procedure.");
    return MatchesThroughIndex(index_no, item, options, records, mode);
  }
  Matcher matcher(*this, item, options);
  int32_t matched = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (!matcher.Matches(Record(r, "GetMatchedRecordsArray"))) continue;
    ++matched;
    // kCount only counts, and kFirst stops at the first match in record order.
    if (records != nullptr && mode != TMatchMode::kCount) records->push_back(r);
    if (mode == TMatchMode::kFirst) break;
  }
  return matched;
}

int32_t TOrvelRecordSearch::MatchesThroughIndex(int32_t index_no, const TSearchOperation& item,
                                                uint8_t options, std::vector<int32_t>* records,
                                                TMatchMode mode) {
  // The array lists record numbers in key order and must hold every record, or its ranges would
  // miss some.
  indexes_.BuildIndex(index_no, false);
  const TmvIntArray& array = indexes_.Array(index_no);
  const int32_t n = array.Count();
  if (n != records_.RecordCount())
    throw Exception(fmt::format(
        "Error in TOrvelDataSet.GetMatchedRecordsArray - index \"{}\" holds {} of {} records.",
        indexes_.Header(index_no).Name, n, records_.RecordCount()));
  // Built once and reused for every probe.
  const Matcher matcher(*this, item, options);
  auto compare_at = [&](int32_t position) {
    return matcher.Compare(Record(array[position], "GetMatchedRecordsArray"));
  };
  // [first, after) are the positions whose key equals the value.
  int32_t low = 0, high = n;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (compare_at(mid) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  const int32_t first = low;
  // Runs of equal keys are short: the end of this one is galloped to from its start.
  high = first;
  // Probes first, first + 1, first + 2, first + 4 and so on. E.g. with six equal keys from first,
  // the probe at first + 8 is greater, and the search below runs over [first + 5, first + 8) and
  // gives after = first + 6. The test step > n - first caps the bound at n.
  for (int32_t step = 1; high < n && compare_at(high) <= 0; step *= 2) {
    low = high + 1;
    high = step > n - first ? n : std::min(n, first + step);
  }
  // Upper bound within the last probed stretch.
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (compare_at(mid) <= 0)
      low = mid + 1;
    else
      high = mid;
  }
  const int32_t after = low;

  struct Range {
    int32_t begin, end;
  };
  Range ranges[2] = {{0, 0}, {0, 0}};
  // Not equal needs the two stretches around the equal keys; e.g. soLess takes [0, first).
  switch (item.Operator) {
    case soEqual:
      ranges[0] = {first, after};
      break;
    case soNotEqual:
      ranges[0] = {0, first};
      ranges[1] = {after, n};
      break;
    case soLess:
      ranges[0] = {0, first};
      break;
    case soGreater:
      ranges[0] = {after, n};
      break;
    case soLessOrEqual:
      ranges[0] = {0, after};
      break;
    case soGreaterOrEqual:
      ranges[0] = {first, n};
      break;
    default:
      throw Exception(
          "TOrvelDataSet.IsRecordMatches - Unsupported search operation in "
          "TOrvelDataSet.IsRecordMatches");
  }
  int32_t matched = 0;
  for (const Range& range : ranges) {
    for (int32_t p = range.begin; p < range.end; ++p) {
      // kCount adds the whole stretch at once; an empty stretch adds nothing, since the loop does
      // not start.
      if (mode == TMatchMode::kCount) {
        matched += range.end - range.begin;
        break;
      }
      ++matched;
      if (records != nullptr) records->push_back(array[p]);
      // The first match in index order.
      if (mode == TMatchMode::kFirst) return matched;
    }
  }
  return matched;
}

int32_t TOrvelRecordSearch::FitIndex(const TSearchOperation& item, uint8_t options) const {
  // A string prefix bounds a contiguous stretch of the index only when the order is byte-wise
  // by rank; the locale's full-string orders (wide strings, and 8-bit text without fast
  // collation) can place "abz" after strings that do not start with "ab".
  const TFieldType type = table_.GetFieldType(item.FieldNo);
  if (item.Partial &&
      (type == ftWideString || (type == ftString && !CurrentCollation().fastCollation)))
    return -1;
  // An empty list wants no descending field, so only indexes whose non-identifier fields all
  // ascend fit.
  static const std::vector<std::string> no_descending;
  // A set case option asks for a case-insensitive index.
  return FindIndexForFieldNumbers(std::span(&item.FieldNo, 1), &no_descending,
                                  (options & kSearchCaseInsensitive) == 0);
}

int32_t TOrvelRecordSearch::FindIndexForFields(std::string_view fields,
                                               std::string_view descending_fields,
                                               bool case_sensitive) const {
  std::vector<int32_t> numbers;
  for (const std::string& name : SplitFieldList(fields)) {
    const int32_t field_no = table_.InternalGetFieldNo(name, false);
    // An unknown name means that no index fits.
    if (field_no == kFieldNotFound) return -1;
    numbers.push_back(field_no);
  }
  // "*" accepts any directions; an empty list wants every field ascending.
  if (Trim(descending_fields) == "*")
    return FindIndexForFieldNumbers(numbers, nullptr, case_sensitive);
  std::vector<std::string> descending;
  if (!Trim(descending_fields).empty()) descending = SplitFieldList(descending_fields);
  return FindIndexForFieldNumbers(numbers, &descending, case_sensitive);
}

int32_t TOrvelRecordSearch::FindIndexForFieldNumbers(std::span<const int32_t> field_numbers,
                                                     const std::vector<std::string>* descending,
                                                     bool case_sensitive) const {
  if (field_numbers.empty()) return -1;
  // Case only matters for a request of text fields alone; one that mixes in other fields takes
  // the index's order of its text fields as it is.
  const bool all_text = std::all_of(field_numbers.begin(), field_numbers.end(), [&](int32_t f) {
    return IsStringType(table_.GetFieldType(f));
  });
  auto fits = [&](const IndexHeaderType& index) {
    // An index with more fields fits when the wanted fields are its leading ones, in the same
    // order.
    if (index.FieldCount() < static_cast<int32_t>(field_numbers.size())) return false;
    for (size_t j = 0; j < field_numbers.size(); ++j) {
      const auto jj = static_cast<int32_t>(j);
      if (index.FieldNumbers[j] != field_numbers[j]) return false;
      // A field counts as case-insensitive by its own bit or by CaseInsensitiveAll, and it must be
      // so exactly when case_sensitive is false.
      if (all_text && (index.CaseInsensitive(jj) || index.CaseInsensitiveAll) == case_sensitive)
        return false;
    }
    if (descending == nullptr) return true;
    // The index's descending fields in its order must be the wanted ones. The identifier sorts
    // ascending whatever the bits say.
    size_t matched = 0;
    for (int32_t j = 0; j < index.FieldCount(); ++j) {
      const int32_t field_no = index.FieldNumbers[static_cast<size_t>(j)];
      if (field_no == kIdentifierFieldNo || (index.Ascending(j) && !index.DescendingAll)) continue;
      // Every descending field of the index counts, not only the requested leading ones; names
      // compare without regard to case.
      if (matched == descending->size() ||
          !SameText(table_.Fields()[static_cast<size_t>(field_no)].Name, (*descending)[matched]))
        return false;
      ++matched;
    }
    return matched == descending->size();
  };
  // The first fitting index in list order wins.
  for (int32_t i = 0; i < indexes_.Count(); ++i)
    if (fits(indexes_.Header(i))) return i;
  return -1;
}

int32_t TOrvelRecordSearch::PrepareAndLocate(std::string_view fields, const Variant& values,
                                             uint8_t options, TSearchOperator op,
                                             const TLocateScope& scope) {
  const std::vector<std::string> names = SplitFieldList(fields);
  TSearchOperations items(names.size());
  std::vector<std::string> texts;
  for (size_t i = 0; i < names.size(); ++i) {
    TSearchOperation& item = items[i];
    item.FieldName = names[i];
    item.FieldNo = table_.InternalGetFieldNo(names[i], true);
    item.Operator = op;
    item.Partial = (options & kSearchNoPartial) == 0;
    // A single non-array value serves every field.
    const Variant value = values.IsArray() ? values.ArrayItem(static_cast<int>(i)) : values;
    std::optional<std::string> text = VariantSearchText(value);
    // A Null value anywhere finds nothing before any buffer is built.
    if (!text) return -1;
    texts.push_back(std::move(*text));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    TSearchOperation& item = items[i];
    // May turn the operator into soEqual or soNotEqual when the text is empty.
    PrepareValueBuffer(item.FieldNo, item.Operator, item.ValueBuffer, texts[i]);
    // Wide text straight from the variant, so characters code page 1251 lacks survive.
    const Variant value = values.IsArray() ? values.ArrayItem(static_cast<int>(i)) : values;
    // The wide text overwrites what the code page 1251 conversion stored; empty text keeps its
    // null flags.
    if (value.VarType() == varOleStr && !texts[i].empty() &&
        table_.GetFieldType(item.FieldNo) == ftWideString) {
      const size_t at = static_cast<size_t>(item.FieldNo);
      StoreWideText(item.ValueBuffer.data() + table_.Geometry().FieldOffsets[at],
                    table_.Fields()[at].Size, value.AsWideString());
    }
  }
  return LocateRecord(items, options, scope);
}

int32_t TOrvelRecordSearch::LocateRecord(const TSearchOperations& items, uint8_t options,
                                         const TLocateScope& scope) {
  // An empty visible list or an empty condition list finds nothing.
  if (scope.Visible.empty() || items.empty()) return -1;
  for (const TSearchOperation& item : items) CheckItem(item, "LocateRecord");
  const int32_t count = records_.RecordCount();

  // One condition without a fitting index: the first match in visible order.
  if (items.size() == 1 && FitIndex(items[0], options) < 0) {
    Matcher matcher(*this, items[0], options);
    for (int32_t r : scope.Visible)
      if (matcher.Matches(Record(r, "LocateRecord"))) return r;
    return -1;
  }

  // Lead with the most selective item, stopping at the first that keeps 5 percent or less.
  size_t lead = 0;
  if (items.size() > 1) {
    int32_t fewest = std::numeric_limits<int32_t>::max();
    for (size_t i = 0; i < items.size(); ++i) {
      const int32_t matched =
          GetMatchedRecordsArray(items[i], options, nullptr, TMatchMode::kCount);
      // E.g. with 1000 records, an item with 50 matches or fewer leads at once; below 20 records,
      // only an item with none does.
      if (matched <= count / 20) {
        lead = i;
        break;
      }
      if (matched < fewest) {
        fewest = matched;
        lead = i;
      }
    }
  }
  std::vector<int32_t> candidates;
  // Candidates come in index order when the lead item uses an index, and in record order
  // otherwise.
  GetMatchedRecordsArray(items[lead], options, &candidates, TMatchMode::kAll);
  std::vector<Matcher> others;
  others.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (i != lead) others.emplace_back(*this, items[i], options);
  std::vector<int32_t> survivors;
  for (int32_t r : candidates) {
    const uint8_t* record = Record(r, "LocateRecord");
    const bool all = std::all_of(others.begin(), others.end(),
                                 [record](Matcher& m) { return m.Matches(record); });
    // IsVisible, when set, drops records that fail the scope's condition.
    if (all && (!scope.IsVisible || scope.IsVisible(r))) survivors.push_back(r);
  }
  if (survivors.empty()) return -1;

  if (survivors.size() > kFewSurvivors) {
    // A flag per record replaces a search of the survivors for each visible record.
    std::vector<uint8_t> survived(static_cast<size_t>(count), 0);
    for (int32_t r : survivors) survived[static_cast<size_t>(r)] = 1;
    // Numbers in the list that lie outside the table are skipped.
    for (int32_t r : scope.Visible)
      if (r >= 0 && r < count && survived[static_cast<size_t>(r)]) return r;
    return -1;
  }
  // The list holds distinct records, so at full length it holds every one, and a condition's
  // test has already dropped unlisted ones; only otherwise must the list be searched.
  const bool all_listed =
      static_cast<bool>(scope.IsVisible) || scope.Visible.size() == static_cast<size_t>(count);
  // A CurrentIndex below 0 or past the list means there is no index order.
  const bool index_order = scope.CurrentIndex >= 0 && scope.CurrentIndex < indexes_.Count();
  // One survivor needs no ordering; otherwise the current index picks the first.
  if (all_listed && (survivors.size() == 1 || index_order))
    return FirstInIndexOrder(survivors, scope);
  // The survivors met in the list, in its order.
  std::vector<int32_t> listed;
  for (int32_t r : scope.Visible) {
    // At most 9 survivors, so a linear search is cheap.
    if (std::find(survivors.begin(), survivors.end(), r) == survivors.end()) continue;
    // Without an index order, the first survivor met in the list is the answer.
    if (!index_order) return r;
    listed.push_back(r);
    // Every survivor is found, so the rest of the list cannot add one.
    if (listed.size() == survivors.size()) break;
  }
  return listed.empty() ? -1 : FirstInIndexOrder(listed, scope);
}

int32_t TOrvelRecordSearch::FirstInIndexOrder(const std::vector<int32_t>& records,
                                              const TLocateScope& scope) {
  // One record needs no comparer, so CurrentIndex may then be out of range.
  if (records.size() == 1) return records[0];
  const TIndexKeyComparer& order = indexes_.Comparer(scope.CurrentIndex);
  TPageLock lock(records_);
  int32_t best = records[0];
  // Pinned so that best_record stays valid while other records are fetched, which may load pages.
  lock.Hold(best);
  const uint8_t* best_record = Record(best, "LocateRecord");
  for (size_t i = 1; i < records.size(); ++i) {
    // Ties keep the earlier record in the given list.
    if (order.Compare(Record(records[i], "LocateRecord"), best_record) >= 0) continue;
    best = records[i];
    lock.Hold(best);
    best_record = Record(best, "LocateRecord");
  }
  return best;
}

}  // namespace orv
