// Going back to saved records through the dataset layer against SQLite's lookup by key: a table
// ordered by model name, a thousand bookmarks spread over it, each gone to with its record
// number and a field read.
#include <memory>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/components/orvel_table.h"
#include "engine/storage/index_list.h"
#include "platform/field.h"

namespace orv::bench {
namespace {

constexpr int kGotos = 1000;

// The template with an index on ModelName, as "Sorted".
void EnsureSortedTable() {
  static bool made = [] {
    EnsureTemplates();
    CopyTable("Template", "Sorted");
    auto manager = OpenOurs("Sorted");
    manager->Indexes().AddIndex("ByName", "ModelName", false, "", "", 0);
    manager->CloseTable();
    return true;
  }();
  (void)made;
}

int32_t RowAt(int k) {
  return static_cast<int32_t>((k * 7919LL + 13) % kRows);
}

void BM_OrvGotoBookmark(benchmark::State& state) {
  EnsureSortedTable();
  TOrvelTable table;
  table.SetDatabaseName(Dir());
  table.SetTableName("Sorted");
  table.SetIndexName("ByName");
  table.Open();
  std::vector<TBookmark> marks;
  for (int k = 0; k < kGotos; ++k) {
    table.SetRecNo(RowAt(k) + 1);
    marks.push_back(table.Bookmark());
  }
  TField* price = table.FieldByName("Price");
  for (auto _ : state)
    for (const TBookmark& mark : marks) {
      table.GotoBookmark(mark);
      benchmark::DoNotOptimize(table.RecNo());
      benchmark::DoNotOptimize(price->AsFloat());
    }
  table.Close();
  state.SetItemsProcessed(state.iterations() * kGotos);
}

void BM_SqliteGotoBookmark(benchmark::State& state) {
  EnsureSortedTable();
  sqlite3* db = OpenSqlite("template.db");
  sqlite3_stmt* select =
      Prepare(db, "SELECT id, modelname, docum, caryear, modelyear, price FROM main WHERE id = ?");
  for (auto _ : state)
    for (int k = 0; k < kGotos; ++k) {
      sqlite3_bind_int(select, 1, RowOf(RowAt(k)).id);
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      benchmark::DoNotOptimize(sqlite3_column_double(select, 5));
      sqlite3_reset(select);
    }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kGotos);
}

BENCHMARK(BM_OrvGotoBookmark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteGotoBookmark)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  return orv::bench::RunTableBenchmarks(
      argc, argv, {"GotoBookmark"},
      fmt::format("{} bookmarks over {} rows", orv::bench::kGotos, orv::bench::kRows));
}
