/*
 * Opens one stored table when constructed and lists its fields, plus a visible record identifier,
 * as columns whose source is that opened table, so the operator starts out materialised. Prepare
 * binds the condition and then does one of two things. Usually it hands the condition and the row
 * range to the table as a filter, compiled against raw record images when possible and otherwise
 * evaluated through this operator's columns. With an INTO table it copies the selected rows
 * instead; during the copy the opened table sits in base_ and the Source methods walk its visible
 * records, and afterwards it is closed.
 */
#include "engine/sqlexec/operators/orvel_ao_table.h"

#include <optional>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/sqlexec/expressions/orv_record_test.h"
#include "platform/value_text.h"

namespace orv {

TOrvelAOTable::TOrvelAOTable(std::string table_name, std::string password, bool in_memory,
                             std::string session_name, std::string database_file_name,
                             std::string database_name, std::string alias) {
  TableName = std::move(table_name);
  Alias = std::move(alias);
  IsTableSource = true;
  auto table = std::make_unique<TOrvelTable>();
  table->SetSessionName(session_name);
  // An in-memory table with no database named is opened in the database "MEMORY", so the file name
  // below is then not passed.
  if (in_memory && database_name.empty()) database_name = "MEMORY";
  table->SetDatabaseName(database_name);
  if (database_name.empty()) table->SetDatabaseFileName(database_file_name);
  table->SetTableName(TableName);
  table->SetPassword(password);
  table->SetInMemory(in_memory);
  try {
    table->Open();
  } catch (const Exception&) {
    // The table component reports a missing or unreadable table with its own plain text.
    throw EOrvException::Fmt(4, {}, TableName, database_name, database_file_name,
                             in_memory ? 1 : 0);
  }
  // Each stored field becomes a column in stored order, with SourceIndex set to its field number
  // in the opened table.
  const TOrvelTableFiles& files = table->DataManager()->Table();
  for (size_t i = 0; i < files.Fields().size(); ++i) {
    const FieldHeaderType& field = files.Fields()[i];
    TOrvFieldLink column;
    column.Name = field.Name;
    column.DataType = static_cast<uint8_t>(field.Type);
    column.DataSize = field.Size;
    column.SourceDataset = table.get();
    column.SourceIndex = static_cast<int32_t>(i);
    Columns.push_back(std::move(column));
  }
  // The identifier column comes after all fields and has SourceIndex -1, having no field number;
  // with 3 fields it is column 3.
  if (files.Header().IdVisibility == kIdentifierVisible) {
    TOrvFieldLink column;
    column.Name = files.Header().IdFieldName;
    column.DataType = ftAutoInc;
    column.DataSize = 4;
    column.SourceDataset = table.get();
    column.SourceIndex = -1;
    Columns.push_back(std::move(column));
  }
  // The columns hold table.get(); moving the unique_ptr keeps that object, so those pointers stay
  // valid.
  ResultTable = std::move(table);
  Materialized = true;
}

TOrvelAOTable::~TOrvelAOTable() = default;

// An empty qualifier matches any table; otherwise it must match the table name or the alias under
// SameText.
bool TOrvelAOTable::AnswersTo(std::string_view qualifier) const {
  return qualifier.empty() || SameText(qualifier, TableName) || SameText(qualifier, Alias);
}

void TOrvelAOTable::SetSelectList(TOrvFields& items, bool distinct) {
  for (const TOrvSelectListItem& item : items.Items) {
    // Checking stops at the first unqualified all-fields item; items after it are not checked.
    if (item.AllFields && item.TableName.empty()) break;
    if (!item.IsExpression && !item.TableName.empty() && !AnswersTo(item.TableName))
      throw EOrvException::Fmt(14, ResultTable->Name(), TableName, Alias, item.TableName);
  }
  TOrvelAO::SetSelectList(items, distinct);
}

// True only for a reference bound to this very operator, within the column range, whose column has
// no expression and reads ResultTable; the field number is the column's SourceIndex, so -1 for the
// identifier.
bool TOrvelAOTable::ReadsTableField(const TOrvExprNodeField& field, int32_t& field_no) const {
  const TOrvRowSource* own = this;
  if (field.Source != own || field.FieldIndex < 0 || field.FieldIndex >= ColumnCount())
    return false;
  const TOrvFieldLink& column = Columns[static_cast<size_t>(field.FieldIndex)];
  if (column.Expression != nullptr || column.SourceDataset != ResultTable.get()) return false;
  field_no = column.SourceIndex;
  return true;
}

bool TOrvelAOTable::ApplyConditionAsRecordTest() {
  // Nothing is installed when there is no condition tree or data manager, or when Compile rejects
  // the tree.
  if (Condition == nullptr || Condition->Root == nullptr) return false;
  TOrvelTable* table = ResultTable.get();
  TOrvelDataManager* manager = table->DataManager();
  if (manager == nullptr) return false;
  auto resolve = [this](const TOrvExprNodeField& field, int32_t& field_no) {
    return ReadsTableField(field, field_no);
  };
  // The table's record geometry and field headers let field references map to places in the raw
  // record image, through ReadsTableField.
  std::optional<TOrvRecordTest> test = TOrvRecordTest::Compile(
      *Condition->Root, manager->Table().Geometry(), manager->Table().Fields(), resolve);
  if (!test) return false;
  // The filters hold a raw pointer, so Condition must outlive the table's filter.
  TOrvExpression* condition = Condition.get();
  table->SetFilterExpression(
      [condition](TOrvValue& result) { condition->GetValue(nullptr, result); },
      [test = std::move(*test)](const uint8_t* image) {
        // Only True passes; a NULL (unknown) result fails the record just as False does.
        return test.Test(image) == TOrvTruth::True;
      });
  return true;
}

void TOrvelAOTable::ApplyConditionToTable() {
  if (Condition != nullptr && !ApplyConditionAsRecordTest()) {
    // Evaluated through this operator's columns, which read the record being tested; that
    // also reaches a visible record identifier, which has no field number of its own.
    // The result is read at once, before the next record is tested, so a view of the
    // condition's value serves.
    TOrvExpression* condition = Condition.get();
    ResultTable->SetFilterExpression(
        [condition](TOrvValue& result) { condition->GetValue(nullptr, result); });
  }
  // Negative FirstRow and MaxRows mean no limit; if either is set, both go to the table.
  if (FirstRow >= 0 || MaxRows >= 0) ResultTable->SetRecordLimits(FirstRow, MaxRows);
}

void TOrvelAOTable::Prepare(bool live) {
  PrepareLive = live;
  if (Condition != nullptr) Condition->Bind(this);
  // copied_into_ makes a second Prepare skip the copy; the copy path applies neither the filter
  // nor the sort index here.
  if (!IntoTableName.empty() && !copied_into_) {
    CopyIntoTable();
    return;
  }
  // A live Prepare leaves the condition off the table.
  if (!live) ApplyConditionToTable();
  ApplySortIndex();
}

void TOrvelAOTable::CopyIntoTable() {
  // The condition and range are applied while copying, over the rows in the sort order.
  ApplySortIndex();
  // The copy is written in sort order, so the sort fields are dropped once the index is applied.
  SortFields.clear();
  DescendingFields.clear();
  CaseInsensitiveFields.clear();
  // ResultTable is left empty and Materialized cleared before Materialize runs; with base_ set,
  // the Source methods below walk base_'s visible records.
  base_ = std::move(ResultTable);
  Materialized = false;
  Materialize();
  // Once base_ is released, SourceEof reports end at once and SourceRecordCount falls back to the
  // base class.
  base_->Close();
  base_.reset();
  copied_into_ = true;
  // The copy holds exactly the selected rows.
  FirstRow = -1;
  MaxRows = -1;
}

bool TOrvelAOTable::FindDbInfo(TDbInfo& info) {
  // During the copy the source table's location is reported, not that of the result being built.
  TOrvelTable* table = base_ != nullptr ? base_.get() : ResultTable.get();
  if (table == nullptr) return false;
  info.SessionName = table->SessionName();
  info.DatabaseName = table->DatabaseName();
  info.DatabaseFileName = table->DatabaseFileName();
  info.InMemory = table->InMemory();
  return true;
}

void TOrvelAOTable::SeekBase() {
  // Past the last visible record nothing is sought: with 5 visible records, position 5 leaves the
  // record as it was and SourceEof ends the walk.
  if (base_ != nullptr && base_position_ < base_->VisibleCount())
    base_->SetSqlRecord(base_->VisibleRecords()[base_position_]);
}

void TOrvelAOTable::SourceFirst() {
  base_position_ = 0;
  SeekBase();
}

void TOrvelAOTable::SourceNext() {
  ++base_position_;
  SeekBase();
}

bool TOrvelAOTable::SourceEof() {
  return base_ == nullptr || base_position_ >= base_->VisibleCount();
}

int32_t TOrvelAOTable::SourceRecordCount() {
  if (base_ == nullptr) return TOrvelAO::SourceRecordCount();
  return base_->VisibleCount();
}

}  // namespace orv
