/*
 * Searches among the dataset's records: stepping through filter matches, locating by key values,
 * and reading values by key. The filter setters reset cached search state and rebuild the visible
 * list when the dataset is active. FindRecord keeps the matches of the filter text in visible
 * order, as physical numbers and identifiers, with a cursor into them. When a rebuild marks that
 * list stale, the list is refilled and the cursor is moved back by identifier. Locate and Lookup
 * hand key fields and a visibility test to the search object. Lookup reads the found record
 * through a scratch buffer and leaves the cursor where it was.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/components/orvel_dataset_internal.h"
#include "engine/storage/engine_arrays.h"
#include "engine/storage/search_parser.h"
#include "engine/storage/search_records.h"
#include "platform/value_text.h"

namespace orv {

using namespace dataset_internal;

// Clearing filter_parsed_ makes the next condition build parse the filter again, even when the
// text and options are unchanged.
void TOrvelDataset::Refilter() {
  TSessionScope lock(*this);
  CheckBrowseMode();
  filter_parsed_ = false;
  RebuildVisibleList();
  First();
}

void TOrvelDataset::SetFiltered(bool filtered) {
  TDataSet::SetFiltered(filtered);
  if (Active()) Refilter();
}

void TOrvelDataset::SetFilterOptions(TFilterOptions options) {
  TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) Refilter();
}

// The found list and the prepared find parser belong to the old text, so both are dropped along
// with the cursor into them.
void TOrvelDataset::SetFilterText(std::string text) {
  TDataSet::SetFilterText(std::move(text));
  found_records_.clear();
  found_ids_.clear();
  found_cursor_ = -1;
  find_prepared_ = false;
  if (Active() && Filtered()) Refilter();
}

// Without a condition the scope carries no visibility test, and every record the search meets
// counts as visible.
TLocateScope TOrvelDataset::MakeLocateScope() {
  TLocateScope scope;
  scope.Visible = visible_.Items();
  scope.CurrentIndex = current_index_;
  // Under a condition the locate may meet records that are not in the list; one pass over the
  // list marks the ones that are, so each candidate is tested in constant time.
  if (ConditionInForce() && dm_ != nullptr) {
    // Sized to the table's record count, not to the visible list, so that any physical record
    // number can be tested.
    auto visible = std::make_shared<TBitsArray>(dm_->RecordCount());
    for (int32_t record : visible_)
      if (record >= 0 && record < visible->Count()) visible->Set(record, 1);
    scope.IsVisible = [visible](int32_t record_no) {
      return record_no >= 0 && record_no < visible->Count() && visible->IsSet(record_no);
    };
  }
  return scope;
}

void TOrvelDataset::PrepareFind() {
  const std::string& text = Filter();
  uint8_t options = FilterOptions();
  // A wildcard is seen only when '*' is the second-to-last character. For example, "Name = 'Bo*'"
  // ends in "*'", so partial comparison stays allowed.
  const bool wildcard = text.size() >= 2 && text[text.size() - 2] == '*';
  if (!(options & foNoPartialCompare) && !wildcard) options |= foNoPartialCompare;
  // Cleared before SetExpression, so a throwing expression leaves the parser marked unprepared.
  find_prepared_ = false;
  find_parser_->SetExpression(text, options);
  find_text_ = text;
  // The caller's options are stored unmodified, not the forced ones, so that CollectFound's
  // comparison with FilterOptions() matches.
  find_options_ = FilterOptions();
  find_prepared_ = true;
}

void TOrvelDataset::FillFound() {
  // The parse marks matching physical records. Walking visible_ keeps the found list in visible
  // order and leaves out matches the list does not hold.
  const TBitsArray& bits = find_parser_->Parse();
  found_records_.clear();
  found_ids_.clear();
  for (int32_t record : visible_) {
    if (!bits.IsSet(record)) continue;
    found_records_.push_back(record);
    found_ids_.push_back(IdentifierOf(dm_->GetRecordPtr(record)));
  }
  found_stale_ = false;
}

// With go_forward the cursor is left one before the target, because CollectFound steps before
// reading.
void TOrvelDataset::RefillFoundKeepingPlace(bool go_forward) {
  // Physical numbers move when records are deleted; identifiers stay.
  const std::vector<int32_t> old_ids = found_ids_;
  const int32_t old_cursor = found_cursor_;
  FillFound();
  const auto count = static_cast<int32_t>(found_ids_.size());
  // A cursor that never left the start stays there; there is no place to keep.
  if (old_cursor < 0) {
    found_cursor_ = -1;
    return;
  }
  std::unordered_map<int32_t, int32_t> now;
  for (int32_t i = 0; i < count; ++i) now.emplace(found_ids_[static_cast<size_t>(i)], i);
  const auto old_count = static_cast<int32_t>(old_ids.size());
  // The old record is still found: the cursor follows it to its new index.
  if (old_cursor < old_count) {
    if (auto it = now.find(old_ids[static_cast<size_t>(old_cursor)]); it != now.end()) {
      found_cursor_ = it->second;
      return;
    }
  }
  // The record the cursor was on is gone: the cursor goes between its neighbours that remain.
  int32_t after = count;
  // Example: old identifiers [10,20,30] with the cursor on 20. If 20 is deleted, the new list is
  // [10,30] and after=1. Forward, the cursor becomes 0 and the step lands on 30. Backward, it
  // becomes 1 and the step lands on 10. With no surviving later neighbour, after stays at count.
  for (int32_t j = old_cursor + 1; j < old_count && after == count; ++j)
    if (auto it = now.find(old_ids[static_cast<size_t>(j)]); it != now.end()) after = it->second;
  found_cursor_ = go_forward ? after - 1 : after;
}

void TOrvelDataset::PlaceFoundCursorAtActiveRecord(bool go_forward) {
  int32_t current = -1;
  if (!IsEmpty() && ActiveBuffer() != nullptr)
    current = VisiblePositionOf(PhysicalOfIdentifier(IdentifierOf(ActiveBuffer())));
  // With no usable active record, the raw position stands in, clamped to the range -1 through the
  // list length.
  if (current < 0) current = std::clamp(position_, -1, visible_.Count());
  // Found records are in visible order: count those before the current record and at it.
  int32_t before = 0;
  int32_t up_to = 0;
  for (int32_t record : found_records_) {
    const int32_t at = VisiblePositionOf(record);
    if (at < current) ++before;
    if (at <= current) ++up_to;
  }
  // Example: found records at visible positions [2,5,8] with current=5 gives before=1 and up_to=2.
  // Forward, cursor 1 steps to 2 (position 8). Backward, cursor 1 steps to 0 (position 2). Either
  // way the current record itself is skipped.
  found_cursor_ = go_forward ? up_to - 1 : before;
}

// Returns true with found_cursor_ on a found record that is still visible. On false, the cursor
// rests at -1 or count.
bool TOrvelDataset::CollectFound(bool restart, bool go_forward) {
  const bool prepared =
      find_prepared_ && find_text_ == Filter() && find_options_ == FilterOptions();
  if (restart || !prepared) {
    PrepareFind();
    FillFound();
    const auto count = static_cast<int32_t>(found_records_.size());
    // On restart the cursor sits just outside the list, so the first step lands on the first or
    // the last match.
    if (restart)
      found_cursor_ = go_forward ? -1 : count;
    else
      PlaceFoundCursorAtActiveRecord(go_forward);
  } else if (found_stale_) {
    RefillFoundKeepingPlace(go_forward);
  }
  const auto count = static_cast<int32_t>(found_records_.size());
  // The cursor may point past a list that has since shrunk. Clamping keeps the step below inside
  // range or just outside it.
  found_cursor_ = std::clamp(found_cursor_, -1, count);
  // Steps over found records that are no longer in the visible list, for example ones removed by a
  // post since the list was filled.
  do {
    found_cursor_ += go_forward ? 1 : -1;
  } while (found_cursor_ >= 0 && found_cursor_ < count &&
           VisiblePositionOf(found_records_[static_cast<size_t>(found_cursor_)]) < 0);
  if (found_cursor_ < 0 || found_cursor_ >= count) {
    found_cursor_ = std::clamp(found_cursor_, -1, count);
    return false;
  }
  return true;
}

bool TOrvelDataset::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  CheckActive();
  TSessionScope lock(*this);
  RebuildIfStale();
  bool found = false;
  // With no filter text, or with bde_like_filter_ set while not filtered, finding is plain
  // navigation. Found then means that the move did not run off the end.
  if (Trim(Filter()).empty() || (bde_like_filter_ && !Filtered())) {
    if (restart) {
      go_forward ? First() : Last();
    } else {
      go_forward ? Next() : Prior();
    }
    found = go_forward ? !Eof() : !Bof();
    SetFound(found);
    return found;
  }
  found = CollectFound(restart, go_forward);
  SetFound(found);
  // found_cursor_ is in range here, because CollectFound returned true.
  if (found) SetTablePositionByPhysRecNo(found_records_[static_cast<size_t>(found_cursor_)]);
  return found;
}

bool TOrvelDataset::Locate(std::string_view key_fields, const Variant& key_values,
                           TLocateOptions options) {
  CheckBrowseMode();
  CheckActive();
  TSessionScope lock(*this);
  RebuildIfStale();
  // Locate options are translated into search flags: without loPartialKey, only whole-value
  // matches count.
  uint8_t mode = 0;
  if (options & loCaseInsensitive) mode |= kSearchCaseInsensitive;
  if (!(options & loPartialKey)) mode |= kSearchNoPartial;
  const TLocateScope scope = MakeLocateScope();
  const int32_t record = search_->PrepareAndLocate(key_fields, key_values, mode, soEqual, scope);
  SetFound(record >= 0);
  if (record < 0) return false;
  SetTablePositionByPhysRecNo(record);
  return true;
}

Variant TOrvelDataset::Lookup(std::string_view key_fields, const Variant& key_values,
                              std::string_view result_fields) {
  CheckBrowseMode();
  CheckActive();
  TSessionScope lock(*this);
  RebuildIfStale();
  const TLocateScope scope = MakeLocateScope();
  // Lookup always matches whole values case-sensitively, whatever options Locate would take.
  const int32_t record =
      search_->PrepareAndLocate(key_fields, key_values, kSearchNoPartial, soEqual, scope);
  if (record < 0) return Variant::Null();
  const std::vector<std::string> names = SplitFieldList(result_fields);
  std::vector<TField*> fields;
  for (const std::string& name : names) fields.push_back(FieldByName(name));
  // The found record is read in a scratch buffer, so the cursor and the controls stay where
  // they were.
  std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()), 0);
  // The buffer is zero-filled to the full record size and takes only the stored image. The
  // calculated part is then filled by GetCalcFields.
  std::memcpy(buffer.data(), dm_->GetRecordPtr(record), static_cast<size_t>(RecordImageSize()));
  GetCalcFields(buffer.data());
  Variant result;
  // Field reads inside the call take their values from the buffer, not from the active record.
  WithFilterBuffer(buffer.data(), [&] {
    // One result field gives its value directly; several give an array in the order they were
    // listed.
    if (fields.size() == 1) {
      result = fields[0]->Value();
      return;
    }
    std::vector<Variant> values;
    for (TField* field : fields) values.push_back(field->Value());
    result = Variant::ArrayOf(std::move(values));
  });
  return result;
}

}  // namespace orv
