/*
 * Joins two inputs as a list of (left row, right row) pairs. The constructor lays out the left
 * input's columns, then the right's, and resolves the key columns: by equal names for NATURAL,
 * otherwise from the given key lists. Prepare prepares both inputs; BuildPairs sorts each side by
 * its keys and merges them, and ApplyCondition keeps only pairs whose condition is true. Position
 * seeks both inputs to the current pair and flags a missing side through NullLeft and NullRight.
 * Until materialized, RowCount, SeekRow, LeafRows and StoredColumn answer from the pairs and the
 * inputs' stored records, so operators above can read key values without copied rows.
 */
#include "engine/sqlexec/operators/orvel_ao_join.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/operators/orvel_ao_row_list.h"
#include "platform/value_text.h"

namespace orv {

TOrvelAOJoin::TOrvelAOJoin(std::unique_ptr<TOrvelAO> left, const TOrvFields* left_keys,
                           const TOrvFields* right_keys, bool natural, int32_t join_type,
                           std::unique_ptr<TOrvelAO> right)
    : JoinType(join_type) {
  Left = std::move(left);
  Right = std::move(right);
  // A NATURAL join of type jtCross is not treated as a cross join; IsInner then holds, and it
  // holds for union joins too.
  IsCross = join_type == jtCross && !natural;
  IsUnionJoin = join_type == jtUnion;
  IsOuter = join_type == jtLeftOuter || join_type == jtRightOuter || join_type == jtFullOuter;
  IsInner = !IsCross && !IsOuter;
  for (TOrvelAO* input : {Left.get(), Right.get()}) {
    for (int32_t i = 0; i < input->ColumnCount(); ++i) {
      const TOrvFieldLink& source = input->Columns[static_cast<size_t>(i)];
      TOrvFieldLink column;
      column.Name = source.Name;
      column.DataType = source.DataType;
      column.DataSize = source.DataSize;
      column.DisplayName = source.DisplayName;
      column.Hidden = source.Hidden;
      column.SourceAO = input;
      column.SourceIndex = i;
      Columns.push_back(std::move(column));
    }
  }
  MakeColumnNamesUnique();
  if (natural) {
    const int32_t left_count = Left->ColumnCount();
    for (int32_t i = 0; i < left_count; ++i) {
      for (int32_t j = 0; j < Right->ColumnCount(); ++j) {
        // Names are compared on the inputs' own columns, not on the join's uniquified ones. Each
        // equal pair becomes a key, so a left name matching two right columns gives two keys.
        if (!SameText(Left->Columns[static_cast<size_t>(i)].Name,
                      Right->Columns[static_cast<size_t>(j)].Name))
          continue;
        LeftKeys.push_back(i);
        RightKeys.push_back(j);
        // Both copies of a natural key are shown even where the input hid them.
        Columns[static_cast<size_t>(i)].Hidden = false;
        Columns[static_cast<size_t>(left_count + j)].Hidden = false;
      }
    }
    // With no common names, NATURAL pairs every left row with every right row.
    if (LeftKeys.empty()) IsCross = true;
    MergeKeys(LeftKeys.size());
  } else if (!IsCross) {
    // Any non-cross join needs both key lists, else error 22.
    if (left_keys == nullptr || right_keys == nullptr) throw EOrvException::Fmt(22, {}, 0);
    ResolveKeys(*left_keys, *right_keys);
    // In an inner join both copies of each key hold the same value, so every key is merged; outer
    // joins merge none here.
    if (JoinType == jtInner) MergeKeys(LeftKeys.size());
  }
}

int32_t TOrvelAOJoin::FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                                  std::vector<int32_t>& indexes) {
  // first marks where this call's matches begin, since indexes may already hold entries from
  // before.
  const auto first = static_cast<std::ptrdiff_t>(indexes.size());
  int32_t count = TOrvelAO::FindColumns(name, qualifier, reveal, indexes);
  // Only an ambiguous bare name can stand for a merged key.
  if (count < 2 || name == "*" || !qualifier.empty()) return count;
  const int32_t left_count = Left->ColumnCount();
  for (size_t k = 0; k < merged_keys_; ++k) {
    const int32_t left = LeftKeys[k];
    const int32_t right = left_count + RightKeys[k];
    const auto begin = indexes.begin() + first;
    if (std::find(begin, indexes.end(), left) == indexes.end() ||
        std::find(begin, indexes.end(), right) == indexes.end())
      continue;
    // The copy from the side whose rows are kept stays: the left one, unless the join is a right
    // outer join. With USING (id) at left column 0 and join column 3, a bare id finds [0, 3]; an
    // inner join drops 3 and returns 1.
    const int32_t dropped = JoinType == jtRightOuter ? left : right;
    indexes.erase(std::find(begin, indexes.end(), dropped));
    --count;
  }
  return count;
}

