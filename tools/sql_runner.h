#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dataset.h"
#include "platform/env.h"
#include "platform/params.h"

namespace orv {

class TOrvelDatabase;

// What one statement gave back: a query's rows as an open dataset (read from First to Eof; the
// shell destroys it before the next statement runs, so nothing stays attached to the
// database between statements), or, for a statement without rows, the records it changed (-1
// when not known: nothing is printed then).
struct TSqlResult {
  std::unique_ptr<TDataSet> Rows;
  int64_t RowsAffected = -1;
};

// Executes one SQL statement at a time for the shell. The text is code page 1251, without the
// closing ";". Params holds every --param value under its name (code page 1251), typed as the
// shell's help describes. Failures are exceptions; their message is shown as it stands.
class TSqlRunner {
 public:
  virtual ~TSqlRunner() = default;
  virtual TSqlResult Run(const std::string& sql, const TParams& params) = 0;
};

// Where statements run. DatabaseName is what a dataset's SetDatabaseName takes: the folder
// (ending in "/") of a folder database, or the name of Database, the open container component.
struct TSqlConnection {
  std::string DatabaseName;
  TOrvelDatabase* Database = nullptr;  // nullptr for a folder
  std::string TablePassword;           // for encrypted tables; empty when none was given
  Env* Environment = nullptr;
};

using TSqlRunnerFactory =
    std::function<std::unique_ptr<TSqlRunner>(const TSqlConnection& connection)>;

// The runner orvdb sql uses.
std::unique_ptr<TSqlRunner> NewSqlRunner(const TSqlConnection& connection);

}  // namespace orv
