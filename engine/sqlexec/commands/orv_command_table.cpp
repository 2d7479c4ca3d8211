/*
 * Builds the table components that data-changing SQL commands work on, and checks and runs the
 * SELECT that picks the rows UPDATE and DELETE change. MakeCommandTable holds the shared setup,
 * and OpenAppendTable and CommandTableExists build on it. RunTargetSelect does not depend on
 * CheckSingleTableSelect having run: it raises 1094 itself when the SELECT's root is not a table
 * operator with a result table.
 */
#include "engine/sqlexec/commands/orv_command_table.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"

namespace orv {

std::unique_ptr<TOrvelTable> MakeCommandTable(const TOrvQueryContext& query,
                                              const std::string& table_name,
                                              const std::string& password, bool in_memory) {
  auto table = std::make_unique<TOrvelTable>();
  table->SetSessionName(query.SessionName);
  std::string database_name = query.DatabaseName;
  // An in-memory table with no database name is placed in the database named MEMORY.
  if (in_memory && database_name.empty()) database_name = "MEMORY";
  table->SetDatabaseName(database_name);
  // The query's database file name is passed only when no database name is set.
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
  // Both settings are made before Open, so that opening does not walk the rows the table already
  // holds.
  table->SetCacheEnabled(false);
  table->SetRecordLimits(-1, 0);
  table->Open();
  return table;
}

void CheckSingleTableSelect(const TOrvelSQLSelect& select) {
  // A FROM entry that is a join, more than one entry, grouping, HAVING, INTO, DISTINCT, or a TOP
  // count or start of 0 or more all make the result something other than the table itself.
  if (select.From.size() != 1 || select.From[0]->IsJoin || select.GroupBy.Count() > 0 ||
      select.Having != nullptr || !select.IntoTable.empty() || select.Distinct ||
      select.TopCount >= 0 || select.TopStart >= 0)
    throw EOrvException(1094);
}

TOrvelAOTable& RunTargetSelect(TOrvelSQLSelect& select, TOrvQueryContext& query, bool live) {
  select.Execute(query, live);
  auto* table = dynamic_cast<TOrvelAOTable*>(select.GetRoot());
  if (table == nullptr || table->ResultTable == nullptr) throw EOrvException(1094);
  // With live set, the SELECT's condition is applied to the table, so the table shows only the
  // rows to change.
  if (live) table->ApplyConditionToTable();
  return *table;
}

bool CommandTableExists(const TOrvQueryContext& query, const std::string& table_name,
                        bool in_memory) {
  // The component exists only for this check, opened with an empty password, and is destroyed when
  // the call returns.
  return MakeCommandTable(query, table_name, "", in_memory)->Exists();
}

}  // namespace orv
