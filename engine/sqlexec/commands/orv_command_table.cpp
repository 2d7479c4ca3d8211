#include "engine/sqlexec/commands/orv_command_table.h"

#include <optional>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/sqlexec/expressions/orv_record_test.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"

namespace orv {

namespace {

// Sets the operator's condition as its table's filter, decided on the record images when it
// is simple enough; false when it is not, and nothing was set.
bool ApplyConditionAsRecordTest(TOrvelAOTable& source) {
  if (source.Condition == nullptr || source.Condition->Root == nullptr) return false;
  TOrvelTable* table = source.ResultTable.get();
  TOrvelDataManager* manager = table->DataManager();
  if (manager == nullptr) return false;
  const TOrvRowSource* own = &source;
  auto resolve = [&](const TOrvExprNodeField& field, int32_t& field_no) {
    if (field.Source != own || field.FieldIndex < 0 || field.FieldIndex >= source.ColumnCount())
      return false;
    const TOrvFieldLink& column = source.Columns[static_cast<size_t>(field.FieldIndex)];
    if (column.Expression != nullptr || column.SourceDataset != table) return false;
    field_no = column.SourceIndex;
    return true;
  };
  std::optional<TOrvRecordTest> test = TOrvRecordTest::Compile(
      *source.Condition->Root, manager->Table().Geometry(), manager->Table().Fields(), resolve);
  if (!test) return false;
  TOrvExpression* condition = source.Condition.get();
  table->SetFilterExpression(
      [condition](TOrvValue& result) { condition->GetValue(nullptr, result); },
      [test = std::move(*test)](const uint8_t* image) {
        return test.Test(image) == TOrvTruth::True;
      });
  if (source.FirstRow >= 0 || source.MaxRows >= 0)
    table->SetRecordLimits(source.FirstRow, source.MaxRows);
  return true;
}

}  // namespace

std::unique_ptr<TOrvelTable> MakeCommandTable(const TOrvQueryContext& query,
                                              const std::string& table_name,
                                              const std::string& password, bool in_memory) {
  auto table = std::make_unique<TOrvelTable>();
  table->SetSessionName(query.SessionName);
  std::string database_name = query.DatabaseName;
  if (in_memory && database_name.empty()) database_name = "MEMORY";
  table->SetDatabaseName(database_name);
  if (database_name.empty()) table->SetDatabaseFileName(query.DatabaseFileName);
  table->SetTableName(table_name);
  table->SetPassword(password);
  table->SetInMemory(in_memory);
  return table;
}

std::unique_ptr<TOrvelTable> OpenAppendTable(const TOrvQueryContext& query,
                                             const std::string& table_name,
                                             const std::string& password, bool in_memory) {
  std::unique_ptr<TOrvelTable> table = MakeCommandTable(query, table_name, password, in_memory);
  table->SetCacheEnabled(false);
  table->SetRecordLimits(-1, 0);
  table->Open();
  return table;
}

void CheckSingleTableSelect(const TOrvelSQLSelect& select) {
  if (select.From.size() != 1 || select.From[0]->IsJoin || select.GroupBy.Count() > 0 ||
      select.Having != nullptr || !select.IntoTable.empty() || select.Distinct ||
      select.TopCount >= 0 || select.TopStart >= 0)
    throw EOrvException(1094);
}

TOrvelAOTable& RunTargetSelect(TOrvelSQLSelect& select, TOrvQueryContext& query, bool live) {
  select.Execute(query, live);
  auto* table = dynamic_cast<TOrvelAOTable*>(select.GetRoot());
  if (table == nullptr || table->ResultTable == nullptr) throw EOrvException(1094);
  if (live && !ApplyConditionAsRecordTest(*table)) table->ApplyConditionToTable();
  return *table;
}

bool CommandTableExists(const TOrvQueryContext& query, const std::string& table_name,
                        bool in_memory) {
  return MakeCommandTable(query, table_name, "", in_memory)->Exists();
}

}  // namespace orv