void TOrvelAOJoin::ResolveKeys(const TOrvFields& left_keys, const TOrvFields& right_keys) {
  if (left_keys.Count() != right_keys.Count())
    throw EOrvException::Fmt(6, {}, left_keys.Count(), right_keys.Count());
  if (left_keys.Count() == 0) throw EOrvException::Fmt(22, {}, 0);
  const int32_t left_count = Left->ColumnCount();
  for (int32_t i = 0; i < left_keys.Count(); ++i) {
    const TOrvSelectListItem& l = left_keys.Items[static_cast<size_t>(i)];
    const TOrvSelectListItem& r = right_keys.Items[static_cast<size_t>(i)];
    std::vector<int32_t> right_found;
    // Keys resolve among the join's columns, right side first; each must match exactly one column
    // (errors 20 and 21 report the pair's position and the count).
    const int32_t right_count = FindColumns(r.FieldName, r.TableName, true, right_found);
    if (right_count != 1) throw EOrvException::Fmt(20, {}, TableName, r.FieldName, i, right_count);
    std::vector<int32_t> left_found;
    const int32_t left_match = FindColumns(l.FieldName, l.TableName, true, left_found);
    if (left_match != 1) throw EOrvException::Fmt(21, {}, TableName, l.FieldName, i, left_match);
    int32_t a = left_found[0];
    int32_t b = right_found[0];
    // The two columns of a pair must come from different inputs (error 27); a pair written right
    // side first is swapped, so ON b.x = a.y works like ON a.y = b.x.
    if ((a < left_count) == (b < left_count))
      throw EOrvException::Fmt(27, {}, l.FieldName, r.FieldName, a, b);
    if (a >= left_count) std::swap(a, b);
    LeftKeys.push_back(a);
    // RightKeys holds the right input's own column numbers.
    RightKeys.push_back(b - left_count);
  }
}

