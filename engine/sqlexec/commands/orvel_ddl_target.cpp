/*
 * Builds the table component a definition command works through, setting its session, its database
 * or database file, its name, its password and its in-memory flag from the query context and the
 * command.
 */
#include "engine/sqlexec/commands/orvel_ddl_target.h"

#include "engine/components/orvel_table.h"

namespace orv {

std::unique_ptr<TOrvelTable> MakeDDLTable(const TOrvQueryContext& query, const std::string& name,
                                          const std::string& password, bool in_memory) {
  auto table = std::make_unique<TOrvelTable>();
  const bool memory = in_memory || query.InMemory;
  std::string database_name = query.DatabaseName;
  // A memory table with no database name goes to the "MEMORY" database. The file name is used only
  // when no database name is set.
  if (memory && database_name.empty()) database_name = "MEMORY";
  table->SetSessionName(query.SessionName);
  table->SetDatabaseName(database_name);
  if (database_name.empty()) table->SetDatabaseFileName(query.DatabaseFileName);
  table->SetTableName(name);
  table->SetPassword(password);
  table->SetInMemory(memory);
  return table;
}

}  // namespace orv
