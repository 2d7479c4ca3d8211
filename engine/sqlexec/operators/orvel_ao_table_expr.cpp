/*
 * Wraps one input and republishes each of its columns, by index, as a column read from that input.
 * Prepare prepares the input non-live and records its row count. Materialize then runs, while the
 * Source methods seek the input row by row.
 */
#include "engine/sqlexec/operators/orvel_ao_table_expr.h"

namespace orv {

TOrvelAOTableExpr::TOrvelAOTableExpr(std::unique_ptr<TOrvelAO> input) {
  Left = std::move(input);
  for (int32_t i = 0; i < Left->ColumnCount(); ++i) {
    const TOrvFieldLink& source = Left->Columns[static_cast<size_t>(i)];
    TOrvFieldLink column;
    column.Name = source.Name;
    column.DisplayName = source.DisplayName;
    column.DataType = source.DataType;
    column.DataSize = source.DataSize;
    column.SourceAO = Left.get();
    column.SourceIndex = i;
    Columns.push_back(std::move(column));
  }
}

void TOrvelAOTableExpr::Position() {
  // Positions from rows_ onward seek nothing, and SourceEof then ends the walk.
  if (position_ < rows_) Left->SeekRow(position_);
}

void TOrvelAOTableExpr::SourceFirst() {
  position_ = 0;
  Position();
}

void TOrvelAOTableExpr::SourceNext() {
  ++position_;
  Position();
}

bool TOrvelAOTableExpr::SourceEof() {
  return position_ >= rows_;
}

int32_t TOrvelAOTableExpr::SourceRecordCount() {
  // Before materialising, the count is the input's row count taken in Prepare.
  return Materialized ? TOrvelAO::SourceRecordCount() : rows_;
}

void TOrvelAOTableExpr::Prepare(bool live) {
  PrepareLive = live;
  if (Condition != nullptr) Condition->Bind(this);
  Left->Prepare(false);
  rows_ = Left->RowCount();
  Materialize();
  ApplySortIndex();
}

}  // namespace orv
