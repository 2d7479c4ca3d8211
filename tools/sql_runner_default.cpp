#include "platform/exception.h"
#include "tools/sql_runner.h"

namespace orv {

namespace {

// Stands in for the query component until the engine executes SQL.
class TUnsupportedSqlRunner : public TSqlRunner {
 public:
  TSqlResult Run(const std::string&, const TParams&) override {
    throw Exception("SQL statements are not supported yet");
  }
};

}  // namespace

std::unique_ptr<TSqlRunner> NewSqlRunner(const TSqlConnection&) {
  return std::make_unique<TUnsupportedSqlRunner>();
}

}  // namespace orv
