/*
 * Runs a SELECT directly through the engine's lexer and union command, not through a query
 * component, and keeps the run alive while its result is in use. TCommandSql holds one run at a
 * time. Open builds and executes a new run, and only after it succeeds does Close drop the old
 * one, calling BeforeResultChange first so that holders of the old dataset can let go. DeleteModel
 * bypasses SQL and removes the row through a table.
 */
#include <stdexcept>

#include "app/data/catalogue_sql.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"

namespace orv::app {

const std::string& MainSelect() {
  static const std::string text =
      "Select M.Foto, M.Docum, M.CarYear, M.ModelYear, M.ModelName, C.ColorName, T.CarTypeName, "
      "PM.ProducerModelName, PC.ProducerCarName, S.StateName, NC.NCatalogName, M.Id, "
      "M.CarTypeId, M.ProducerModelId, M.ProducerCarId, M.StateId, M.ColorId, M.NCatalogId from "
      "Main M inner join Color C on M.colorid = C.colorid inner join CarType T on M.cartypeid = "
      "T.cartypeid inner join producermodel PM on M.producermodelid = PM.producermodelid inner "
      "join producercar PC on M.producercarid = PC.producercarid inner join state S on "
      "M.stateid = S.stateid inner join NCatalog NC on M.ncatalogid = NC.ncatalogid";
  return text;
}

namespace {

// Each line gets a trailing newline, so {"a", "b"} becomes "a\nb\n" and words at the end of one
// line and the start of the next are not run together.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// One SELECT run through the lexer and the query command, as the query component runs it; the
// command owns the operator tree and with it the result table.
struct TCommandRun {
  // The lexer is a member of the run so it lives as long as the command built on it. command is
  // declared after lexer, so it is destroyed first.
  explicit TCommandRun(const std::string& text) : lexer(text, nullptr) {}
  TOrvelLexer lexer;
  std::unique_ptr<TOrvelSQLUnion> command;
};

class TCommandSql : public TCatalogueSql {
 public:
  TCommandSql(const std::string& database_name, const std::string& database_file_name) {
    // Only the two database names are filled in. Each Open copies this context, so changes made
    // during one execution do not carry over to the next.
    context_.DatabaseName = database_name;
    context_.DatabaseFileName = database_file_name;
  }
  ~TCommandSql() override { Close(); }

  TDataSet* Open(const std::vector<std::string>& lines) override {
    // The run is heap-allocated and later moved in as a whole, which keeps the lexer's address
    // stable for the command that points to it.
    auto run = std::make_unique<TCommandRun>(Joined(lines));
    run->lexer.NextCommand();
    run->command = std::make_unique<TOrvelSQLUnion>(&run->lexer);
    // Rejects any text left over after the statement.
    run->command->CheckAllTokensUsed();
    TOrvQueryContext context = context_;
    run->command->Execute(context, true);
    TOrvelAO* root = run->command->GetRoot();
    TDataSet* result = run->command->GetResultDataset();
    // A plain table access leaves its filter to the query component, which this runner is not.
    if (root == nullptr || result == nullptr || root->IsTableSource)
      throw std::logic_error("TCommandSql.Open - the statement gives no materialised result");
    // The previous run is dropped only after the new one has produced a result, so a failing
    // statement leaves the old result in place.
    Close();
    run_ = std::move(run);
    return result;
  }

  void Close() override {
    // With no run held, Close does nothing and does not fire BeforeResultChange.
    if (run_ == nullptr) return;
    // The callback runs before the reset, so whoever shows the old dataset detaches while that
    // dataset still exists.
    if (BeforeResultChange) BeforeResultChange();
    run_.reset();
  }

  void DeleteModel(int32_t id) override {
    // Works on its own Main table; an id that matches no row leaves the table unchanged.
    TOrvelTable main;
    main.SetDatabaseName(context_.DatabaseName);
    main.SetTableName("Main");
    main.Open();
    if (main.Locate("ID", Variant(id), 0)) main.Delete();
    main.Close();
  }

 private:
  TOrvQueryContext context_;
  std::unique_ptr<TCommandRun> run_;
};

}  // namespace

std::unique_ptr<TCatalogueSql> MakeCommandSql(const std::string& database_name,
                                              const std::string& database_file_name) {
  return std::make_unique<TCommandSql>(database_name, database_file_name);
}

}  // namespace orv::app
