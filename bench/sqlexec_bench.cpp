// The SQL execution layer against SQLite on the same data: a star join of a fact table with six
// small reference tables, grouping with five aggregates, the three set operations over two
// large inputs, and a BETWEEN filter. Each side materialises its whole result.
#include <random>

#include "bench/table_bench_support.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao_group_by.h"
#include "engine/sqlexec/operators/orvel_ao_join.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "engine/sqlexec/operators/orvel_ao_union.h"
#include "platform/field.h"

namespace {

using namespace orv;
using namespace orv::bench;

// Both the fact table and each of the two set tables get this many rows.
constexpr int kFacts = 100000;
// FactValue reduces every key modulo this count and each dimension holds IDs 0 to 19, so every
// fact key finds exactly one dimension row, and the star join returns kFacts rows.
constexpr int kDimRows = 20;
constexpr int kDims = 6;

std::string Dim(int d) {
  return "DIM" + std::to_string(d);
}

// Builds one of our tables in Dir(). The value callback gives the number for row r and field f.
// Strings are stored as "name" plus that number in a 20-wide field, floats as the number divided
// by 4, and anything else as int32. Each row is one Append and Post.
void CreateOurTable(const std::string& name,
                    const std::vector<std::pair<std::string, TFieldType>>& fields, int rows,
                    const std::function<int64_t(int, int)>& value) {
  TOrvelTable table;
  table.SetDatabaseName(Dir());
  table.SetTableName(name);
  for (const auto& [field, type] : fields)
    table.FieldDefs().Add(field, type, type == ftString ? 20 : 0);
  table.CreateTable();
  table.Open();
  for (int r = 0; r < rows; ++r) {
    table.Append();
    for (size_t f = 0; f < fields.size(); ++f) {
      TField* field = table.Fields()[static_cast<int>(f)];
      if (fields[f].second == ftString)
        field->SetAsString("name" + std::to_string(value(r, static_cast<int>(f))));
      else if (fields[f].second == ftFloat)
        field->SetAsFloat(static_cast<double>(value(r, static_cast<int>(f))) / 4);
      else
        field->SetAsInteger(static_cast<int32_t>(value(r, static_cast<int>(f))));
    }
    table.Post();
  }
  table.Close();
}

// Gives the value of fact field index f: 0 to 5 are the keys K0 to K5, 6 is AMOUNT and 7 is YR.
// For example, row 3, field 2 gives (3*9+2)%20 = 9. YR runs from 1950 to 1999, so BETWEEN 1960 AND
// 1969 keeps 10 of the 50 years, which is 20000 of the 100000 rows.
int64_t FactValue(int row, int field) {
  if (field < kDims) return (row * (field + 7) + field) % kDimRows;
  if (field == kDims) return row % 1000;
  return 1950 + row % 50;
}

// Because 7 and 150000 are coprime, the 100000 rows give 100000 distinct keys per table. SETB is
// SETA shifted by 3, and since both sets lie in 150000 values, they share at least 50000 keys.
int64_t SetValue(int row, int offset) {
  return (row * 7 + offset) % 150000;
}

// The shared SQLite handle is opened by EnsureData and closed by main's at_end callback.
sqlite3*& Sqlite() {
  static sqlite3* db = nullptr;
  return db;
}

// Builds identical data on both sides once per process, whichever benchmark runs first; later
// calls return at once.
void EnsureData() {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<std::pair<std::string, TFieldType>> fact;
  for (int d = 0; d < kDims; ++d) fact.emplace_back("K" + std::to_string(d), ftInteger);
  fact.emplace_back("AMOUNT", ftFloat);
  fact.emplace_back("YR", ftInteger);
  // The field order here matches the field indexes that FactValue uses.
  CreateOurTable("FACT", fact, kFacts, FactValue);
  for (int d = 0; d < kDims; ++d)
    CreateOurTable(Dim(d),
                   {{"ID" + std::to_string(d), ftInteger}, {"N" + std::to_string(d), ftString}},
                   kDimRows, [](int row, int) { return row; });
  CreateOurTable("SETA", {{"K", ftInteger}}, kFacts, [](int row, int) { return SetValue(row, 0); });
  CreateOurTable("SETB", {{"K", ftInteger}}, kFacts, [](int row, int) { return SetValue(row, 3); });

  Sqlite() = OpenSqlite("bench.sqlite");
  sqlite3* db = Sqlite();
  // A single transaction around all the inserts, so SQLite does not commit after each row.
  Exec(db, "BEGIN");
  Exec(db,
       "CREATE TABLE fact(k0 INT, k1 INT, k2 INT, k3 INT, k4 INT, k5 INT, amount REAL, yr INT)");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO fact VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  for (int r = 0; r < kFacts; ++r) {
    for (int f = 0; f < kDims; ++f)
      sqlite3_bind_int(insert, f + 1, static_cast<int>(FactValue(r, f)));
    sqlite3_bind_double(insert, 7, static_cast<double>(FactValue(r, kDims)) / 4);
    sqlite3_bind_int(insert, 8, static_cast<int>(FactValue(r, kDims + 1)));
    sqlite3_step(insert);
    // Resetting the statement lets it be bound and stepped again for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  for (int d = 0; d < kDims; ++d) {
    // The {0} placeholder is reused in the template, so table d is named dimd with columns idd and
    // nd.
    Exec(db, fmt::format("CREATE TABLE dim{0}(id{0} INT, n{0} TEXT)", d).c_str());
    for (int r = 0; r < kDimRows; ++r)
      Exec(db, fmt::format("INSERT INTO dim{} VALUES ({}, 'name{}')", d, r, r).c_str());
  }
  Exec(db, "CREATE TABLE seta(k INT)");
  Exec(db, "CREATE TABLE setb(k INT)");
  for (const char* table : {"seta", "setb"}) {
    sqlite3_stmt* add = Prepare(db, fmt::format("INSERT INTO {} VALUES (?)", table).c_str());
    for (int r = 0; r < kFacts; ++r) {
      // table[3] is 'a' for "seta" and 'b' for "setb", which picks offset 0 or 3 to match SETA and
      // SETB.
      sqlite3_bind_int(add, 1, static_cast<int>(SetValue(r, table[3] == 'a' ? 0 : 3)));
      sqlite3_step(add);
      sqlite3_reset(add);
    }
    sqlite3_finalize(add);
  }
  Exec(db, "COMMIT");
}

std::unique_ptr<TOrvelAO> Table(const std::string& name) {
  return std::make_unique<TOrvelAOTable>(name, "", false, "", "", Dir(), "");
}

// A condition is parsed with ParseCondition, as for the BETWEEN filter; otherwise ParseValue is
// used, as for the aggregate items.
std::unique_ptr<TOrvExpression> Parse(const std::string& sql, bool condition) {
  TOrvelLexer lexer(sql, nullptr);
  lexer.NextCommand();
  auto expression = std::make_unique<TOrvExpression>(&lexer);
  if (condition)
    expression->ParseCondition();
  else
    expression->ParseValue();
  return expression;
}

// Runs a prepared root and reports its row count.
void Finish(benchmark::State& state, TOrvelAO& root, int64_t& rows) {
  // The row count is kept for the "rows" counter, and DoNotOptimize stops the count from being
  // discarded.
  root.Prepare(true);
  rows = root.RecordCount();
  benchmark::DoNotOptimize(rows);
  (void)state;
}

// The statement is prepared inside the timed loop, so parse time counts. Every column of every row
// is read, so SQLite cannot skip the work.
void SqliteRows(benchmark::State& state, const char* sql) {
  EnsureData();
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = Prepare(Sqlite(), sql);
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        benchmark::DoNotOptimize(sqlite3_column_int64(statement, c));
      ++rows;
    }
    sqlite3_finalize(statement);
  }
  // The counter reports the rows of the last iteration.
  state.counters["rows"] = static_cast<double>(rows);
}