void TOrvelAOJoin::BuildPairs() {
  pairs_.clear();
  // Leaf rows cached for the previous pairs no longer apply.
  leaf_rows_.reset();
  leaf_rows_made_ = false;
  const int32_t left_rows = Left->RowCount();
  const int32_t right_rows = Right->RowCount();
  if (IsCross) {
    pairs_.reserve(static_cast<size_t>(left_rows) * static_cast<size_t>(right_rows));
    // Pairs come out left-major: 2 left rows by 3 right rows give (0,0), (0,1), (0,2), (1,0) and
    // so on.
    for (int32_t l = 0; l < left_rows; ++l)
      for (int32_t r = 0; r < right_rows; ++r) pairs_.emplace_back(l, r);
    return;
  }
  const TOrvRowValues left_keys = ReadRowValues(*Left, LeftKeys);
  const TOrvRowValues right_keys = ReadRowValues(*Right, RightKeys);
  // Each key pair's column names go into the error data, so a failed comparison reports the two
  // columns involved.
  TOrvCompareErrors errors{26, 29, {}};
  for (size_t k = 0; k < LeftKeys.size(); ++k)
    errors.Names.emplace_back(Left->GetColumnName(LeftKeys[k], true),
                              Right->GetColumnName(RightKeys[k], true));
  const std::vector<int32_t> left_order = SortedRowOrder(left_keys, left_rows, &errors);
  const std::vector<int32_t> right_order = SortedRowOrder(right_keys, right_rows, &errors);
  // A left outer join keeps unmatched left rows, a right outer join keeps unmatched right rows,
  // and a full outer join keeps both; the other types drop them.
  const bool keep_left = JoinType == jtLeftOuter || JoinType == jtFullOuter;
  const bool keep_right = JoinType == jtRightOuter || JoinType == jtFullOuter;
  // Both inputs in key order, NULL keys first, merged run of equal keys by run of equal keys.
  auto merge = [&](auto compare, auto left_null, auto right_null) {
    size_t i = 0;
    size_t j = 0;
    // The loop runs until both sides are used up, so trailing unmatched rows of a kept side still
    // come out.
    while (i < left_order.size() || j < right_order.size()) {
      const size_t l = i < left_order.size() ? static_cast<size_t>(left_order[i]) : 0;
      const size_t r = j < right_order.size() ? static_cast<size_t>(right_order[j]) : 0;
      int order;
      // An exhausted side sorts after everything. A row with a NULL key matches nothing: it counts
      // as smaller than the other side and is emitted alone only if its side is kept.
      if (i >= left_order.size())
        order = 1;
      else if (j >= right_order.size())
        order = -1;
      else if (left_null(l))
        order = -1;
      else if (right_null(r))
        order = 1;
      else
        order = compare(left_keys, l, right_keys, r);
      if (order < 0) {
        if (keep_left) pairs_.emplace_back(static_cast<int32_t>(l), -1);
        ++i;
        continue;
      }
      if (order > 0) {
        if (keep_right) pairs_.emplace_back(-1, static_cast<int32_t>(r));
        ++j;
        continue;
      }
      // On equal keys, both runs of equal keys are measured and every combination is emitted
      // left-major. Left keys 1,2,2 and right keys 2,2,3 give, in a full outer join, (1,-1), then
      // four pairs of the 2s, then (-1,3); an inner join keeps only the four.
      size_t i_end = i + 1;
      while (i_end < left_order.size() &&
             compare(left_keys, static_cast<size_t>(left_order[i_end]), left_keys, l) == 0)
        ++i_end;
      size_t j_end = j + 1;
      while (j_end < right_order.size() &&
             compare(right_keys, static_cast<size_t>(right_order[j_end]), right_keys, r) == 0)
        ++j_end;
      for (size_t a = i; a < i_end; ++a)
        for (size_t b = j; b < j_end; ++b) pairs_.emplace_back(left_order[a], right_order[b]);
      i = i_end;
      j = j_end;
    }
  };
  // The plain numeric comparison applies only to a single key that both sides read as integers.
  if (left_keys.Integers && right_keys.Integers && LeftKeys.size() == 1) {
    // One integer key, as joins on record identifiers have: compared as plain numbers.
    merge(
        [](const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b, size_t row_b) {
          const bool null_a = a.Nulls[row_a] != 0;
          const bool null_b = b.Nulls[row_b] != 0;
          if (null_a || null_b) return null_a == null_b ? 0 : null_a ? -1 : 1;
          const int64_t x = a.Ints[row_a];
          const int64_t y = b.Ints[row_b];
          return x < y ? -1 : x > y ? 1 : 0;
        },
        [&](size_t l) { return left_keys.Nulls[l] != 0; },
        [&](size_t r) { return right_keys.Nulls[r] != 0; });
    return;
  }
  // Other keys go through CompareRows, which compares mixed types and raises the join's error
  // codes 26 and 29.
  merge([&](const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b,
            size_t row_b) { return CompareRows(a, row_a, b, row_b, &errors); },
        [&](size_t l) { return left_keys.HasNull(l); },
        [&](size_t r) { return right_keys.HasNull(r); });
}

void TOrvelAOJoin::Position() {
  if (position_ >= pairs_.size()) return;
  const auto [l, r] = pairs_[position_];
  // NullLeft and NullRight tell column reads which side of an outer row is missing.
  NullLeft = l < 0;
  NullRight = r < 0;
  if (l >= 0) Left->SeekRow(l);
  if (r >= 0) Right->SeekRow(r);
}

void TOrvelAOJoin::SourceFirst() {
  position_ = 0;
  Position();
}

void TOrvelAOJoin::SourceNext() {
  ++position_;
  Position();
}

bool TOrvelAOJoin::SourceEof() {
  return position_ >= pairs_.size();
}

int32_t TOrvelAOJoin::SourceRecordCount() {
  if (Materialized) return TOrvelAO::SourceRecordCount();
  return static_cast<int32_t>(pairs_.size());
}

int32_t TOrvelAOJoin::RowCount() {
  if (Materialized) return TOrvelAO::RowCount();
  return static_cast<int32_t>(pairs_.size());
}

