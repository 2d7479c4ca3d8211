/*
 * Groups the input's rows. The constructor mirrors the input's columns and resolves the group
 * fields to column indexes. SetSelectList requires every plain select item to be one of those
 * group columns. Prepare sorts the input by its group values into runs of equal values and
 * materializes one row per run. For each run, Position fills the aggregates of the select list and
 * of an aggregate condition, then leaves the input on the run's first row for the other columns to
 * read. The sort order and runs are kept only until Materialize.
 */
#include "engine/sqlexec/operators/orvel_ao_group_by.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/operators/orvel_ao_row_list.h"

namespace orv {

TOrvelAOGroupBy::TOrvelAOGroupBy(std::unique_ptr<TOrvelAO> input, const TOrvFields* group_fields) {
  Left = std::move(input);
  for (int32_t i = 0; i < Left->ColumnCount(); ++i) {
    const TOrvFieldLink& source = Left->Columns[static_cast<size_t>(i)];
    TOrvFieldLink column;
    column.Name = source.DisplayName.empty() ? source.Name : source.DisplayName;
    column.DataType = source.DataType;
    column.DataSize = source.DataSize;
    column.SourceAO = Left.get();
    column.SourceIndex = i;
    Columns.push_back(std::move(column));
  }
  // Without group fields NoGroupFields stays true and GroupColumns stays empty, so the whole input
  // becomes a single group.
  if (group_fields == nullptr || group_fields->Count() == 0) return;
  NoGroupFields = false;
  for (int32_t i = 0; i < group_fields->Count(); ++i) {
    const TOrvSelectListItem& item = group_fields->Items[static_cast<size_t>(i)];
    std::vector<int32_t> found;
    // Each group field must name exactly one column; zero or several matches raise error 46 with
    // the field's position and the match count.
    const int32_t count = FindColumns(item.FieldName, item.TableName, true, found);
    if (count != 1) throw EOrvException::Fmt(46, {}, TableName, item.FieldName, i, count);
    GroupColumns.push_back(found[0]);
  }
}

void TOrvelAOGroupBy::SetSelectList(TOrvFields& items, bool distinct) {
  // Only bare columns are checked; expressions and * items are skipped.
  std::vector<std::pair<std::string, std::string>> plain;
  for (const TOrvSelectListItem& item : items.Items)
    if (!item.IsExpression && !item.AllFields) plain.emplace_back(item.TableName, item.FieldName);
  TOrvelAO::SetSelectList(items, distinct);
  for (const auto& [table, field] : plain) {
    std::vector<int32_t> found;
    if (FindColumns(field, table, false, found) == 0)
      throw EOrvException::Fmt(48, {}, table, field);
    // A plain select column must be one of GroupColumns, else error 49; without group fields
    // GroupColumns is empty, so every plain column is rejected.
    if (std::find(GroupColumns.begin(), GroupColumns.end(), found[0]) == GroupColumns.end())
      throw EOrvException::Fmt(49, {}, table, field, found[0],
                               Columns[static_cast<size_t>(found[0])].Name);
  }
}

void TOrvelAOGroupBy::BuildRuns() {
  runs_.clear();
  const int32_t rows = Left->RowCount();
  std::vector<int32_t> input_columns;
  for (int32_t column : GroupColumns)
    input_columns.push_back(Columns[static_cast<size_t>(column)].SourceIndex);
  // Group values are read by the input's own column numbers, hence the mapping through
  // SourceIndex.
  const TOrvRowValues values = ReadRowValues(*Left, input_columns);
  const TOrvCompareErrors errors{51, 52, {}};
  // CompareRows treats two NULLs as equal, so NULL group values sort together and form one run;
  // comparison failures raise 51 or 52.
  order_ = SortedRowOrder(values, rows, &errors);
  if (NoGroupFields) {
    // One run over all rows, even over none: an empty input still yields one group whose
    // aggregates stay as reset.
    runs_.emplace_back(0, order_.size());
    return;
  }
  size_t begin = 0;
  // i goes one past the end so the last run is closed; a row starts a new run when it differs from
  // the current run's first row. Sorted keys 1,1,2 give runs [0,2) and [2,3); no rows give no
  // runs.
  for (size_t i = 1; i <= order_.size(); ++i) {
    if (i < order_.size() && CompareRows(values, static_cast<size_t>(order_[begin]), values,
                                         static_cast<size_t>(order_[i]), &errors) == 0)
      continue;
    if (begin < i) runs_.emplace_back(begin, i);
    begin = i;
  }
}

// Accumulates the run's aggregates and leaves the input on the run's first row, whose group
// values the group columns show.
void TOrvelAOGroupBy::Position() {
  if (position_ >= runs_.size()) return;
  const auto [begin, end] = runs_[position_];
  std::vector<TOrvExpression*> aggregates;
  for (TOrvFieldLink& column : Columns)
    if (column.Expression != nullptr && column.IsAggregate)
      aggregates.push_back(column.Expression.get());
  // A condition holding aggregates is accumulated over the same run as the aggregate columns.
  if (Condition != nullptr && Condition->IsAggregate()) aggregates.push_back(Condition.get());
  for (TOrvExpression* aggregate : aggregates) aggregate->ResetAggregates();
  for (size_t i = begin; i < end; ++i) {
    Left->SeekRow(order_[i]);
    for (TOrvExpression* aggregate : aggregates) aggregate->Accumulate();
  }
  // An empty run, possible only without group fields, leaves the input where it was.
  if (begin < end) Left->SeekRow(order_[begin]);
}

void TOrvelAOGroupBy::SourceFirst() {
  position_ = 0;
  Position();
}

void TOrvelAOGroupBy::SourceNext() {
  ++position_;
  Position();
}

bool TOrvelAOGroupBy::SourceEof() {
  return position_ >= runs_.size();
}

int32_t TOrvelAOGroupBy::SourceRecordCount() {
  if (Materialized) return TOrvelAO::SourceRecordCount();
  return static_cast<int32_t>(runs_.size());
}

void TOrvelAOGroupBy::Prepare(bool live) {
  PrepareLive = live;
  // The condition is bound to this operator's columns before any run is accumulated.
  if (Condition != nullptr) Condition->Bind(this);
  Left->Prepare(false);
  BuildRuns();
  Materialize();
  // Once materialized, runs and order are freed; SourceEof then reports true and SourceRecordCount
  // answers from the materialized rows.
  runs_.clear();
  order_.clear();
  ApplySortIndex();
}

}  // namespace orv
