#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tools/sql_runner.h"

namespace orv {

// orvdb sql DB [STATEMENT]: args from "sql" on. Without STATEMENT, statements come from in;
// interactive means a person types them: prompts (with line editing when in is std::cin) and
// an error does not end the shell. runner nullptr: NewSqlRunner. Gives the exit status.
int RunOrvdbSql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, bool interactive, Env* env = nullptr,
                const TSqlRunnerFactory& runner = nullptr);

}  // namespace orv
