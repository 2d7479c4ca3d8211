#include "engine/sqlexec/operators/orvel_ao.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/random.h"
#include "platform/value_text.h"

namespace orv {

namespace {

std::string ReplaceAll(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace

TOrvelAO::TOrvelAO() = default;

TOrvelAO::~TOrvelAO() {
  try {
    DeleteResultTable();
  } catch (...) {
    // A destructor must not throw; the table goes with its store.
  }
}

void TOrvelAO::DeleteResultTable() {
  if (ResultTable == nullptr) return;
  if (IsTableSource) {
    ResultTable->Close();
  } else if (ResultTable->IsTemporaryTable()) {
    ResultTable->DeleteTemporaryTable();
  } else {
    ResultTable->Close();
  }
  ResultTable.reset();
}

int32_t TOrvelAO::SourceRecordCount() {
  return Materialized && ResultTable != nullptr ? ResultTable->RecordCount() : 0;
}

void TOrvelAO::First() {
  if (Materialized) {
    ResultTable->SetSqlRecord(-1);
    ResultTable->First();
  } else {
    SourceFirst();
  }
}

void TOrvelAO::Next() {
  if (Materialized)
    ResultTable->Next();
  else
    SourceNext();
}

bool TOrvelAO::Eof() {
  return Materialized ? ResultTable->Eof() : SourceEof();
}

int32_t TOrvelAO::RecordCount() {
  return Materialized ? ResultTable->RecordCount() : SourceRecordCount();
}

int32_t TOrvelAO::RowCount() {
  if (!Materialized || ResultTable == nullptr) throw EOrvException(17);
  return ResultTable->VisibleCount();
}

void TOrvelAO::SeekRow(int32_t row) {
  ResultTable->SetSqlRecord(row < 0 ? -1 : ResultTable->VisibleRecords()[row]);
}

void TOrvelAO::CheckColumnIndex(int32_t index, int code) const {
  if (index < 0 || index >= ColumnCount()) throw EOrvException::Fmt(code, {}, TableName, index);
}

uint8_t TOrvelAO::ColumnType(int32_t index) {
  CheckColumnIndex(index, 41);
  return Columns[static_cast<size_t>(index)].DataType;
}

int32_t TOrvelAO::ColumnSize(int32_t index) {
  CheckColumnIndex(index, 41);
  return Columns[static_cast<size_t>(index)].DataSize;
}

// Every column takes its source's name; empty names become EXPR numbers and later duplicates
// (ignoring case) get "_1", then further counter digits, until they are unique.
void TOrvelAO::MakeColumnNamesUnique() {
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    if (column.SourceAO != nullptr)
      column.Name = column.SourceAO->GetColumnName(column.SourceIndex, true);
    if (column.Name.empty())
      column.Name = "EXPR" + std::to_string((Random(2147483647u) + GetTickCount()) % 100000u);
    auto clashes = [&](const std::string& name) {
      for (size_t j = 0; j < i; ++j)
        if (SameText(Columns[j].Name, name)) return true;
      return false;
    };
    if (!clashes(column.Name)) continue;
    std::string name = column.Name + "_1";
    for (int counter = 2; clashes(name); ++counter) name += std::to_string(counter);
    column.Name = name;
  }
}

bool TOrvelAO::AnswersTo(std::string_view qualifier) const {
  return qualifier.empty() || SameText(qualifier, TableName) || SameText(qualifier, Alias);
}

int32_t TOrvelAO::FindInInputs(std::string_view name, std::string_view qualifier, bool reveal,
                               std::vector<int32_t>& indexes) {
  int32_t count = 0;
  for (TOrvelAO* input : {Left.get(), Right.get()}) {
    if (input == nullptr) continue;
    std::vector<int32_t> found;
    input->FindColumns(name, qualifier, reveal, found);
    for (int32_t index : found) {
      for (size_t i = 0; i < Columns.size(); ++i) {
        if (Columns[i].SourceAO != input || Columns[i].SourceIndex != index) continue;
        indexes.push_back(static_cast<int32_t>(i));
        if (reveal) Columns[i].Hidden = false;
        ++count;
        break;
      }
    }
  }
  return count;
}

int32_t TOrvelAO::FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                              std::vector<int32_t>& indexes) {
  int32_t count = FindInInputs(name, qualifier, reveal, indexes);
  if (count > 0) return count;
  if (!qualifier.empty() && !SameText(qualifier, TableName) && !SameText(qualifier, Alias))
    return 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    const bool own = Left == nullptr || column.SourceAO == nullptr;
    const bool match =
        name == "*" ? own || qualifier.empty()
                    : SameText(name, column.Name) ||
                          (!column.DisplayName.empty() && SameText(name, column.DisplayName));
    if (!match) continue;
    indexes.push_back(static_cast<int32_t>(i));
    if (reveal) column.Hidden = false;
    ++count;
  }
  return count;
}

