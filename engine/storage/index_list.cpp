/*
 * Keeps, for one table, the list of its indexes: each index is a header plus an array mapping
 * sorted positions to record numbers, ordered by a key comparer built on first use from the
 * table's fields. Indexes are loaded from or saved to the table's index file, added on request or
 * automatically per field, and sorted again whenever they are marked invalid. Appends, updates and
 * deletes of records move entries in each array in place. An index that cannot be kept in step, or
 * that a change burst on a small table leaves out, is only marked invalid and sorted when next
 * needed. Deletes with no reads between them gather in a delete run, which is written into the
 * array on the next read.
 */
#include "engine/storage/index_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "engine/common/orv_exception.h"
#include "engine/storage/index_delete_run.h"
#include "engine/storage/index_sort.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/random.h"

namespace orv {

namespace {

// Tables of up to this many records may switch to updating only the current index.
constexpr int32_t kSmallTableRecords = 10;
// Changes to a small table that come less than this many milliseconds apart belong to one burst.
constexpr uint32_t kChangeWindowMs = 1000;
// A burst that goes past this many changes leaves only the current index maintained.
constexpr int32_t kChangeLimit = 100;
// Error number raised when an index names a field the table does not have.
constexpr int kCannotAddIndexField = 1067;
constexpr const char* kTemporaryPrefix = "$_IDX_";
// Upper bound passed to Random when drawing temporary index names.
constexpr uint32_t kTemporaryRange = 2147483647;

[[noreturn]] void Fail(const std::string& message) {
  throw Exception(message);
}

// Drops every leading and trailing byte at or below the space character, so tabs, newlines and
// other control bytes count as blanks too.
std::string Trim(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return std::string(text.substr(first, last - first));
}

// Names separated by "," or ";"; empty names are dropped.
std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  // The loop runs while start <= size so the text after the last separator is read as well: for
  // "a,;b" start goes 0, 2, 3, 5, the empty piece between "," and ";" is dropped, the result is a
  // and b, and start = 5 ends the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string name = Trim(text.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// upper_names must already be upper-cased, as UpperNames does; only name is upper-cased here, so
// the match ignores case.
bool Listed(const std::vector<std::string>& upper_names, const std::string& name) {
  return std::find(upper_names.begin(), upper_names.end(), AnsiUpperCase(name)) !=
         upper_names.end();
}

std::vector<std::string> UpperNames(std::vector<std::string> names) {
  for (std::string& name : names) name = AnsiUpperCase(name);
  return names;
}

// Sets a flag for a scope and puts the old value back on every exit.
class TScopedFlag {
 public:
  // Holds a reference to flag, so the flag must outlive this object; copying is deleted so the old
  // value is put back exactly once.
  TScopedFlag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~TScopedFlag() { flag_ = saved_; }
  TScopedFlag(const TScopedFlag&) = delete;
  TScopedFlag& operator=(const TScopedFlag&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

// One index of the list; the list holds it through unique_ptr, so a TIndex keeps its address while
// the vector grows or shrinks.
struct TOrvelIndexList::TIndex {
  IndexHeaderType header;
  std::string upper_name;
  // False means the array may not match the records: BuildIndex sorts it again, and the change
  // methods mark rather than update an index that is not valid.
  bool valid = false;
  // Positions -> record numbers. Every reader comes through Array(), which first writes in
  // the run of deletes that RecordDeleting may be keeping aside.
  mutable TmvIntArray array;
  // While active, deletes go here instead of into the array.
  mutable TIndexDeleteRun delete_run;
  // Array() calls, and their number when the last delete was done: deletes with no read in
  // between come in a row.
  mutable int64_t reads = 0;
  // Starts at -1, which reads (counting up from 0) never equals, so the first delete never counts
  // as part of a row.
  int64_t reads_after_delete = -1;
  int32_t deletes_in_row = 0;

  // Const so that readers of a const list can call it; the flush still changes the mutable array
  // and run.
  TmvIntArray& Array() const {
    ++reads;
    if (delete_run.Active()) array.Assign(delete_run.Finish());
    return array;
  }
  // Counts entries without calling Array(), so a size check during a delete run neither ends the
  // run nor adds to reads.
  int32_t EntryCount() const { return delete_run.Active() ? delete_run.Count() : array.Count(); }
  // Made on first use by Comparer() and dropped by InvalidateAll, since it is built from the
  // table's fields and geometry.
  std::unique_ptr<TIndexKeyComparer> comparer;
  // The last positions FindRecordPosition found: a delete looks up two records (the removed
  // one and the last one), and changes walking the table find the next record close to where
  // the one before was.
  std::array<int32_t, 2> recent{0, 0};
  // Slot the next Remember writes; the two slots are filled in turn.
  size_t next_recent = 0;

  int32_t Remember(int32_t position) {
    recent[next_recent] = position;
    next_recent = (next_recent + 1) % recent.size();
    return position;
  }
  // A delete looks up the removed record, then the last one: the last one's position before
  // is the older of the two.
  int32_t OldestRecent() const { return recent[next_recent]; }
  // Position of record_no within kNearby of a recent position, or -1.
  int32_t NearRecent(int32_t record_no, int32_t n) const {
    // A walk in index order finds the next record right behind the last one.
    for (const int32_t around : recent)
      for (const int32_t p : {around + 1, around})
        if (p >= 0 && p < n && array[p] == record_no) return p;
    // Second pass: a window of kNearby either side of each recent position, at most 33 entries
    // each, searched only after the direct neighbours missed.
    for (const int32_t around : recent)
      for (int32_t p = std::max(around - kNearby, 0); p <= around + kNearby && p < n; ++p)
        if (array[p] == record_no) return p;
    return -1;
  }
  static constexpr int32_t kNearby = 16;
};

// GetTickCount is the default tick source that ShouldMaintainAllIndexes uses to time change
// bursts.
TOrvelIndexList::TOrvelIndexList(TOrvelTableFiles& table, TRecordSource& records)
    : table_(table), records_(records), tick_([] { return GetTickCount(); }) {}

TOrvelIndexList::~TOrvelIndexList() = default;

void TOrvelIndexList::SetBuildProgress(TBuildProgress progress) {
  progress_ = std::move(progress);
}

void TOrvelIndexList::SetProgressSuppressed(bool suppressed) {
  progress_suppressed_ = suppressed;
}

void TOrvelIndexList::SetTickSource(std::function<uint32_t()> tick) {
  // An empty function puts the GetTickCount source back, so tick_ is never left empty.
  tick_ = tick ? std::move(tick) : std::function<uint32_t()>([] { return GetTickCount(); });
}

const IndexHeaderType& TOrvelIndexList::Header(int32_t index_no) const {
  return At(index_no, "Header").header;
}

const TmvIntArray& TOrvelIndexList::Array(int32_t index_no) const {
  return At(index_no, "Array").Array();
}

// Unlike At, an out-of-range number gives false instead of an exception.
bool TOrvelIndexList::IsValid(int32_t index_no) const {
  return index_no >= 0 && index_no < Count() && indexes_[static_cast<size_t>(index_no)]->valid;
}

TOrvelIndexList::TIndex& TOrvelIndexList::At(int32_t index_no, const char* operation) {
  // Shares the range check with the const overload; the cast only removes the const that
  // std::as_const added to this non-const object.
  return const_cast<TIndex&>(std::as_const(*this).At(index_no, operation));
}

const TOrvelIndexList::TIndex& TOrvelIndexList::At(int32_t index_no, const char* operation) const {
  if (index_no < 0 || index_no >= Count())
    Fail(fmt::format("TOrvelDataManager.{} - invalid index number {}, indexCount = {}", operation,
                     index_no, Count()));
  return *indexes_[static_cast<size_t>(index_no)];
}

const TIndexKeyComparer& TOrvelIndexList::Comparer(int32_t index_no) {
  TIndex& index = At(index_no, "Comparer");
  // One comparer per index, made here on first request and kept until InvalidateAll resets it.
  if (!index.comparer)
    index.comparer =
        std::make_unique<TIndexKeyComparer>(index.header, table_.Fields(), table_.Geometry());
  return *index.comparer;
}

// Linear, case-insensitive lookup against the stored upper-cased names; -1 when none matches.
int32_t TOrvelIndexList::IndexNo(std::string_view name) const {
  const std::string upper = AnsiUpperCase(name);
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (indexes_[i]->upper_name == upper) return static_cast<int32_t>(i);
  return -1;
}

bool TOrvelIndexList::IndexExists(std::string_view name) const {
  return IndexNo(name) >= 0;
}

TAbstractFile& TOrvelIndexList::IndexFile(const char* operation) const {
  TAbstractFile* file = table_.File(tfkIndex);
  if (file == nullptr)
    Fail(fmt::format("Error in TOrvelDataManager.{} - index file is not opened.", operation));
  return *file;
}

// Progress is shown only when the caller asks for it, no rebuild has suppressed it, and a callback
// has been set.
bool TOrvelIndexList::Reporting(bool report_progress) const {
  return report_progress && !progress_suppressed_ && progress_;
}

void TOrvelIndexList::Notify(int percent_done, bool start, bool finish) const {
  if (progress_) progress_(percent_done, start, finish);
}

bool TOrvelIndexList::NameFits(const std::string& name) const {
  // The allowed name length depends on the layout that the table's version uses.
  const size_t capacity =
      IsLongLayout(table_.Header().Version) ? kLongNameCapacity : kShortNameCapacity;
  return name.size() <= capacity;
}

void TOrvelIndexList::AddIndex(const std::string& name, const std::string& fields, bool do_not_save,
                               const std::string& ci_fields, const std::string& desc_fields,
                               uint8_t options) {
  // Per-field flags line up with names: a field is descending or case-insensitive when the options
  // set that for all fields, or when it is listed, in any case, in desc_fields or ci_fields.
  const std::vector<std::string> names = SplitNames(fields);
  const std::vector<std::string> ci_names = UpperNames(SplitNames(ci_fields));
  const std::vector<std::string> desc_names = UpperNames(SplitNames(desc_fields));
  std::vector<bool> case_insensitive, descending;
  for (const std::string& field : names) {
    descending.push_back((options & kIxDescending) != 0 || Listed(desc_names, field));
    case_insensitive.push_back((options & kIxCaseInsensitive) != 0 || Listed(ci_names, field));
  }
  // Every field name is checked before anything is built, so an unknown one raises error
  // kCannotAddIndexField naming that field.
  for (const std::string& field : names)
    if (table_.InternalGetFieldNo(field, false) == kFieldNotFound)
      throw EOrvException::Fmt(kCannotAddIndexField, {}, field);
  InternalAddIndex(name, names, (options & kIxDescending) != 0, (options & kIxCaseInsensitive) != 0,
                   options, case_insensitive, descending);
  // With do_not_save the index file is left unwritten; AddTemporaryIndex always passes true.
  if (!do_not_save) SaveIndexFile();
}

void TOrvelIndexList::InternalAddIndex(const std::string& name,
                                       const std::vector<std::string>& field_names,
                                       bool descending_all, bool case_insensitive_all,
                                       uint8_t options, const std::vector<bool>& case_insensitive,
                                       const std::vector<bool>& descending) {
  constexpr const char* kWhere = "Error in TOrvelDataManager.InternalAddIndex - ";
  if (name.empty()) Fail(fmt::format("{}name is empty.", kWhere));
  if (!NameFits(name)) Fail(fmt::format("{}name length > .{}", kWhere, 253));
  if (field_names.empty()) Fail(fmt::format("{}empty field name list", kWhere));
  if (descending.empty()) Fail(fmt::format("{}empty sort orders list", kWhere));
  if (descending.size() != field_names.size() || case_insensitive.size() != field_names.size())
    Fail(fmt::format("{}sort orders list does not match the field name list", kWhere));
  // More fields than the index file admits would make the whole .idx unreadable at the next
  // open.
  const int64_t fields_plus_one = int64_t(table_.Fields().size()) + 1;
  if (int64_t(field_names.size()) > 10 * fields_plus_one * fields_plus_one)
    Fail(fmt::format("{}too many fields in index \"{}\"", kWhere, name));
  // Duplicates are found case-insensitively through IndexNo.
  if (IndexExists(name)) Fail(fmt::format("{}index \"{}\" already exists!", kWhere, name));

  std::vector<int32_t> field_numbers;
  for (const std::string& field : field_names)
    field_numbers.push_back(table_.InternalGetFieldNo(field, true));
  auto index = std::make_unique<TIndex>();
  IndexHeaderType& header = index->header;
  header = IndexHeaderType(name, field_numbers);
  header.Options = options;
  header.DescendingAll = descending_all;
  header.CaseInsensitiveAll = case_insensitive_all;
  for (size_t j = 0; j < field_numbers.size(); ++j) {
    const int32_t field_no = field_numbers[j];
    // The identifier field skips the type check and keeps the header's default order flags.
    if (field_no == kIdentifierFieldNo) continue;
    const TFieldType type = table_.GetFieldType(field_no);
    if (!IsIndexableFieldType(type)) Fail(fmt::format("{}unsupported field type!", kWhere));
    const auto jj = static_cast<int32_t>(j);
    // Case-insensitivity is stored only for string and wide string fields; for any other type the
    // requested flag is dropped.
    header.SetAscending(jj, !descending[j]);
    header.SetCaseInsensitive(jj,
                              case_insensitive[j] && (type == ftString || type == ftWideString));
  }
  index->upper_name = AnsiUpperCase(name);
  // The index is appended before it is sorted, since BuildIndex finds it by its number, Count() -
  // 1.
  indexes_.push_back(std::move(index));
  try {
    BuildIndex(Count() - 1, true);
  } catch (...) {
    // An index that could not be sorted is not left behind half made.
    indexes_.pop_back();
    throw;
  }
}

int32_t TOrvelIndexList::DeleteIndex(const std::string& name, bool do_not_save) {
  if (!table_open_) Fail("Error in TOrvelDataManager.DeleteIndex - table is not opened.");
  if (name.empty()) Fail("Error in TOrvelDataManager.DeleteIndex - name is empty.");
  const int32_t index_no = IndexNo(name);
  if (index_no < 0)
    Fail(fmt::format("Error in TOrvelDataManager.DeleteIndex - index \"{}\" doesn't exist!", name));
  // The list never goes empty: the only remaining index cannot be deleted.
  if (Count() == 1) Fail("TOrvelDataManager.DeleteIndex - last index deleted!");
  indexes_.erase(indexes_.begin() + index_no);
  if (!do_not_save) SaveIndexFile();
  // Returns the removed number; indexes that came after it have each moved down by one.
  return index_no;
}

std::string TOrvelIndexList::AddTemporaryIndex(const std::string& fields,
                                               const std::string& ci_fields,
                                               const std::string& desc_fields) {
  std::string name;
  // Draws random suffixes until the name is unused; the index file is not written for a temporary
  // index.
  do {
    name = kTemporaryPrefix + std::to_string(Random(kTemporaryRange));
  } while (IndexExists(name));
  AddIndex(name, fields, true, ci_fields, desc_fields, 0);
  return name;
}

void TOrvelIndexList::AddAutoIndex(const std::string& name, int32_t field_no, uint8_t options) {
  // A name the .idx cannot hold, or one a field name already took ("@" + "@A" is "@@A"), gets
  // no automatic index rather than keeping the table from opening.
  if (!NameFits(name) || IndexExists(name)) return;
  // The identifier index takes its field name from the table header; any other field_no must be a
  // position in Fields().
  const std::string field =
      field_no == kIdentifierFieldNo ? table_.Header().IdFieldName : table_.Fields()[field_no].Name;
  const bool ci = (options & kIxCaseInsensitive) != 0;
  // A one-field index, always ascending, case-insensitive only when the options ask for it.
  InternalAddIndex(name, {field}, false, ci, options, {ci}, {false});
}

void TOrvelIndexList::CreateAutoIndexes(bool all_fields) {
  // Marks the table open, which DeleteIndex requires.
  table_open_ = true;
  // The unique identifier index is always attempted; indexes on the other fields come only with
  // all_fields.
  AddAutoIndex("@" + table_.Header().IdFieldName, kIdentifierFieldNo, kIxUnique);
  if (!all_fields) return;
  const std::vector<FieldHeaderType>& fields = table_.Fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    const TFieldType type = fields[f].Type;
    // Blob and byte fields get no automatic index; string fields get a case-insensitive "@@" index
    // before the plain "@" one.
    if (IsBlobFieldType(type) || type == ftBytes) continue;
    const auto field_no = static_cast<int32_t>(f);
    if (type == ftString || type == ftWideString)
      AddAutoIndex("@@" + fields[f].Name, field_no, kIxCaseInsensitive);
    AddAutoIndex("@" + fields[f].Name, field_no, 0);
  }
}

void TOrvelIndexList::BuildIndex(int32_t index_no, bool report_progress) {
  TIndex& index = At(index_no, "BuildIndex");
  // A valid index is left as it is; only invalid ones are sorted.
  if (index.valid) return;
  const int32_t count = records_.RecordCount();
  // valid is set before sorting and set back to false if any step throws, so no index stays marked
  // valid after a failed build.
  index.valid = true;
  try {
    index.Array().SetCount(count);
    // With no records the array is just emptied and the index counts as valid.
    if (count <= 0) return;
    // Starts from the identity order, which the sort then rearranges by key: for count 3 that is
    // 0, 1, 2.
    std::iota(index.Array().data(), index.Array().data() + count, 0);
    const bool reporting = Reporting(report_progress);
    if (reporting) Notify(0, true, false);
    // Counts each real sort; an empty table adds nothing.
    ++sort_count_;
    const TSortProgress progress = [this](int percent) { Notify(percent, false, false); };
    // The progress callback is passed only when reporting, and reports between the 0 start and 100
    // finish calls made here.
    SortIndexArray(records_, Comparer(index_no), index.Array(), reporting ? &progress : nullptr);
    if (reporting) Notify(100, false, true);
  } catch (...) {
    index.valid = false;
    throw;
  }
}

void TOrvelIndexList::BuildAllIndexes() {
  // Sorts only the invalid indexes, without progress.
  for (int32_t i = 0; i < Count(); ++i)
    if (!indexes_[static_cast<size_t>(i)]->valid) BuildIndex(i, false);
}

void TOrvelIndexList::RebuildAllIndexes() {
  // Every index is sorted again, with progress suppressed for the whole rebuild and the old
  // setting restored even when a sort throws.
  TScopedFlag quiet(progress_suppressed_, true);
  for (auto& index : indexes_) index->valid = false;
  for (int32_t i = 0; i < Count(); ++i) BuildIndex(i, true);
}

void TOrvelIndexList::InvalidateAll() {
  for (auto& index : indexes_) {
    index->valid = false;
    // The fields may have changed under it.
    index->comparer.reset();
  }
}

// Forgets the indexes and the change-burst state, as when the table is closed.
void TOrvelIndexList::Clear() {
  indexes_.clear();
  table_open_ = false;
  have_last_change_ = false;
  burst_changes_ = 0;
}

int32_t TOrvelIndexList::FindInsertPosition(int32_t index_no, const uint8_t* image, int32_t n) {
  TIndex& index = At(index_no, "FindInsertPosition");
  const TIndexKeyComparer& comparer = Comparer(index_no);
  // n is held to the array's size; the search looks only at positions 0..n-1.
  n = std::clamp(n, 0, index.Array().Count());
  if (n == 0) return 0;
  const TmvIntArray& a = index.Array();
  auto compare_at = [&](int32_t p) { return comparer.Compare(image, records_.GetRecordPtr(a[p])); };
  // A coarse halving walk comes first: for n = 8 it probes 4, then 2 or 6, and stops when the step
  // reaches 1 or a key compares equal.
  int32_t p = n / 2, step = n / 2;
  int c;
  for (;;) {
    step = std::max(step / 2, 1);
    c = compare_at(p);
    if (c == 0) return p;
    if (step == 1) break;
    p = c < 0 ? std::max(p - step, 0) : std::min(p + step, n - 1);
  }
  // Then a linear walk toward the answer: it returns the position of an equal key met on the way,
  // else the first position whose key is above the image, or n when the image is above every key.
  if (c < 0) {
    for (; p > 0; --p) {
      const int below = compare_at(p - 1);
      if (below > 0) return p;
      if (below == 0) return p - 1;
    }
    return 0;
  }
  for (; p < n - 1; ++p)
    if (compare_at(p + 1) <= 0) return p + 1;
  return n;
}

int32_t TOrvelIndexList::ExactPosition(int32_t index_no, const uint8_t* image, int32_t n) {
  const TIndexKeyComparer& comparer = Comparer(index_no);
  const TmvIntArray& a = indexes_[static_cast<size_t>(index_no)]->Array();
  n = std::clamp(n, 0, a.Count());
  // Records mostly arrive in key order of the identifier index: one comparison places them.
  if (n > 0 && comparer.CompareExact(records_.GetRecordPtr(a[n - 1]), image) < 0) return n;
  // Otherwise a full binary search over positions 0..n.
  return ExactPositionIn(index_no, image, 0, n);
}

int32_t TOrvelIndexList::ExactPositionIn(int32_t index_no, const uint8_t* image, int32_t first,
                                         int32_t last) {
  const TIndexKeyComparer& comparer = Comparer(index_no);
  const TmvIntArray& a = indexes_[static_cast<size_t>(index_no)]->Array();
  // A lower-bound search over [first, last): it returns the first position whose record's exact
  // key is not below image, or last when all are below. For keys 1, 3, 5 and image 4: half 1 moves
  // first to 2, half 0 stops, giving 2.
  int32_t n = last - first;
  while (n > 0) {
    const int32_t half = n / 2;
    if (comparer.CompareExact(records_.GetRecordPtr(a[first + half]), image) < 0) {
      first += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

int32_t TOrvelIndexList::ExactPositionNear(int32_t index_no, const uint8_t* image, int32_t n,
                                           int32_t hint) {
  const TIndexKeyComparer& comparer = Comparer(index_no);
  const TmvIntArray& a = indexes_[static_cast<size_t>(index_no)]->Array();
  n = std::clamp(n, 0, a.Count());
  // An empty range gives 0; the hint is pulled into 0..n-1.
  if (n == 0) return 0;
  hint = std::clamp(hint, 0, n - 1);
  auto before = [&](int32_t p) {
    return comparer.CompareExact(records_.GetRecordPtr(a[p]), image) < 0;
  };
  // Steps doubling away from the hint bracket the answer; the records probed first lie close
  // to the hint's, which the last change has just had in the cache.
  int32_t low = 0, high = n;
  // Example: n = 100, hint = 10, answer 15. Position 10 is before, so probes 11, 12 and 14 move
  // low up to 15, probe 18 is not before and sets high to 18, and the final binary search runs
  // over 15..18.
  if (before(hint)) {
    low = hint + 1;
    // Probes are int64_t so hint + step cannot overflow before it is tested against n.
    for (int64_t step = 1;; step *= 2) {
      const int64_t probe = hint + step;
      if (probe >= n) break;
      if (!before(static_cast<int32_t>(probe))) {
        high = static_cast<int32_t>(probe);
        break;
      }
      low = static_cast<int32_t>(probe) + 1;
    }
  } else {
    high = hint;
    for (int64_t step = 1;; step *= 2) {
      const int64_t probe = hint - step;
      if (probe < 0) break;
      if (before(static_cast<int32_t>(probe))) {
        low = static_cast<int32_t>(probe) + 1;
        break;
      }
      high = static_cast<int32_t>(probe);
    }
  }
  return ExactPositionIn(index_no, image, low, high);
}

int32_t TOrvelIndexList::FindRecordPosition(int32_t index_no, int32_t record_no, int32_t count) {
  TIndex& index = At(index_no, "FindRecordPosition");
  // An invalid index is sorted first, so the search runs over an ordered array.
  if (!index.valid) BuildIndex(index_no, false);
  // A record number outside the table finds nothing.
  if (record_no < 0 || record_no >= records_.RecordCount()) return -1;
  // count < 0 means the whole table; otherwise only the first count positions are searched.
  const int32_t n = std::min(count < 0 ? records_.RecordCount() : count, index.Array().Count());
  if (const int32_t near = index.NearRecent(record_no, n); near >= 0) return index.Remember(near);
  int32_t p;
  {
    // The record's page is held while its image is compared, as RecordAppended does for a new
    // record.
    TPageLock lock(records_, record_no);
    p = ExactPositionNear(index_no, records_.GetRecordPtr(record_no), n, index.OldestRecent());
    lock.Unlock();
  }
  const TmvIntArray& a = index.Array();
  if (p < n && a[p] == record_no) return index.Remember(p);
  // Equal keys out of identifier order (an array read from a .idx this list did not sort) hide
  // the record somewhere in their run.
  for (int32_t d = 1; p - d >= 0 || p + d < n; ++d) {
    if (p - d >= 0 && a[p - d] == record_no) return index.Remember(p - d);
    if (p + d < n && a[p + d] == record_no) return index.Remember(p + d);
  }
  // -1 when no position in 0..n-1 holds the record.
  return -1;
}

bool TOrvelIndexList::ShouldMaintainAllIndexes() {
  // Only tables of at most kSmallTableRecords records may drop to maintaining the current index
  // alone.
  const uint32_t now = tick_();
  bool maintain = true;
  if (records_.RecordCount() <= kSmallTableRecords) {
    // The unsigned subtraction keeps the gap right across a wrap of the tick counter. On a small
    // table the first change sets the count to 0, each quick one after it adds 1, and once the
    // count passes 100 false is returned; a pause of 1000 ms or more sets it back to 0.
    if (have_last_change_ && now - last_change_tick_ < kChangeWindowMs) {
      ++burst_changes_;
      maintain = burst_changes_ <= kChangeLimit;
    } else {
      burst_changes_ = 0;
    }
  }
  // Every change, on a small table or not, records its time.
  have_last_change_ = true;
  last_change_tick_ = now;
  return maintain;
}

void TOrvelIndexList::PrepareForChange() {
  // Large tables sort their invalid indexes before a change so the change can keep them in step;
  // small tables leave them to be sorted later.
  if (records_.RecordCount() > kSmallTableRecords) BuildAllIndexes();
}

int32_t TOrvelIndexList::RecordAppended(int32_t record_no, int32_t current_index,
                                        const uint8_t* image) {
  // With no image given, the record's stored image is read under a page lock and the same call is
  // made again with it.
  if (image == nullptr) {
    // The page is held so that the reads of other records cannot drop the new one's image.
    TPageLock lock(records_, record_no);
    const int32_t position =
        RecordAppended(record_no, current_index, records_.GetRecordPtr(record_no));
    lock.Unlock();
    return position;
  }
  // Called once per change, so this append also counts toward the burst.
  const bool maintain_all = ShouldMaintainAllIndexes();
  int32_t position = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    TIndex& index = *indexes_[static_cast<size_t>(i)];
    // An array that does not hold every other record cannot take the new one in order.
    if (index.valid && (i == current_index || maintain_all) && index.Array().Count() == record_no) {
      // The new record's number equals the old record count, so an array in step holds exactly
      // record_no entries, and the new one goes at its exact-key position.
      const int32_t at = ExactPosition(i, image, record_no);
      index.Array().Insert(at, record_no);
      // The position is reported only for current_index; -1 when that index was not kept.
      if (i == current_index) position = at;
    } else {
      index.valid = false;
    }
  }
  return position;
}

bool TOrvelIndexList::TakesAppendsAtOnce(int32_t first) {
  // Batch appends need at least kSmallTableRecords records already in the table.
  return first >= kSmallTableRecords;
}

void TOrvelIndexList::RecordsAppended(int32_t first, int32_t count, const uint8_t* images) {
  if (!TakesAppendsAtOnce(first))
    throw Exception("TOrvelDataManager.mvAppendRecords - the table is too small for a run");
  ShouldMaintainAllIndexes();  // keeps the change-burst count; a large table keeps every index
  // The images lie back to back, RecordSize bytes apart.
  const auto size = static_cast<size_t>(table_.Geometry().RecordSize);
  for (int32_t i = 0; i < Count(); ++i) {
    TIndex& index = *indexes_[static_cast<size_t>(i)];
    // As in RecordAppended, an index that is not valid or does not hold exactly the earlier
    // records is marked invalid.
    if (!index.valid || index.Array().Count() != first) {
      index.valid = false;
      continue;
    }
    const TIndexKeyComparer& comparer = Comparer(i);
    TmvIntArray& array = index.Array();
    int32_t r = first;
    if (first > 0) {
      TPageLock lock(records_, array[first - 1]);
      const uint8_t* last = records_.GetRecordPtr(array[first - 1]);
      // When the first new image sorts after the array's last entry, the longest strictly rising
      // leading run of new images is appended with no search. Example: first = 20, count = 5,
      // images rising until the fourth: 20, 21, 22 are appended, and 23, 24 are inserted one by
      // one below.
      const bool behind = comparer.CompareExact(last, images) < 0;
      lock.Unlock();
      if (behind) {
        for (r = first + 1; r < first + count; ++r) {
          const uint8_t* image = images + static_cast<size_t>(r - first) * size;
          if (comparer.CompareExact(image - size, image) >= 0) break;
        }
        for (int32_t k = first; k < r; ++k) array.Append(k);
      }
    }
    // Each remaining record is inserted at its exact position among the r entries already there,
    // with its page held during the search.
    for (; r < first + count; ++r) {
      TPageLock lock(records_, r);
      array.Insert(ExactPosition(i, records_.GetRecordPtr(r), r), r);
      lock.Unlock();
    }
  }
}

int32_t TOrvelIndexList::RecordUpdating(int32_t record_no, const uint8_t* old_image,
                                        const uint8_t* new_image, int32_t current_index,
                                        bool want_position) {
  const bool maintain_all = ShouldMaintainAllIndexes();
  const int32_t count = records_.RecordCount();
  int32_t position = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    TIndex& index = *indexes_[static_cast<size_t>(i)];
    // An index left out of this change, or whose array does not match the record count, is marked
    // invalid instead of updated.
    if (!index.valid || (i != current_index && !maintain_all) || index.Array().Count() != count) {
      index.valid = false;
      continue;
    }
    // An unchanged key leaves the array as it is; the position is looked up only when asked for.
    if (Comparer(i).CompareExact(old_image, new_image) == 0) {
      if (i == current_index && want_position) position = FindRecordPosition(i, record_no);
      continue;
    }
    const int32_t old_at = FindRecordPosition(i, record_no);
    if (old_at < 0) {
      // The array lost the record: sort it again when next needed.
      index.valid = false;
      continue;
    }
    // new_at is counted in the array that still holds the record at old_at, and Move removes
    // before it inserts, so a target above old_at drops by one. Example: old_at 2 and new_at 6
    // move the entry to 5; new_at 2 or 3 needs no move.
    const int32_t new_at = ExactPosition(i, new_image, count);
    if (new_at != old_at && new_at != old_at + 1)
      index.Array().Move(old_at, new_at > old_at ? new_at - 1 : new_at);
    if (i == current_index) position = new_at;
  }
  return position;
}

bool TOrvelIndexList::DeletesInRun(TIndex& index, int32_t count) {
  // A delete counts as in a row when no Array() call came since the previous delete; otherwise the
  // row starts again at 1.
  index.deletes_in_row = index.reads == index.reads_after_delete ? index.deletes_in_row + 1 : 1;
  if (index.delete_run.Active()) return true;
  // Starting and ending a run each pass over the whole array once: worth it only for a run
  // long enough to pay for that.
  const int32_t run_length = std::max(kDeleteRunMinimum, count / kDeleteRunShare);
  if (index.deletes_in_row < run_length) return false;
  // On success later deletes go to the run until the next Array() call writes it back into the
  // array.
  if (index.delete_run.Start(index.array, count)) return true;
  // Not a permutation of the records: the searches will find the damage.
  index.deletes_in_row = 0;
  return false;
}

int32_t TOrvelIndexList::RecordDeleting(int32_t record_no, int32_t current_index,
                                        bool want_position) {
  const bool maintain_all = ShouldMaintainAllIndexes();
  const int32_t count = records_.RecordCount();
  const int32_t last = count - 1;
  // Deleting record_no gives the last record its number, unless record_no is itself the last, when
  // moved is -1.
  const int32_t moved = record_no < last ? last : -1;
  std::vector<TDeleteChange>& changes = delete_changes_;
  changes.clear();
  // Every position is found before any array changes, so a failure leaves them all as they
  // were.
  for (int32_t i = 0; i < Count(); ++i) {
    TIndex& index = *indexes_[static_cast<size_t>(i)];
    // EntryCount is used so that checking a run's size does not end the run.
    if (!index.valid || (i != current_index && !maintain_all) || index.EntryCount() != count) {
      index.valid = false;
      continue;
    }
    const bool in_run = DeletesInRun(index, count);
    int32_t removed_at, moved_at = -1;
    if (in_run && !(want_position && i == current_index)) {
      // Only whether the run holds them: the positions are not asked for.
      removed_at = index.delete_run.Holds(record_no) ? 0 : -1;
      if (moved >= 0) moved_at = index.delete_run.Holds(moved) ? 0 : -1;
    } else if (in_run) {
      removed_at = index.delete_run.PositionOf(record_no);
      if (moved >= 0) moved_at = index.delete_run.PositionOf(moved);
    } else {
      removed_at = FindRecordPosition(i, record_no, count);
      if (removed_at >= 0 && moved >= 0) moved_at = FindRecordPosition(i, moved, count);
    }
    index.reads_after_delete = index.reads;
    if (removed_at < 0) {
      // A record that exists but is missing from the array means the array is damaged.
      if (record_no >= 0 && record_no < count) index.valid = false;
      Fail(fmt::format("TOrvelDataManager.mvDeleteRecord - invalid record Number, recPos = {}",
                       record_no));
    }
    if (moved >= 0 && moved_at < 0) {
      index.valid = false;
      Fail(
          fmt::format("TOrvelDataManager.mvDeleteRecord - invalid record Number, last = {}", last));
    }
    changes.push_back({i, removed_at, moved_at, in_run});
  }
  // With no moved record and a position wanted, the answer is 0; otherwise -1 unless the current
  // index reports where the moved record went.
  int32_t position = moved >= 0 || !want_position ? -1 : 0;
  for (const TDeleteChange& change : changes) {
    TIndex& index = *indexes_[static_cast<size_t>(change.index_no)];
    if (change.in_run) {
      index.delete_run.Remove(record_no, moved);
    } else {
      TmvIntArray& array = index.Array();
      // The moved record's entry takes its new number before the removed entry is deleted, so both
      // positions found above still apply.
      if (change.moved_at >= 0) array[change.moved_at] = record_no;
      array.Delete(change.removed_at);
      // Set after Array() above has counted its own read, so that read does not break the row of
      // deletes.
      index.reads_after_delete = index.reads;
    }
    // The moved record's new position is one lower when it stood after the removed entry:
    // removed_at 3 and moved_at 7 give 6.
    if (want_position && change.index_no == current_index && change.moved_at >= 0)
      position = change.moved_at > change.removed_at ? change.moved_at - 1 : change.moved_at;
  }
  return position;
}

void TOrvelIndexList::LoadIndexFile(bool read_only) {
  indexes_.clear();
  table_open_ = true;
  const TableHeaderType& table = table_.Header();
  const int32_t count = records_.RecordCount();
  // The reader is given the version, field count, record count and change counter to check the
  // file against.
  TIndexFileContents contents =
      ReadIndexFile(IndexFile("LoadIndexFile"), table.Version,
                    static_cast<int32_t>(table_.Fields().size()), count, table.ChangeCounter);
  int32_t automatic = 0;
  // Automatic indexes in the file are counted so that, on failure, the rebuild knows whether every
  // field gets its automatic indexes back.
  for (const IndexHeaderType& header : contents.Indexes)
    if (header.IsAutomatic()) ++automatic;
  // An unread header, an empty or repeated name, or a comparer that cannot be built makes the
  // whole file unusable.
  bool usable = contents.AllHeadersRead;
  for (size_t i = 0; usable && i < contents.Indexes.size(); ++i) {
    auto index = std::make_unique<TIndex>();
    index->header = std::move(contents.Indexes[i]);
    index->upper_name = AnsiUpperCase(index->header.Name);
    // Names must be usable to find and drop the index again.
    if (index->header.Name.empty() || IndexExists(index->header.Name)) {
      usable = false;
      break;
    }
    try {
      index->comparer =
          std::make_unique<TIndexKeyComparer>(index->header, table_.Fields(), table_.Geometry());
    } catch (const Exception&) {
      usable = false;
      break;
    }
    index->valid = true;
    // Arrays read from the file are taken as they are; otherwise each array is sized to the record
    // count and sorted by the rebuild below.
    if (contents.ArraysRead)
      index->Array().Assign(count > 0 ? std::move(contents.Arrays[i]) : std::vector<int32_t>());
    else
      index->Array().SetCount(count);
    indexes_.push_back(std::move(index));
  }
  if (usable) {
    if (!contents.ArraysRead) RebuildAllIndexes();
    return;
  }
  // All of the file's indexes are dropped and the automatic ones made again: for every field when
  // the file held more than one automatic index, else only the identifier index.
  indexes_.clear();
  // Each automatic index is sorted as it is added, quietly, as a rebuild would.
  {
    TScopedFlag quiet(progress_suppressed_, true);
    CreateAutoIndexes(automatic > 1);
  }
  // A read-only open keeps the rebuilt list in memory only.
  if (!read_only) SaveIndexFile();
}

void TOrvelIndexList::SaveIndexFile() {
  TAbstractFile& file = IndexFile("SaveIndexFile");
  const int32_t count = records_.RecordCount();
  std::vector<IndexHeaderType> headers;
  headers.reserve(indexes_.size());
  for (int32_t i = 0; i < Count(); ++i) {
    const TIndex& index = *indexes_[static_cast<size_t>(i)];
    // Invalid indexes are sorted before writing, except temporary ones, and nothing is sorted when
    // the table is empty.
    if (count > 0 && !index.header.IsTemporary()) BuildIndex(i, false);
    headers.push_back(index.header);
  }
  // The writer takes the arrays one at a time through the callback, by list position.
  WriteIndexFile(file, table_.Header().ChangeCounter, table_.Header().Version, headers, count,
                 [this](size_t i) { return indexes_[i]->Array().Items(); });
}

void TOrvelIndexList::CheckIndexFile() {
  // The file is rewritten only when its change counter differs from the table header's.
  if (ReadIndexFileChangeCounter(IndexFile("CheckIndexFile")) != table_.Header().ChangeCounter)
    SaveIndexFile();
}

}  // namespace orv
