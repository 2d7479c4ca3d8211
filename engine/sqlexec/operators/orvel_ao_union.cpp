/*
 * Combines two inputs by a set operation. The constructor pairs their output columns and gives
 * each result column a merged type. Prepare prepares both inputs non-live and builds a list of
 * (side, row) picks. It then materialises through the Source methods, which seek the picked row of
 * the picked input, and clears the picks. While unmaterialised, GetColumnValue and
 * LocateStoredValue forward paired columns to the side of the current pick, and values are
 * converted to the result type.
 */
#include "engine/sqlexec/operators/orvel_ao_union.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/operators/orvel_ao_row_list.h"
#include "platform/value_text.h"

namespace orv {

namespace {

bool IsIntegerFamily(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

// The type a paired column has in the result; ftUnknown when the two cannot meet.
uint8_t PairType(uint8_t left, uint8_t right) {
  // Two integer types are kept only when equal and not ftAutoInc; otherwise the result is
  // ftLargeint if either side is, else ftInteger. So ftSmallint with ftWord gives ftInteger, and
  // ftAutoInc with ftAutoInc gives ftInteger.
  if (IsIntegerFamily(left) && IsIntegerFamily(right)) {
    if (left == right && left != ftAutoInc) return left;
    return left == ftLargeint || right == ftLargeint ? static_cast<uint8_t>(ftLargeint)
                                                     : static_cast<uint8_t>(ftInteger);
  }
  if (left == right) return left;
  if ((left == ftString && right == ftWideString) || (left == ftWideString && right == ftString))
    return ftWideString;
  // Any other mix is left to CommonType; its ftUnknown makes PairColumns refuse the pair.
  const uint8_t common = CommonType(left, right);
  return common;
}

}  // namespace

TOrvelAOUnion::TOrvelAOUnion(std::unique_ptr<TOrvelAO> left, const TOrvFields* corresponding,
                             bool distinct, bool by_name, int32_t operation,
                             std::unique_ptr<TOrvelAO> right)
    : UnionType(operation), distinct_(distinct) {
  Left = std::move(left);
  Right = std::move(right);
  // The operation is checked before any pairing; values outside soUnion..soExcept raise error 40.
  if (operation < soUnion || operation > soExcept) throw EOrvException::Fmt(40, {}, operation);
  PairColumns(corresponding, by_name);
}

// A pair whose types cannot meet is refused rather than left out of the result.
void TOrvelAOUnion::PairColumns(const TOrvFields* corresponding, bool by_name) {
  const std::vector<int32_t> left_out = OutputColumns(*Left);
  const std::vector<int32_t> right_out = OutputColumns(*Right);
  auto name_of = [](TOrvelAO& op, int32_t index) {
    const TOrvFieldLink& column = op.Columns[static_cast<size_t>(index)];
    return column.DisplayName.empty() ? column.Name : column.DisplayName;
  };
  auto find = [&](TOrvelAO& op, const std::vector<int32_t>& out, const std::string& name) {
    for (int32_t index : out)
      if (SameText(name_of(op, index), name)) return index;
    return -1;
  };
  if (corresponding != nullptr) {
    if (corresponding->Count() == 0) throw EOrvException::Fmt(37, {}, 0);
    // An empty name list is error 37; names missing from either side are skipped, and find takes
    // the first column whose name matches.
    for (const TOrvSelectListItem& item : corresponding->Items) {
      const int32_t l = find(*Left, left_out, item.FieldName);
      const int32_t r = find(*Right, right_out, item.FieldName);
      if (l < 0 || r < 0) continue;
      LeftColumns.push_back(l);
      RightColumns.push_back(r);
    }
  } else if (by_name) {
    // The left output order sets the result order, and left columns with no equally named right
    // column drop out.
    for (int32_t l : left_out) {
      const int32_t r = find(*Right, right_out, name_of(*Left, l));
      if (r < 0) continue;
      LeftColumns.push_back(l);
      RightColumns.push_back(r);
    }
  } else {
    // Positional pairing needs equal column counts, else error 35 with both counts.
    if (left_out.size() != right_out.size())
      throw EOrvException::Fmt(35, {}, static_cast<int>(left_out.size()),
                               static_cast<int>(right_out.size()));
    LeftColumns = left_out;
    RightColumns = right_out;
  }
  // Every mode that pairs no column at all ends in error 36.
  if (LeftColumns.empty()) throw EOrvException::Fmt(36, {}, 0);
  for (size_t k = 0; k < LeftColumns.size(); ++k) {
    const TOrvFieldLink& l = Left->Columns[static_cast<size_t>(LeftColumns[k])];
    const TOrvFieldLink& r = Right->Columns[static_cast<size_t>(RightColumns[k])];
    const uint8_t type = PairType(l.DataType, r.DataType);
    if (type == ftUnknown)
      throw EOrvException::Fmt(35, {}, static_cast<int>(l.DataType), static_cast<int>(r.DataType));
    TOrvFieldLink column;
    column.Name = name_of(*Left, LeftColumns[k]);
    column.DisplayName = column.Name;
    column.DataType = type;
    // Each result column takes the left name and the larger size, e.g. sizes 10 and 20 give 20.
    column.DataSize = std::max(l.DataSize, r.DataSize);
    column.Hidden = false;
    Columns.push_back(std::move(column));
  }
}

void TOrvelAOUnion::BuildRows() {
  rows_.clear();
  const int32_t left_rows = Left->RowCount();
  const int32_t right_rows = Right->RowCount();
  if (UnionType == soUnion) {
    // Union picks every left row, then every right row, in input order; duplicates go only when
    // distinct_ is set.
    for (int32_t i = 0; i < left_rows; ++i) rows_.emplace_back(0, i);
    for (int32_t i = 0; i < right_rows; ++i) rows_.emplace_back(1, i);
  }
  TOrvRowValues left_values = ReadRowValues(*Left, LeftColumns);
  TOrvRowValues right_values = ReadRowValues(*Right, RightColumns);
  TOrvCompareErrors errors{38, 39, {}};
  // The merge below compares right rows against left ones, so right_first lists each pair's names
  // the other way round.
  TOrvCompareErrors right_first{38, 39, {}};
  for (size_t k = 0; k < LeftColumns.size(); ++k) {
    const std::string left = Left->GetColumnName(LeftColumns[k], true);
    const std::string right = Right->GetColumnName(RightColumns[k], true);
    errors.Names.emplace_back(left, right);
    right_first.Names.emplace_back(right, left);
  }
  if (UnionType != soUnion) {
    // Both sides are sorted and j only moves forward, so this is a merge. With left 1,2,2,5 and
    // right 2,3: for 1, j stays at 2 and nothing is found; both 2s find it; for 5, j runs off the
    // end.
    const std::vector<int32_t> left_order = SortedRowOrder(left_values, left_rows, &errors);
    const std::vector<int32_t> right_order = SortedRowOrder(right_values, right_rows, &errors);
    size_t j = 0;
    for (int32_t l : left_order) {
      while (j < right_order.size() &&
             CompareRows(right_values, static_cast<size_t>(right_order[j]), left_values,
                         static_cast<size_t>(l), &right_first) < 0)
        ++j;
      const bool found = j < right_order.size() &&
                         CompareRows(right_values, static_cast<size_t>(right_order[j]), left_values,
                                     static_cast<size_t>(l), &right_first) == 0;
      // Intersect keeps the left rows that found a match (2,2 in the example); except keeps those
      // that did not (1,5).
      if (found == (UnionType == soIntersect)) rows_.emplace_back(0, l);
    }
  }
  if (!distinct_) return;
  // Equal rows appear once, the first one kept: the rows' values in output order, sorted
  // stably, keep the first of every run of equal ones.
  const TOrvRowValues all = ConcatenateRows(rows_, left_values, right_values);
  const std::vector<int32_t> order =
      SortedRowOrder(all, static_cast<int32_t>(all.RowCount), &errors);
  std::vector<bool> drop(rows_.size(), false);
  // The stable sort puts the earliest of each run of equal rows first, and every later one is
  // marked. With values A,B,A the order is 0,2,1, so pick 2 is dropped.
  for (size_t i = 1; i < order.size(); ++i)
    if (CompareRows(all, static_cast<size_t>(order[i - 1]), all, static_cast<size_t>(order[i]),
                    &errors) == 0)
      drop[static_cast<size_t>(order[i])] = true;
  std::vector<std::pair<int32_t, int32_t>> kept;
  kept.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!drop[i]) kept.push_back(rows_[i]);
  rows_ = std::move(kept);
}

void TOrvelAOUnion::Position() {
  if (position_ >= rows_.size()) return;
  // The pick's side chooses which input is sought.
  const auto [side, row] = rows_[position_];
  (side == 0 ? Left : Right)->SeekRow(row);
}

void TOrvelAOUnion::SourceFirst() {
  position_ = 0;
  Position();
}

void TOrvelAOUnion::SourceNext() {
  ++position_;
  Position();
}

bool TOrvelAOUnion::SourceEof() {
  return position_ >= rows_.size();
}

int32_t TOrvelAOUnion::SourceRecordCount() {
  // Before materialising, the count is the number of picks.
  if (Materialized) return TOrvelAO::SourceRecordCount();
  return static_cast<int32_t>(rows_.size());
}

void TOrvelAOUnion::GetColumnValue(TOrvValue& value, int32_t index, bool include_hidden) {
  // Only paired columns without an expression are forwarded, and only before materialising;
  // Prepare clears rows_ afterwards, so later reads go to the base class.
  if (Materialized || index < 0 || index >= static_cast<int32_t>(LeftColumns.size()) ||
      Columns[static_cast<size_t>(index)].Expression != nullptr) {
    TOrvelAO::GetColumnValue(value, index, include_hidden);
    return;
  }
  const bool left = rows_[position_].first == 0;
  const size_t k = static_cast<size_t>(index);
  if (left)
    Left->GetColumnValue(value, LeftColumns[k], true);
  else
    Right->GetColumnValue(value, RightColumns[k], true);
  // A NULL takes the column's type; any other value whose type differs is converted, e.g. a
  // ftSmallint value into an ftInteger column.
  const uint8_t type = Columns[k].DataType;
  if (value.IsNull())
    value.SetNull(type);
  else if (value.DataType() != type)
    value.ConvertTo(type);
}

bool TOrvelAOUnion::LocateStoredValue(int32_t index, TStoredValue& where) {
  if (Materialized || index < 0 || index >= static_cast<int32_t>(LeftColumns.size()) ||
      Columns[static_cast<size_t>(index)].Expression != nullptr)
    return TOrvelAO::LocateStoredValue(index, where);
  const size_t k = static_cast<size_t>(index);
  // The stored value is found in the current pick's input, at its paired column.
  if (rows_[position_].first == 0) return Left->LocateStoredValue(LeftColumns[k], where);
  return Right->LocateStoredValue(RightColumns[k], where);
}

void TOrvelAOUnion::Prepare(bool live) {
  PrepareLive = live;
  Left->Prepare(false);
  Right->Prepare(false);
  if (Condition != nullptr) Condition->Bind(this);
  // BuildRows needs both inputs prepared and the condition bound; the picks are dropped once the
  // result is materialised.
  BuildRows();
  Materialize();
  rows_.clear();
  ApplySortIndex();
}

}  // namespace orv
