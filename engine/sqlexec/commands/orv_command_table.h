#pragma once

#include <memory>
#include <string>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

class TOrvelTable;
class TOrvelAOTable;
class TOrvelSQLSelect;

// A table component on a table of the query's database, set up the way a table operator opens
// one, so that data changes and queries of one script meet the same tables.
std::unique_ptr<TOrvelTable> MakeCommandTable(const TOrvQueryContext& query,
                                              const std::string& table_name,
                                              const std::string& password, bool in_memory);
// Opened for appending, without the record cache; raises the open's error. Its cursor lists
// only the records it posts, so opening it never walks the rows the table already holds.
std::unique_ptr<TOrvelTable> OpenAppendTable(const TOrvQueryContext& query,
                                             const std::string& table_name,
                                             const std::string& password, bool in_memory);
// The table that UPDATE and DELETE change: their SELECT must be a plain access of one table,
// whose result is the table itself (1094 otherwise).
void CheckSingleTableSelect(const TOrvelSQLSelect& select);
// Runs that SELECT and answers its table operator, whose table shows the rows to change.
TOrvelAOTable& RunTargetSelect(TOrvelSQLSelect& select, TOrvQueryContext& query, bool live);
bool CommandTableExists(const TOrvQueryContext& query, const std::string& table_name,
                        bool in_memory);

}  // namespace orv