// Builds a left-deep chain: each join takes the tree built so far as its left side and DIMd as its
// right side, joining FACT.Kd to DIMd.IDd.
void BM_OrvStarJoin(benchmark::State& state) {
  EnsureData();
  int64_t rows = 0;
  for (auto _ : state) {
    std::unique_ptr<TOrvelAO> tree = Table("FACT");
    for (int d = 0; d < kDims; ++d) {
      TOrvFields left, right;
      left.AddField("FACT", "K" + std::to_string(d));
      right.AddField(Dim(d), "ID" + std::to_string(d));
      tree = std::make_unique<TOrvelAOJoin>(std::move(tree), &left, &right, false, jtInner,
                                            Table(Dim(d)));
    }
    TOrvFields all;
    // The select list is left empty here; the SQLite side is SELECT *.
    tree->SetSelectList(all, false);
    Finish(state, *tree, rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SqliteStarJoin(benchmark::State& state) {
  SqliteRows(state,
             "SELECT * FROM fact JOIN dim0 ON k0 = id0 JOIN dim1 ON k1 = id1 JOIN dim2 ON k2 = id2 "
             "JOIN dim3 ON k3 = id3 JOIN dim4 ON k4 = id4 JOIN dim5 ON k5 = id5");
}

// Groups FACT by K0. Since K0 is (row*7)%20 and 7 and 20 are coprime, all 20 groups appear. The
// select list is K0 followed by the five aggregates.
void BM_OrvGroupBy(benchmark::State& state) {
  EnsureData();
  int64_t rows = 0;
  for (auto _ : state) {
    TOrvFields by;
    by.AddField("", "K0");
    TOrvelAOGroupBy group(Table("FACT"), &by);
    TOrvFields items;
    items.AddField("", "K0");
    for (const char* aggregate : {"COUNT(*)", "SUM(AMOUNT)", "AVG(AMOUNT)", "MIN(YR)", "MAX(YR)"}) {
      TOrvSelectListItem item;
      // Marks the item as holding a parsed expression rather than a plain field.
      item.IsExpression = true;
      item.Expression = Parse(aggregate, false);
      items.Items.push_back(std::move(item));
    }
    group.SetSelectList(items, false);
    Finish(state, group, rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SqliteGroupBy(benchmark::State& state) {
  SqliteRows(
      state,
      "SELECT k0, COUNT(*), SUM(amount), AVG(amount), MIN(yr), MAX(yr) FROM fact GROUP BY k0");
}

// Each side projects column K of SETA or SETB, and operation chooses union, intersect or except.
void SetOperation(benchmark::State& state, int32_t operation) {
  EnsureData();
  int64_t rows = 0;
  for (auto _ : state) {
    auto select = [](const char* name) {
      std::unique_ptr<TOrvelAO> source = Table(name);
      TOrvFields k;
      k.AddField("", "K");
      source->SetSelectList(k, false);
      return source;
    };
    // A union result can hold at most 150000 keys, the size of the value range.
    TOrvelAOUnion op(select("SETA"), nullptr, true, false, operation, select("SETB"));
    TOrvFields all;
    op.SetSelectList(all, false);
    Finish(state, op, rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_OrvUnion(benchmark::State& state) {
  SetOperation(state, soUnion);
}
void BM_SqliteUnion(benchmark::State& state) {
  SqliteRows(state, "SELECT k FROM seta UNION SELECT k FROM setb");
}
void BM_OrvIntersect(benchmark::State& state) {
  SetOperation(state, soIntersect);
}
void BM_SqliteIntersect(benchmark::State& state) {
  SqliteRows(state, "SELECT k FROM seta INTERSECT SELECT k FROM setb");
}
void BM_OrvExcept(benchmark::State& state) {
  SetOperation(state, soExcept);
}
void BM_SqliteExcept(benchmark::State& state) {
  SqliteRows(state, "SELECT k FROM seta EXCEPT SELECT k FROM setb");
}

// There is no operator tree here: a single table scan carries the condition. It is prepared with
// false, unlike Finish, and should report 20000 rows.
void BM_OrvBetween(benchmark::State& state) {
  EnsureData();
  int64_t rows = 0;
  for (auto _ : state) {
    std::unique_ptr<TOrvelAO> source = Table("FACT");
    TOrvFields all;
    source->SetSelectList(all, false);
    source->SetCondition(Parse("YR BETWEEN 1960 AND 1969", true));
    source->Prepare(false);
    rows = source->RecordCount();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SqliteBetween(benchmark::State& state) {
  SqliteRows(state, "SELECT * FROM fact WHERE yr BETWEEN 1960 AND 1969");
}

// Fixed iteration counts; the star join, the heaviest query, runs twice.
BENCHMARK(BM_OrvStarJoin)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteStarJoin)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OrvGroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvUnion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteUnion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvIntersect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteIntersect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvExcept)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteExcept)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvBetween)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteBetween)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Each op name pairs BM_Orv<op> with BM_Sqlite<op> in the ratio table.
int main(int argc, char** argv) {
  return orv::bench::RunTableBenchmarks(
      argc, argv, {"StarJoin", "GroupBy", "Union", "Intersect", "Except", "Between"},
      fmt::format("{} fact rows", kFacts), [] {
        // SQLite is closed while the engine scope in RunTableBenchmarks still lives.
        sqlite3_close(Sqlite());
        Sqlite() = nullptr;
      });
}
