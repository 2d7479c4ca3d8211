/*
 * Builds and keeps the visible list: the physical record numbers the cursor walks, in the current
 * index's order or in physical order. A full rebuild either lists no records (an append-only
 * cursor), lists every record, or marks records in a bit array. The bit array passes through the
 * master link and filter text, then the key range, the expression filter and the distinct fields,
 * and finally the limits. The table's change counter tells when the list is stale. A single posted
 * record is placed by PlaceAfterChange through key comparisons with a float tolerance, without a
 * rebuild. Positions are looked up through identifiers, which stay fixed when physical numbers
 * move.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/components/orvel_dataset_internal.h"
#include "engine/files/little_endian.h"
#include "engine/sql/orv_value.h"
#include "engine/storage/index_key.h"
#include "engine/storage/index_list.h"
#include "engine/storage/search_parser.h"
#include "engine/storage/search_records.h"
#include "platform/value_text.h"

namespace orv {

using namespace dataset_internal;

namespace {

// Types whose master values are written in quotes in the condition text, which includes date and
// time values.
bool IsQuotedType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftDate ||
         type == ftTime || type == ftDateTime;
}

// Doubles each single quote: O'Brien becomes 'O''Brien'.
std::string QuoteText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Used to refuse master links that would pair a text field with a non-text field.
bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo ||
         type == ftFmtMemo;
}

// The master condition compares whole values: "bob" must not find "bobby".
constexpr uint8_t kMasterOptions = foNoPartialCompare;

// The first count fields of an index, compared as the index compares them.
IndexHeaderType PrefixHeader(const IndexHeaderType& header, int32_t count) {
  // Example: for a three-field index and a range key set on two fields, only the first two fields
  // are compared. Counts outside the field count are clamped.
  IndexHeaderType prefix = header;
  count = std::clamp(count, 0, header.FieldCount());
  prefix.FieldNumbers.resize(static_cast<size_t>(count));
  return prefix;
}

// Compares records with one record image (the target) by an index's key, as a record is placed
// in the visible list: float and currency keys that differ by less than 1e-8 count as equal.
class TPlacementComparer {
 public:
  TPlacementComparer(const IndexHeaderType& header, const TOrvelTableFiles& table,
                     const uint8_t* target)
      : comparer_(header, table.Fields(), table.Geometry()),
        target_(target, target + table.Geometry().RecordSize),
        scratch_(target_) {
    // Only 8-byte float and currency key fields with a real field number take part in the
    // tolerance.
    for (const TIndexKeyComparer::TKeyField& field : comparer_.KeyFields())
      if (field.field_no >= 0 && (field.type == ftFloat || field.type == ftCurrency) &&
          field.size == sizeof(double))
        floats_.push_back(field);
  }

  // < 0 when record sorts before the target, 0 for equal keys.
  int Compare(const uint8_t* record) {
    if (floats_.empty()) return comparer_.Compare(record, target_.data());
    // Where a float key lies within the tolerance the scratch copy takes the record's value.
    for (const TIndexKeyComparer::TKeyField& field : floats_) {
      const auto offset = static_cast<size_t>(field.offset);
      // The scratch copy may still hold a value taken from the previous record, so each float
      // field is first reset to the target's value.
      std::memcpy(scratch_.data() + offset, target_.data() + offset, sizeof(double));
      // A null on either side keeps the target's value, and the comparer then orders the null as
      // usual.
      if (comparer_.IsNull(record, field) || comparer_.IsNull(target_.data(), field)) continue;
      double mine, theirs;
      std::memcpy(&mine, target_.data() + offset, sizeof mine);
      std::memcpy(&theirs, record + offset, sizeof theirs);
      // Example: target 1.0 against record 1.000000001 differ by 1e-9, so that field compares
      // equal.
      if (std::fabs(mine - theirs) < 1e-8)
        std::memcpy(scratch_.data() + offset, record + offset, sizeof(double));
    }
    return comparer_.Compare(record, scratch_.data());
  }

 private:
  // Compares whole keys in the index's own field order and directions.
  TIndexKeyComparer comparer_;
  // An owned copy of the target, so it stays valid when the page cache drops the record it was
  // read from.
  std::vector<uint8_t> target_;
  std::vector<uint8_t> scratch_;
  std::vector<TIndexKeyComparer::TKeyField> floats_;
};

}  // namespace

// A closed cursor is never stale. Otherwise the list is stale until first built, and whenever the
// table's change counter has moved since the last build.
bool TOrvelDataset::IsStale() const {
  if (!cursor_open_ || dm_ == nullptr) return false;
  return !list_built_ || dm_->Table().Header().ChangeCounter != seen_change_counter_;
}

void TOrvelDataset::RebuildIfStale() {
  if (IsStale()) RebuildVisibleList();
}

// Never drops below zero. A requested rebuild happens only when the last hold is released; earlier
// releases defer it.
void TOrvelDataset::ReleaseRebuild(bool rebuild) {
  if (hold_count_ > 0) --hold_count_;
  if (hold_count_ == 0 && rebuild) RebuildVisibleList();
}

// The settings are read before the master link and the filter text, which take more to ask.
bool TOrvelDataset::ConditionInForce() {
  // A negative max_count_ or first_ordinal_ means no limit.
  return max_count_ >= 0 || first_ordinal_ >= 0 || range_active_ ||
         static_cast<bool>(expression_filter_) || !distinct_fields_.empty() ||
         (Filtered() && !Trim(Filter()).empty()) || MasterConditionUsable();
}

// Also true when nothing is in force. RebuildVisibleList pairs it with max_count_ == 0.
bool TOrvelDataset::OnlyLimitsInForce() {
  return !range_active_ && !expression_filter_ && distinct_fields_.empty() &&
         !(Filtered() && !Trim(Filter()).empty()) && !MasterConditionUsable();
}

bool TOrvelDataset::MasterConditionUsable() {
  TDataSet* master = MasterDataSet();
  if (master == nullptr || !master->Active() || dm_ == nullptr) return false;
  const std::vector<TField*> fields = MasterFields();
  // Master fields are matched by position to the current index's leading fields, so there can be
  // no more of them than the index has.
  if (fields.empty() || static_cast<int32_t>(fields.size()) > IndexFieldCount()) return false;
  const IndexHeaderType& header = dm_->Indexes().Header(current_index_);
  for (size_t i = 0; i < fields.size(); ++i) {
    const int32_t field_no = header.FieldNumbers[i];
    // The identifier field has no entry in the table's field list and is treated as ftAutoInc.
    const TFieldType type = field_no == kIdentifierFieldNo
                                ? ftAutoInc
                                : dm_->Table().Fields()[static_cast<size_t>(field_no)].Type;
    const TFieldType master_type = fields[i]->DataType();
    // Different types are accepted only when CommonType gives them a common type.
    if (master_type != type && CommonType(master_type, type) == 0) return false;
    // Text and other values meet only through a conversion that a master value may fail.
    if (IsTextType(master_type) != IsTextType(type)) return false;
  }
  return true;
}

// Example: master Name "Bob" and Id 7 on index fields Name and Id give "([Name] = 'Bob') and ([Id]
// = 7)".
std::string TOrvelDataset::BuildMasterCondition() {
  const std::vector<TField*> fields = MasterFields();
  const IndexHeaderType& header = dm_->Indexes().Header(current_index_);
  const TOrvelTableFiles& table = dm_->Table();
  std::string condition;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int32_t field_no = header.FieldNumbers[i];
    const std::string& name = field_no == kIdentifierFieldNo
                                  ? table.Header().IdFieldName
                                  : table.Fields()[static_cast<size_t>(field_no)].Name;
    TField* master = fields[i];
    // An empty string is treated like a null master value and matches only null detail fields.
    const std::string text = master->IsNull() ? std::string() : master->AsString();
    if (text.empty()) {
      condition += i == 0 ? "([" + name + "] IS NULL )" : " and ([" + name + "] IS NULL)";
      continue;
    }
    condition += i == 0 ? "([" : " and ([";
    condition += name + "] = ";
    condition += IsQuotedType(master->DataType()) ? QuoteText(text) : text;
    condition += ")";
  }
  return condition;
}

// An inactive dataset gets its list built on open instead.
void TOrvelDataset::ApplyMasterCondition() {
  if (!Active()) return;
  RebuildVisibleList();
}

void TOrvelDataset::EnsureFilterParsed() {
  if (filter_parsed_ && parsed_filter_ == Filter() && parsed_filter_options_ == FilterOptions())
    return;
  // Cleared first, so that a throwing SetExpression leaves the cache invalid and the next call
  // parses again.
  filter_parsed_ = false;
  filter_parser_->SetExpression(Filter(), FilterOptions());
  parsed_filter_ = Filter();
  parsed_filter_options_ = FilterOptions();
  filter_parsed_ = true;
}

// On return, bits has a bit for each physical record. The master bits, ANDed with the filter bits,
// or all records when neither applies.
void TOrvelDataset::BuildConditionBits(TBitsArray& bits) {
  const int32_t count = dm_->RecordCount();
  bool have = false;
  master_condition_.clear();
  if (MasterConditionUsable()) {
    master_condition_ = BuildMasterCondition();
    master_parser_->SetExpression(master_condition_, kMasterOptions);
    bits = master_parser_->Parse();
    have = true;
  }
  if (Filtered() && !Trim(Filter()).empty()) {
    EnsureFilterParsed();
    const TBitsArray& filter_bits = filter_parser_->Parse();
    // Both the master link and the filter apply: a record must pass both.
    if (have)
      bits.And(filter_bits);
    else
      bits = filter_bits;
    have = true;
  }
  if (!have) {
    bits.SetCount(count);
    bits.Fill(1);
  }
}

// Only clears bits, for records whose current-index key lies outside the set range start and end.
// An unset end leaves that side open.
void TOrvelDataset::ApplyRangeBits(TBitsArray& bits) {
  if (!range_active_ || IndexFieldCount() == 0) return;
  TOrvelIndexList& indexes = dm_->Indexes();
  // The binary searches below need the index order to be built and sorted.
  if (!indexes.IsValid(current_index_)) indexes.BuildIndex(current_index_, false);
  const TmvIntArray& order = indexes.Array(current_index_);
  const IndexHeaderType& header = indexes.Header(current_index_);
  const auto& table = dm_->Table();
  int32_t low = 0;
  int32_t high = order.Count();
  if (KeyModified(kiRangeStart)) {
    TIndexKeyComparer comparer(PrefixHeader(header, KeyFieldCount(kiRangeStart)), table.Fields(),
                               table.Geometry());
    const uint8_t* key = KeyBuffer(kiRangeStart);
    // low is the first position whose key is not below the start key, so the start is inclusive.
    low = static_cast<int32_t>(
        std::partition_point(
            order.begin(), order.end(),
            [&](int32_t record) { return comparer.Compare(dm_->GetRecordPtr(record), key) < 0; }) -
        order.begin());
  }
  if (KeyModified(kiRangeEnd)) {
    TIndexKeyComparer comparer(PrefixHeader(header, KeyFieldCount(kiRangeEnd)), table.Fields(),
                               table.Geometry());
    const uint8_t* key = KeyBuffer(kiRangeEnd);
    // high is the first position whose key is above the end key, so the end is inclusive too.
    // Example: keys [1,3,3,5,7], start 3 and end 5 give low=1 and high=4, keeping 3, 3 and 5.
    high = static_cast<int32_t>(
        std::partition_point(
            order.begin(), order.end(),
            [&](int32_t record) { return comparer.Compare(dm_->GetRecordPtr(record), key) <= 0; }) -
        order.begin());
  }
  for (int32_t p = 0; p < order.Count(); ++p)
    if (p < low || p >= high) bits.Set(order[p], 0);
}

// The same inclusive bounds as ApplyRangeBits, tested on one record image.
bool TOrvelDataset::InRange(const uint8_t* image) {
  if (!range_active_ || IndexFieldCount() == 0) return true;
  const IndexHeaderType& header = dm_->Indexes().Header(current_index_);
  const auto& table = dm_->Table();
  if (KeyModified(kiRangeStart)) {
    TIndexKeyComparer comparer(PrefixHeader(header, KeyFieldCount(kiRangeStart)), table.Fields(),
                               table.Geometry());
    if (comparer.Compare(image, KeyBuffer(kiRangeStart)) < 0) return false;
  }
  if (KeyModified(kiRangeEnd)) {
    TIndexKeyComparer comparer(PrefixHeader(header, KeyFieldCount(kiRangeEnd)), table.Fields(),
                               table.Geometry());
    if (comparer.Compare(image, KeyBuffer(kiRangeEnd)) > 0) return false;
  }
  return true;
}

bool TOrvelDataset::ExpressionAccepts(const uint8_t* image) {
  if (!expression_filter_) return true;
  // A record test takes precedence over evaluating the expression.
  if (record_test_) return record_test_(image);
  // A filter that tests records while another is being tested gets a copy of its own.
  std::vector<uint8_t> nested;
  // testing_image_ is not null while a test is running. A nested test then works on a local copy,
  // so the outer test's copy is not overwritten.
  std::vector<uint8_t>& copy = testing_image_ == nullptr ? testing_copy_ : nested;
  copy.assign(image, image + RecordImageSize());
  // The previous image pointer is restored on both the normal path and the exception path, so an
  // outer test continues on its own record.
  const uint8_t* saved = testing_image_;
  testing_image_ = copy.data();
  TOrvValue result;
  try {
    expression_filter_(result);
  } catch (...) {
    testing_image_ = saved;
    throw;
  }
  testing_image_ = saved;
  // A null result rejects the record. Any non-boolean result raises error 1071.
  if (result.IsNull()) return false;
  if (result.DataType() != ftBoolean)
    throw EOrvException::Fmt(1071, Name(), static_cast<int>(result.DataType()));
  return result.AsBoolean();
}

void TOrvelDataset::ApplyExpressionBits(TBitsArray& bits) {
  if (!expression_filter_) return;
  // Held for the whole pass, so that fetching a record does not take it each time.
  TOrvelDataManager::TLockScope lock(*dm_);
  if (record_test_) {
    // A test of the record bytes alone reads no other record, so the images of a page stay
    // where they are while it runs: they are taken a page at a time.
    const auto size = static_cast<size_t>(RecordImageSize());
    for (int32_t r = 0; r < bits.Count();) {
      if (!bits.IsSet(r)) {
        ++r;
        continue;
      }
      int32_t count = 0;
      // GetRecordRun gives a pointer to count consecutive images starting at r. The inner loop
      // walks them and advances r, stopping at the bit array's end.
      const uint8_t* image = dm_->GetRecordRun(r, count);
      for (const int32_t end = std::min(bits.Count(), r + count); r < end; ++r, image += size)
        if (bits.IsSet(r) && !record_test_(image)) bits.Set(r, 0);
    }
  } else {
    // The general expression may read other records, so each image is fetched on its own.
    for (int32_t r = 0; r < bits.Count(); ++r)
      if (bits.IsSet(r) && !ExpressionAccepts(dm_->GetRecordPtr(r))) bits.Set(r, 0);
  }
}

// Returns the first index on exactly the distinct fields, in the same order, with every field
// ascending and case-sensitive; otherwise -1.
int32_t TOrvelDataset::FindDistinctIndex() {
  const std::vector<std::string> wanted = SplitFieldList(distinct_fields_);
  const TOrvelTableFiles& table = dm_->Table();
  std::vector<int32_t> numbers;
  for (const std::string& name : wanted) numbers.push_back(table.InternalGetFieldNo(name, true));
  TOrvelIndexList& indexes = dm_->Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    if (header.FieldNumbers != numbers || header.CaseInsensitiveAll || header.DescendingAll)
      continue;
    bool plain = true;
    for (int32_t j = 0; j < header.FieldCount(); ++j)
      plain = plain && header.Ascending(j) && !header.CaseInsensitive(j);
    if (plain) return i;
  }
  return -1;
}

void TOrvelDataset::ApplyDistinctBits(TBitsArray& bits) {
  if (distinct_fields_.empty()) return;
  // The cached index number is reused while it is still within the index list.
  if (distinct_index_ < 0 || distinct_index_ >= dm_->Indexes().Count()) {
    distinct_index_ = FindDistinctIndex();
    if (distinct_index_ < 0) {
      // No suitable index exists, so a temporary one is added on the distinct fields and the
      // search repeats. If none is found even then, error 32 is raised.
      dm_->Indexes().AddTemporaryIndex(distinct_fields_, "", "");
      distinct_index_ = FindDistinctIndex();
    }
    if (distinct_index_ < 0) throw EOrvException::Fmt(32, Name(), table_name_, distinct_fields_);
  }
  TOrvelIndexList& indexes = dm_->Indexes();
  if (!indexes.IsValid(distinct_index_)) indexes.BuildIndex(distinct_index_, false);
  const auto& table = dm_->Table();
  TIndexKeyComparer comparer(indexes.Header(distinct_index_), table.Fields(), table.Geometry());
  std::vector<uint8_t> last;
  bool have_last = false;
  // In index order equal keys are adjacent, so comparing with the last kept record is enough. The
  // first record of each key in index order stays set.
  for (int32_t record : indexes.Array(distinct_index_)) {
    if (!bits.IsSet(record)) continue;
    const uint8_t* image = dm_->GetRecordPtr(record);
    // Only records whose bits are still set are compared, so a record removed by an earlier stage
    // cannot hide a later one.
    if (have_last && comparer.Compare(image, last.data()) == 0) {
      bits.Set(record, 0);
      continue;
    }
    // A copy, because the page cache may drop the kept record's image while later records are
    // fetched.
    last.assign(image, image + RecordImageSize());
    have_last = true;
  }
}

void TOrvelDataset::RebuildVisibleList() {
  // Held rebuilds and closed cursors are skipped. ReleaseRebuild runs the held one later.
  if (hold_count_ > 0 || !cursor_open_ || dm_ == nullptr) return;
  // The current record is remembered by identifier, because its physical number or place may
  // change with the rebuild.
  const int32_t remembered = position_ >= 0 && position_ < visible_.Count() ? position_id_ : -1;
  visible_.Clear();
  position_ = -1;
  // Example: max_count_ 0 with only limits set gives an empty list, but the index stays recorded
  // for later placement.
  if (max_count_ == 0 && OnlyLimitsInForce()) {
    // A cursor that only appends lists none of the records it finds.
    visible_index_ =
        current_index_ >= 0 && current_index_ < dm_->Indexes().Count() ? current_index_ : -1;
  } else if (!ConditionInForce()) {
    ListEveryRecord();
  } else {
    ListPassingRecords();
  }
  // An empty list, as an appending cursor has, cannot hold the record: no need to look it up.
  if (remembered >= 0 && visible_.Count() > 0)
    position_ = VisiblePositionOf(PhysicalOfIdentifier(remembered));
  // If the remembered record is no longer listed, the position becomes -1 and the identifier is
  // dropped too.
  position_id_ = position_ >= 0 ? remembered : -1;
  seen_change_counter_ = dm_->Table().Header().ChangeCounter;
  list_built_ = true;
  // Tells FindRecord that its found list must be refilled by identifier.
  found_stale_ = true;
}

void TOrvelDataset::ListEveryRecord() {
  TOrvelIndexList& indexes = dm_->Indexes();
  std::vector<int32_t> records;
  // Room for the records a program appends next, so the first post does not copy the list.
  constexpr size_t kSpare = 1024;
  // Index order when the current index exists; otherwise physical numbers 0 to RecordCount-1.
  if (current_index_ >= 0 && current_index_ < indexes.Count()) {
    if (!indexes.IsValid(current_index_)) indexes.BuildIndex(current_index_, false);
    const std::span<const int32_t> order = indexes.Array(current_index_).Items();
    records.reserve(order.size() + kSpare);
    records.assign(order.begin(), order.end());
    visible_index_ = current_index_;
  } else {
    records.reserve(static_cast<size_t>(dm_->RecordCount()) + kSpare);
    records.resize(static_cast<size_t>(dm_->RecordCount()));
    std::iota(records.begin(), records.end(), 0);
    visible_index_ = -1;
  }
  visible_.Assign(std::move(records));
}

void TOrvelDataset::ListPassingRecords() {
  TBitsArray bits;
  BuildConditionBits(bits);
  ApplyRangeBits(bits);
  ApplyExpressionBits(bits);
  ApplyDistinctBits(bits);
  TOrvelIndexList& indexes = dm_->Indexes();
  // Returns false once max_count_ records are listed, which stops the walk. Ordinals count passing
  // records from 1, and those below first_ordinal_ are skipped.
  auto take = [&](int32_t record, int32_t& ordinal) {
    if (max_count_ >= 0 && visible_.Count() >= max_count_) return false;
    if (!bits.IsSet(record)) return true;
    ++ordinal;
    if (first_ordinal_ < 0 || ordinal >= first_ordinal_) visible_.Append(record);
    return true;
  };
  // Example: first_ordinal_ 3 and max_count_ 2 skip the first two passing records, list the third
  // and fourth, then stop.
  int32_t ordinal = 0;
  visible_index_ = -1;
  if (current_index_ >= 0 && current_index_ < indexes.Count()) {
    if (!indexes.IsValid(current_index_)) indexes.BuildIndex(current_index_, false);
    for (int32_t record : indexes.Array(current_index_))
      if (!take(record, ordinal)) break;
    visible_index_ = current_index_;
  } else {
    // Without an index, records are listed in physical order, taken from the bit array's length.
    for (int32_t record = 0; record < bits.Count(); ++record)
      if (!take(record, ordinal)) break;
  }
}

// The temporary dsFilter state and the previous filter buffer are restored in the same order on
// normal return and on exception, so these calls can nest.
void TOrvelDataset::WithFilterBuffer(TRecordBuffer buffer, const std::function<void()>& work) {
  TRecordBuffer saved = filter_buffer_;
  filter_buffer_ = buffer;
  const TDataSetState state = SetTempState(dsFilter);
  try {
    work();
  } catch (...) {
    RestoreState(state);
    filter_buffer_ = saved;
    throw;
  }
  RestoreState(state);
  filter_buffer_ = saved;
}

bool TOrvelDataset::PassesFilterEvent(TRecordBuffer buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  bool accept = true;
  // accept starts true, so a handler that does not change it keeps the record.
  WithFilterBuffer(buffer, [&] { OnFilterRecord()(this, accept); });
  return accept;
}

// Applies the master link, range, filter text and expression tests to one image, plus the filter
// event on request. Distinct fields and limits are not checked here.
bool TOrvelDataset::IsRecordVisible(const uint8_t* image, bool use_filter_event) {
  if (MasterConditionUsable()) {
    const std::string condition = BuildMasterCondition();
    // The master parser is re-set only when the condition text or options differ, avoiding a
    // re-parse for each record under the same master values.
    if (condition != master_parser_->Expression() || master_parser_->Options() != kMasterOptions)
      master_parser_->SetExpression(condition, kMasterOptions);
    if (!master_parser_->MatchesRecord(image)) return false;
  }
  if (!InRange(image)) return false;
  if (Filtered() && !Trim(Filter()).empty()) {
    EnsureFilterParsed();
    if (!filter_parser_->MatchesRecord(image)) return false;
  }
  if (!ExpressionAccepts(image)) return false;
  if (use_filter_event && Filtered() && OnFilterRecord()) {
    // The handler reads fields through a full-size record buffer, so the image is copied into a
    // zero-filled buffer of GetRecordSize bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()), 0);
    std::memcpy(buffer.data(), image, static_cast<size_t>(RecordImageSize()));
    return PassesFilterEvent(buffer.data());
  }
  return true;
}

int32_t TOrvelDataset::VisiblePositionOf(int32_t record_no) const {
  if (record_no < 0 || dm_ == nullptr || record_no >= dm_->RecordCount()) return -1;
  // The list holds a record once at most; in physical order each stands at its own number.
  if (record_no < visible_.Count() && visible_[record_no] == record_no) return record_no;
  // Short lists are searched directly.
  if (visible_.Count() <= kShortVisibleList) return visible_.IndexOf(record_no);
  // -2 (no usable index order) and -1 both fall through to the linear search below.
  const int32_t at = KeyedVisiblePosition(record_no);
  if (at >= 0) return at;
  // The key search misses a record that is not in the list, or one a post placed among keys
  // within the float tolerance but out of their exact order; only then is the list walked.
  return visible_.IndexOf(record_no);
}

// Returns a record's position among the list's records with equal keys. Returns -1 when it is not
// among them, and -2 when no index order can be searched.
int32_t TOrvelDataset::KeyedVisiblePosition(int32_t record_no) const {
  if (visible_index_ < 0 || visible_index_ >= dm_->Indexes().Count()) return -2;
  const IndexHeaderType& header = dm_->Indexes().Header(visible_index_);
  if (header.FieldCount() == 0) return -2;
  // Record images are read one at a time: a small page cache may drop any earlier one.
  TPlacementComparer comparer(header, dm_->Table(), dm_->GetRecordPtr(record_no));
  // Finds the first listed record whose key is not below this record's key, with the float
  // tolerance applied.
  const auto first = std::partition_point(visible_.begin(), visible_.end(), [&](int32_t other) {
    return comparer.Compare(dm_->GetRecordPtr(other)) < 0;
  });
  for (auto it = first; it != visible_.end(); ++it) {
    if (*it == record_no) return static_cast<int32_t>(it - visible_.begin());
    // The walk stops at the first different key; the record can only lie among equal keys.
    if (comparer.Compare(dm_->GetRecordPtr(*it)) != 0) break;
  }
  return -1;
}

int32_t TOrvelDataset::VisiblePositionOfIdentifier(int32_t identifier) {
  if (dm_ == nullptr || visible_.Count() > kShortVisibleList)
    return VisiblePositionOf(PhysicalOfIdentifier(identifier));
  // Identifiers are unique: a short list is read faster than the identifier index is searched.
  for (int32_t p = 0; p < visible_.Count(); ++p)
    if (IdentifierOf(dm_->GetRecordPtr(visible_[p])) == identifier) return p;
  return -1;
}

int32_t TOrvelDataset::PhysicalOfIdentifier(int32_t identifier) {
  if (dm_ == nullptr) return -1;
  TOrvelIndexList& indexes = dm_->Indexes();
  const auto& table = dm_->Table();
  // Only an index with the identifier as its single field is used. If there is none, the loop
  // below reads every record.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    if (header.FieldCount() != 1 || header.FieldNumbers[0] != kIdentifierFieldNo) continue;
    if (!indexes.IsValid(i)) indexes.BuildIndex(i, false);
    // Every post looks its record up again; the key image is not allocated each time.
    thread_local std::vector<uint8_t> key;
    // The key image is zero apart from the identifier, which is the only field this index
    // compares.
    key.assign(static_cast<size_t>(RecordImageSize()), 0);
    StoreI32(key.data() + table.Geometry().IdentifierOffset(), identifier);
    const TmvIntArray& order = indexes.Array(i);
    const int32_t position = indexes.FindInsertPosition(i, key.data(), order.Count());
    // Checks the insert position and its two neighbours, because the insert position of an
    // existing key may fall just before or after it.
    for (int32_t p = std::max(position - 1, 0); p <= position + 1 && p < order.Count(); ++p)
      if (IdentifierOf(dm_->GetRecordPtr(order[p])) == identifier) return order[p];
    return -1;
  }
  for (int32_t record = 0; record < dm_->RecordCount(); ++record)
    if (IdentifierOf(dm_->GetRecordPtr(record)) == identifier) return record;
  return -1;
}

// Returns the first visible position whose record sorts after the image, with ties broken by
// unsigned identifier. An empty list or an index without fields appends at the end.
int32_t TOrvelDataset::SortedVisiblePosition(const uint8_t* image) {
  if (visible_.Count() == 0 || IndexFieldCount() == 0) return visible_.Count();
  TPlacementComparer comparer(dm_->Indexes().Header(current_index_), dm_->Table(), image);
  // Identifiers are compared as unsigned values, so the tie order matches the one StaysInOrder
  // uses.
  const auto id = static_cast<uint32_t>(IdentifierOf(image));
  auto before = [&](int32_t record) {
    const uint8_t* other = dm_->GetRecordPtr(record);
    const int c = comparer.Compare(other);
    if (c != 0) return c < 0;
    return static_cast<uint32_t>(IdentifierOf(other)) < id;
  };
  return static_cast<int32_t>(std::partition_point(visible_.begin(), visible_.end(), before) -
                              visible_.begin());
}

// True when the record at position still sorts strictly after its left neighbour and strictly
// before its right one, by key then by identifier.
bool TOrvelDataset::StaysInOrder(const uint8_t* image, int32_t position) {
  if (IndexFieldCount() == 0) return true;
  TPlacementComparer comparer(dm_->Indexes().Header(current_index_), dm_->Table(), image);
  const auto id = static_cast<uint32_t>(IdentifierOf(image));
  // -1, 0 or 1: where the record at visible position p lies against image.
  auto order = [&](int32_t p) {
    const uint8_t* other = dm_->GetRecordPtr(visible_[p]);
    const int c = comparer.Compare(other);
    if (c != 0) return c;
    const auto other_id = static_cast<uint32_t>(IdentifierOf(other));
    return other_id < id ? -1 : other_id > id ? 1 : 0;
  };
  // A missing neighbour at either end counts as in order.
  return (position == 0 || order(position - 1) < 0) &&
         (position + 1 >= visible_.Count() || order(position + 1) > 0);
}

void TOrvelDataset::PlaceAfterChange(const uint8_t* image, int32_t record_no,
                                     int32_t index_position, int32_t old_position, bool inserted) {
  // A new record has no old place to move from.
  if (inserted) old_position = -1;
  // Without a condition every record is listed, so the record only needs its place. The index may
  // provide it, or it is found by search.
  if (!ConditionInForce()) {
    if (inserted) {
      // An index that was not kept in step answers no position; search for it instead.
      const int32_t at = index_position < 0 ? SortedVisiblePosition(image)
                                            : std::min(index_position, visible_.Count());
      visible_.Insert(at, record_no);
      position_ = at;
    } else if (old_position >= 0) {
      // The record leaves its old slot first, so target positions after it shift down by one.
      // Example: old 2 with index position 5 moves to 4.
      int32_t to = index_position > old_position ? index_position - 1 : index_position;
      if (index_position < 0) {
        visible_.Delete(old_position);
        to = SortedVisiblePosition(image);
        visible_.Insert(to, record_no);
      } else {
        // Clamped, because an index position may point one past the list's last slot.
        to = std::clamp(to, 0, visible_.Count() - 1);
        visible_.Move(old_position, to);
      }
      position_ = to;
    }
  } else if (IsRecordVisible(image, false)) {
    // A record still in order between its neighbours keeps its place: taking it out and back
    // in would move the whole list for every edited record.
    if (old_position >= 0 && StaysInOrder(image, old_position)) {
      // The record keeps its place, and the list is left unchanged.
      position_ = old_position;
    } else {
      // A record not yet listed, or one out of order, is inserted at its sorted place.
      if (old_position >= 0) visible_.Delete(old_position);
      const int32_t at = SortedVisiblePosition(image);
      visible_.Insert(at, record_no);
      position_ = at;
    }
  } else if (old_position >= 0) {
    // A record that no longer passes leaves the list. The cursor stays at its old slot, or moves
    // to the new last one.
    visible_.Delete(old_position);
    position_ = std::min(old_position, visible_.Count() - 1);
  }
  // position_id_ follows whatever record now sits at position_, which may be a neighbour when the
  // edited record was removed.
  if (position_ < 0 || position_ >= visible_.Count())
    position_id_ = -1;
  else if (visible_[position_] == record_no)
    position_id_ = IdentifierOf(image);
  else
    position_id_ = IdentifierOf(dm_->GetRecordPtr(visible_[position_]));
  // Tells FindRecord to refill its found list, because the list has changed.
  found_stale_ = true;
}

}  // namespace orv
