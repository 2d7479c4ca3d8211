// Data changes through our SQL commands against SQLite on the same catalogue rows: 10 000
// single-row INSERTs with parameters through a query component's ExecSQL (once with the table
// held open by another component against SQLite's prepared INSERT in one transaction, once with
// every statement written out durably against a commit per row), and UPDATE and DELETE of a tenth
// and of all of 100 000 rows with a WHERE clause (SQLite in one transaction).
#include "bench/table_bench_support.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_delete.h"
#include "engine/sqlexec/commands/orvel_sql_insert.h"
#include "engine/sqlexec/commands/orvel_sql_update.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/params.h"

namespace {

using namespace orv;
using namespace orv::bench;

constexpr int kInserts = 10000;

TOrvQueryContext Query() {
  TOrvQueryContext query;
  query.DatabaseName = Dir();
  return query;
}

template <typename Command>
int RunCommand(const std::string& sql) {
  TOrvQueryContext query = Query();
  TOrvelLexer lexer(sql, nullptr);
  lexer.NextCommand();
  Command command(&lexer);
  command.CheckAllTokensUsed();
  command.Execute(query, true);
  return query.RowsAffected;
}

int32_t RowCount(const std::string& table) {
  auto manager = OpenOurs(table);
  const int32_t rows = manager->RecordCount();
  manager->CloseTable();
  return rows;
}

void EnsureEmpty() {
  static bool made = [] {
    CreateCatalogue("Empty");
    sqlite3* db = OpenSqlite("empty.db");
    Exec(db, kSqliteCatalogue);
    sqlite3_close(db);
    return true;
  }();
  (void)made;
}

const char* const kInsertSql =
    "INSERT INTO Work (ModelName, Docum, CarYear, ModelYear, Price) VALUES (:n, :d, :c, :m, :p)";

// The catalogue's path: one query component with the INSERT text, its parameters set and
// ExecSQL run for every row.
void RunInserts(TOrvelQuery& query) {
  for (int32_t i = 0; i < kInserts; ++i) {
    const CatalogueRow row = RowOf(i);
    query.ParamByName("n")->SetAsString(row.name);
    query.ParamByName("d")->SetAsString(row.docum);
    query.ParamByName("c")->SetAsInteger(row.car_year);
    query.ParamByName("m")->SetAsInteger(row.model_year);
    query.ParamByName("p")->SetAsFloat(row.price);
    query.ExecSQL();
  }
}

void OurInserts(benchmark::State& state, bool held_open) {
  EnsureEmpty();
  for (auto _ : state) {
    state.PauseTiming();
    CopyTable("Empty", "Work");
    state.ResumeTiming();
    // The catalogue's data module keeps its table open for the program's life; the close that
    // writes the rows out and syncs them is timed too.
    TOrvelTable held;
    if (held_open) {
      held.SetDatabaseName(Dir());
      held.SetTableName("Work");
      held.Open();
    }
    TOrvelQuery query;
    query.SetDatabaseName(Dir());
    query.SQL().SetText(kInsertSql);
    RunInserts(query);
    held.Close();
    state.PauseTiming();
    const bool complete = RowCount("Work") == kInserts;
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError("rows missing after the inserts");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}

// Nothing else holds the table, so every statement's close writes it out durably, as SQLite's
// commit of every row does.
void BM_OrvInsert(benchmark::State& state) {
  OurInserts(state, false);
}

// We have no transactions: a table held open keeps the rows in its write-behind log until the
// last close, which stands against SQLite's one commit.
void BM_OrvInsertInOneTransaction(benchmark::State& state) {
  OurInserts(state, true);
}

void SqliteInsert(benchmark::State& state, bool one_transaction) {
  EnsureEmpty();
  for (auto _ : state) {
    state.PauseTiming();
    CopySqlite("empty.db", "work.db");
    state.ResumeTiming();
    sqlite3* db = OpenSqlite("work.db");
    if (one_transaction) Exec(db, "BEGIN");
    sqlite3_stmt* insert = Prepare(
        db, "INSERT INTO main (modelname, docum, caryear, modelyear, price) VALUES(?, ?, ?, ?, ?)");
    for (int32_t i = 0; i < kInserts; ++i) {
      const CatalogueRow row = RowOf(i);
      sqlite3_bind_text(insert, 1, row.name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, row.docum, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, row.car_year);
      sqlite3_bind_int(insert, 4, row.model_year);
      sqlite3_bind_double(insert, 5, row.price);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (one_transaction) Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
void BM_SqliteInsert(benchmark::State& state) {
  SqliteInsert(state, false);
}
void BM_SqliteInsertInOneTransaction(benchmark::State& state) {
  SqliteInsert(state, true);
}

// The catalogue's car years run 1930..2019 evenly, so CarYear < 1939 picks a tenth of the rows.
constexpr const char* kTenth = " WHERE CarYear < 1939";
constexpr const char* kAll = " WHERE CarYear >= 1930";

int TenthRows() {
  int rows = 0;
  for (int32_t i = 0; i < kRows; ++i) rows += RowOf(i).car_year < 1939 ? 1 : 0;
  return rows;
}

template <typename Command>
void OursOnCopy(benchmark::State& state, const std::string& sql, int expected) {
  EnsureTemplates();
  for (auto _ : state) {
    state.PauseTiming();
    CopyTable("Template", "Work");
    state.ResumeTiming();
    const int rows = RunCommand<Command>(sql);
    if (rows != expected) {
      state.SkipWithError(fmt::format("{} rows changed instead of {}", rows, expected).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * expected);
}

void SqliteOnCopy(benchmark::State& state, const std::string& sql, int rows) {
  EnsureTemplates();
  RunOnSqliteCopy(state, "template.db", sql.c_str(), rows);
}

const std::string kOurUpdate = "UPDATE Work SET Price = Price + 1, ModelYear = ModelYear - 1";
const std::string kSqliteUpdate = "UPDATE main SET price = price + 1, modelyear = modelyear - 1";

void BM_OrvUpdateTenth(benchmark::State& state) {
  OursOnCopy<TOrvelSQLUpdate>(state, kOurUpdate + kTenth, TenthRows());
}
void BM_SqliteUpdateTenth(benchmark::State& state) {
  SqliteOnCopy(state, kSqliteUpdate + " WHERE caryear < 1939", TenthRows());
}
void BM_OrvUpdateAll(benchmark::State& state) {
  OursOnCopy<TOrvelSQLUpdate>(state, kOurUpdate + kAll, kRows);
}
void BM_SqliteUpdateAll(benchmark::State& state) {
  SqliteOnCopy(state, kSqliteUpdate + " WHERE caryear >= 1930", kRows);
}
void BM_OrvDeleteTenth(benchmark::State& state) {
  OursOnCopy<TOrvelSQLDelete>(state, std::string("DELETE FROM Work") + kTenth, TenthRows());
}
void BM_SqliteDeleteTenth(benchmark::State& state) {
  SqliteOnCopy(state, "DELETE FROM main WHERE caryear < 1939", TenthRows());
}
void BM_OrvDeleteAll(benchmark::State& state) {
  OursOnCopy<TOrvelSQLDelete>(state, std::string("DELETE FROM Work") + kAll, kRows);
}
void BM_SqliteDeleteAll(benchmark::State& state) {
  SqliteOnCopy(state, "DELETE FROM main WHERE caryear >= 1930", kRows);
}

BENCHMARK(BM_OrvInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrvInsertInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsertInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvUpdateTenth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteUpdateTenth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvUpdateAll)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteUpdateAll)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OrvDeleteTenth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteDeleteTenth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunTableBenchmarks(
      argc, argv,
      {"Insert", "InsertInOneTransaction", "UpdateTenth", "UpdateAll", "DeleteTenth", "DeleteAll"});
}