std::string TOrvelAO::GetColumnName(int32_t index, bool follow_sources) {
  CheckColumnIndex(index, 11);
  const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  if (follow_sources && column.SourceAO != nullptr && column.Name.empty())
    return column.SourceAO->GetColumnName(column.SourceIndex, true);
  return column.Name;
}

void TOrvelAO::GetColumnValue(TOrvValue& value, int32_t index, bool include_hidden) {
  CheckColumnIndex(index, 41);
  TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  if (column.Hidden && !include_hidden) throw EOrvException::Fmt(16, {}, TableName, index);
  if (column.Expression != nullptr) {
    TOrvValue view;
    column.Expression->GetValue(nullptr, view);
    value = view;
    return;
  }
  if (column.SourceDataset != nullptr) {
    column.SourceDataset->GetFieldValue(value, column.SourceIndex, false);
    return;
  }
  if (column.SourceAO == nullptr) throw EOrvException::Fmt(15, {}, TableName, index);
  if ((NullLeft && column.SourceAO == Left.get()) ||
      (NullRight && column.SourceAO == Right.get())) {
    value.SetNull(column.DataType);
    return;
  }
  column.SourceAO->GetColumnValue(value, column.SourceIndex, true);
}

void TOrvelAO::SetCondition(std::unique_ptr<TOrvExpression> condition) {
  Condition = std::move(condition);
}

void TOrvelAO::SetRange(int32_t first_row, int32_t max_rows) {
  FirstRow = first_row;
  MaxRows = max_rows;
}

void TOrvelAO::SetSelectList(TOrvFields& items, bool distinct) {
  SelectedColumns.clear();
  if (items.Items.empty()) {
    TOrvSelectListItem all;
    all.AllFields = true;
    all.FieldName = "*";
    items.Items.push_back(std::move(all));
  }
  for (TOrvSelectListItem& item : items.Items) {
    if (item.IsExpression) {
      TOrvFieldLink column;
      column.Name = item.Alias.empty() ? UniqueName("Expr") : item.Alias;
      column.DisplayName = column.Name;
      column.Expression = std::move(item.Expression);
      column.Expression->Bind(this);
      column.DataType = column.Expression->GetDataType();
      column.DataSize = column.Expression->GetDataSize();
      column.OwnsExpression = true;
      column.IsAggregate = column.Expression->IsAggregate();
      column.Hidden = false;
      HasExpressions = true;
      Columns.push_back(std::move(column));
      SelectedColumns.push_back(ColumnCount() - 1);
      continue;
    }
    std::vector<int32_t> found;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    const int32_t count = FindColumns(name, item.TableName, true, found);
    if (count == 0)
      throw EOrvException::Fmt(33, {}, item.TableName.empty() ? name : item.TableName + "." + name);
    if (!item.AllFields && count > 1) found.resize(1);
    if (found.size() == 1 && !item.AllFields && !item.Alias.empty())
      Columns[static_cast<size_t>(found[0])].DisplayName = item.Alias;
    for (int32_t index : found) SelectedColumns.push_back(index);
  }
  if (distinct) {
    DistinctFields.clear();
    for (int32_t index : SelectedColumns) {
      if (!DistinctFields.empty()) DistinctFields += ';';
      DistinctFields += Columns[static_cast<size_t>(index)].Name;
    }
  }
  for (int32_t index : SelectedColumns) {
    TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
    if (column.DisplayName.empty()) column.DisplayName = column.Name;
  }
}

void TOrvelAO::SetSortFields(std::string fields, std::string descending,
                             std::string case_insensitive) {
  SortFields = std::move(fields);
  DescendingFields = std::move(descending);
  CaseInsensitiveFields = std::move(case_insensitive);
}

void TOrvelAO::DefineResultFields(TOrvelTable& table, std::vector<int32_t>& output) {
  output = SelectedColumns;
  if (output.empty())
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (!Columns[static_cast<size_t>(i)].Hidden) output.push_back(i);
  for (size_t k = 0; k < output.size(); ++k) {
    const TOrvFieldLink& column = Columns[static_cast<size_t>(output[k])];
    if (column.Hidden) throw EOrvException::Fmt(24, {}, column.Name, column.DisplayName, k);
    uint8_t type = column.DataType == ftAutoInc ? static_cast<uint8_t>(ftInteger) : column.DataType;
    if (type == ftUnknown) type = ftString;
    int32_t size = 0;
    if (type == ftString || type == ftWideString || type == ftBytes)
      size = column.DataSize > 0 ? column.DataSize : 255;
    table.FieldDefs().Add(column.Name, static_cast<TFieldType>(type), size);
  }
}

