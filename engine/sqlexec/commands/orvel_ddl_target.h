#pragma once

#include <memory>
#include <string>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

// The table component a definition command works through: the query's session and database,
// in memory when the command or the query asks for it, the way the table operator finds it
// so that a query reads the table the command made.
std::unique_ptr<TOrvelTable> MakeDDLTable(const TOrvQueryContext& query, const std::string& name,
                                          const std::string& password, bool in_memory);

}  // namespace orv