void TOrvelAOJoin::SeekRow(int32_t row) {
  if (Materialized) {
    TOrvelAO::SeekRow(row);
    return;
  }
  // A negative row, such as ReadRowValues passes after reading, is ignored.
  if (row < 0) return;
  position_ = static_cast<size_t>(row);
  Position();
}

std::shared_ptr<const TOrvLeafRows> TOrvelAOJoin::LeafRows() {
  if (Materialized) return TOrvelAO::LeafRows();
  // The leaf rows are built once per pair list, even when the result is nullptr; BuildPairs and
  // ApplyCondition clear the flag.
  if (leaf_rows_made_) return leaf_rows_;
  leaf_rows_made_ = true;
  const std::shared_ptr<const TOrvLeafRows> left = Left->LeafRows();
  const std::shared_ptr<const TOrvLeafRows> right = Right->LeafRows();
  // Unless both sides have leaf rows, the join's rows cannot be mapped to stored records.
  if (left == nullptr || right == nullptr) return nullptr;
  auto rows = std::make_shared<TOrvLeafRows>();
  rows->Rows = pairs_.size();
  // Each leaf of a side gets one record number per pair: the side's record for that pair's row, or
  // -1 where that side is NULL. A pair (2,-1) takes from[2] on every left leaf and -1 on every
  // right leaf.
  auto add_side = [&](const TOrvLeafRows& side, bool is_left) {
    for (size_t l = 0; l < side.Leaves.size(); ++l) {
      rows->Leaves.push_back(side.Leaves[l]);
      const std::vector<int32_t>& from = side.Records[l];
      std::vector<int32_t>& records = rows->Records.emplace_back(pairs_.size());
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const int32_t row = is_left ? pairs_[i].first : pairs_[i].second;
        records[i] = row < 0 ? -1 : from[static_cast<size_t>(row)];
      }
    }
  };
  add_side(*left, true);
  add_side(*right, false);
  leaf_rows_ = std::move(rows);
  return leaf_rows_;
}

bool TOrvelAOJoin::StoredColumn(int32_t index, TOrvelAO*& leaf, int32_t& field) {
  if (Materialized) return TOrvelAO::StoredColumn(index, leaf, field);
  if (index < 0 || index >= ColumnCount()) return false;
  const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  // Computed columns are not stored; plain columns are passed to the input they come from.
  if (column.Expression != nullptr || column.SourceAO == nullptr) return false;
  return column.SourceAO->StoredColumn(column.SourceIndex, leaf, field);
}

void TOrvelAOJoin::ApplyCondition() {
  if (Condition == nullptr) return;
  std::vector<std::pair<int32_t, int32_t>> kept;
  TOrvValue value;
  // position_ walks the pairs so that Position places both inputs on each pair before the
  // condition reads them; it ends past the last pair.
  for (position_ = 0; position_ < pairs_.size(); ++position_) {
    Position();
    Condition->GetValue(nullptr, value);
    // A NULL result drops the pair just as false does; any non-boolean result raises error 47.
    if (!value.IsNull() && value.DataType() != ftBoolean)
      throw EOrvException::Fmt(47, {}, static_cast<int>(value.DataType()));
    if (!value.IsNull() && value.AsBoolean()) kept.push_back(pairs_[position_]);
  }
  pairs_ = std::move(kept);
  leaf_rows_.reset();
  leaf_rows_made_ = false;
  // The kept pairs already satisfy the condition, so it is dropped.
  Condition.reset();
}

// A join read by another operator stays a list of row pairs over its inputs: only the root of
// a tree, or a join with sorting, computed columns or a named result, is written to a table.
void TOrvelAOJoin::Prepare(bool live) {
  PrepareLive = live;
  // The condition is bound before the pairs exist, because ApplyCondition evaluates it over them.
  if (Condition != nullptr) Condition->Bind(this);
  Left->Prepare(false);
  Right->Prepare(false);
  BuildPairs();
  ApplyCondition();
  // Otherwise the pair list stays and the overridden readers answer from it.
  if (!live && SortFields.empty() && IntoTableName.empty() && !HasExpressions) return;
  Materialize();
  pairs_.clear();
  // shrink_to_fit releases the pair list's memory, since the materialized rows take its place.
  pairs_.shrink_to_fit();
  leaf_rows_.reset();
  ApplySortIndex();
}

}  // namespace orv