void TOrvelAO::Materialize() {
  if (Materialized) return;
  std::vector<int32_t> output;
  ResultTable = std::make_unique<TOrvelTable>();
  DefineResultFields(*ResultTable, output);
  if (!IntoTableName.empty()) {
    ResultTable->SetTableName(IntoTableName);
    ResultTable->SetInMemory(IntoInMemory);
    if (!IntoDatabaseFileName.empty()) ResultTable->SetDatabaseFileName(IntoDatabaseFileName);
    TDbInfo info;
    if (FindDbInfo(info)) {
      ResultTable->SetSessionName(info.SessionName);
      if (IntoDatabaseFileName.empty()) ResultTable->SetDatabaseName(info.DatabaseName);
    }
    ResultTable->CreateTable();
  } else {
    ResultTable->CreateTemporaryTable(1000);
  }
  ResultTable->Open();
  const bool sorted = !SortFields.empty();
  int32_t row_no = 0;
  int32_t written = 0;
  bool inserting = false;
  TOrvValue value;
  try {
    for (SourceFirst(); !SourceEof(); SourceNext()) {
      ++row_no;
      if (!sorted) {
        if (MaxRows >= 0 && written >= MaxRows) break;
        if (row_no < FirstRow) continue;
      }
      if (Condition != nullptr) {
        Condition->GetValue(nullptr, value);
        if (!value.IsNull() && value.DataType() != ftBoolean)
          throw EOrvException::Fmt(47, {}, static_cast<int>(value.DataType()));
        if (value.IsNull() || !value.AsBoolean()) continue;
      }
      if (!inserting) {
        ResultTable->BeginDirectInsert();
        inserting = true;
      }
      for (size_t k = 0; k < output.size(); ++k) {
        GetColumnValue(value, output[k], true);
        ResultTable->SetFieldValue(value, static_cast<int32_t>(k));
      }
      ResultTable->Post();
      ++written;
    }
  } catch (...) {
    if (inserting) ResultTable->Cancel();
    throw;
  }
  if (inserting) ResultTable->EndDirectInsert();
  if (!DistinctFields.empty()) ResultTable->SetDistinctFields(DistinctFields);
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    column.SourceAO = nullptr;
    column.SourceDataset = nullptr;
    column.SourceIndex = -1;
    column.Expression.reset();
    column.OwnsExpression = false;
  }
  for (size_t k = 0; k < output.size(); ++k) {
    TOrvFieldLink& column = Columns[static_cast<size_t>(output[k])];
    column.SourceDataset = ResultTable.get();
    column.SourceIndex = static_cast<int32_t>(k);
  }
  Materialized = true;
  Condition.reset();
  NullLeft = NullRight = false;
  Left.reset();
  Right.reset();
}

void TOrvelAO::Prepare(bool live) {
  PrepareLive = live;
  if (Condition != nullptr) Condition->Bind(this);
  if (Left != nullptr) Left->Prepare(false);
  if (Right != nullptr) Right->Prepare(false);
  Materialize();
  ApplySortIndex();
}

// The sorted result shows the TOP range too: a range cannot be applied while rows are still
// being written in input order.
void TOrvelAO::ApplySortIndex() {
  if (SortFields.empty()) return;
  if (ResultTable == nullptr) throw EOrvException(17);
  std::string name;
  ResultTable->CreateTemporaryIndex(ReplaceAll(SortFields, ',', ';'), name,
                                    ReplaceAll(DescendingFields, ',', ';'));
  ResultTable->OpenIndex(name);
  if (!IsTableSource && (FirstRow >= 0 || MaxRows >= 0))
    ResultTable->SetRecordLimits(FirstRow, MaxRows);
}

namespace {

bool FindFirstTable(TOrvelAO& node, TOrvRowSource::TDbInfo& info);

}  // namespace

bool TOrvelAO::FindDbInfo(TDbInfo& info) {
  return FindFirstTable(*this, info);
}

namespace {

bool FindFirstTable(TOrvelAO& node, TOrvRowSource::TDbInfo& info) {
  if (node.IsTableSource && node.ResultTable != nullptr) {
    info.SessionName = node.ResultTable->SessionName();
    info.DatabaseName = node.ResultTable->DatabaseName();
    info.DatabaseFileName = node.ResultTable->DatabaseFileName();
    info.InMemory = node.ResultTable->InMemory();
    return true;
  }
  if (node.Left != nullptr && FindFirstTable(*node.Left, info)) return true;
  return node.Right != nullptr && FindFirstTable(*node.Right, info);
}

void CollectAliases(TOrvelAO& node, std::vector<std::string>& aliases) {
  if (!node.Alias.empty()) {
    for (const std::string& alias : aliases)
      if (SameText(alias, node.Alias)) throw EOrvException::Fmt(1093, {}, node.Alias);
    aliases.push_back(node.Alias);
  }
  if (node.Left != nullptr) CollectAliases(*node.Left, aliases);
  if (node.Right != nullptr) CollectAliases(*node.Right, aliases);
}

}  // namespace

TOrvRowSource::TDbInfo GetDbInfo(TOrvelAO& tree) {
  TOrvRowSource::TDbInfo info;
  if (!FindFirstTable(tree, info))
    throw Exception("Internal Error: GetDbInfo: can't find TOrvelTable in AOTree");
  return info;
}

void CheckAliases(TOrvelAO& tree) {
  std::vector<std::string> aliases;
  CollectAliases(tree, aliases);
}

}  // namespace orv
