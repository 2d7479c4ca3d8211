#include <memory>

#include "engine/common/orv_exception.h"
#include "engine/components/engine_globals.h"
#include "engine/components/orvel_session.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "tools/sql_runner.h"

namespace orv {

namespace {

// Runs each statement through a query of its own, which the result hands over to the shell,
// so nothing stays open between statements. The table password is one of the session's, so
// that every encrypted table a statement names without PASSWORD opens with it, as the other
// commands open theirs.
class TQuerySqlRunner : public TSqlRunner {
 public:
  explicit TQuerySqlRunner(const TSqlConnection& connection) : connection_(connection) {
    DefaultSession().AddPassword(connection_.TablePassword);
  }
  ~TQuerySqlRunner() override { DefaultSession().RemovePassword(connection_.TablePassword); }

  TSqlResult Run(const std::string& sql, const TParams& params) override {
    auto query = std::make_unique<TOrvelQuery>();
    query->SetDatabaseName(connection_.DatabaseName);
    query->SQL().SetText(sql);
    query->SetParams(params);
    TSqlResult result;
    try {
      query->Open();
      result.Rows = std::move(query);
      return result;
    } catch (const EOrvException& e) {
      // Raised after parsing and before anything ran: the script ends without rows.
      if (e.NativeError() != 1088) throw;
    }
    query->ExecSQL();
    result.RowsAffected = query->RowsAffected();
    return result;
  }

 private:
  TSqlConnection connection_;
};

}  // namespace

std::unique_ptr<TSqlRunner> NewSqlRunner(const TSqlConnection& connection) {
  return std::make_unique<TQuerySqlRunner>(connection);
}

}  // namespace orv
