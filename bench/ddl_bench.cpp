// Definition statements against SQLite on the same 100 000 catalogue rows, each on a fresh copy
// of a filled table: CREATE INDEX on the (shuffled) model names, and ALTER TABLE ADD of a column.
// Ours rebuilds the table for ALTER TABLE; SQLite only rewrites its schema. Beside them, the
// least any rebuild costs: writing the table's bytes once to a new file with plain I/O, one sync
// and a rename.
#include <fcntl.h>
#include <unistd.h>

#include "bench/table_bench_support.h"
#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "engine/sqlexec/commands/orvel_ddl_create_index.h"

namespace {

using namespace orv;
using namespace orv::bench;

template <typename Command>
void RunOurs(benchmark::State& state, const char* sql) {
  EnsureTemplates();
  TOrvQueryContext query;
  query.DatabaseName = Dir();
  for (auto _ : state) {
    state.PauseTiming();
    CopyTable("Template", "Work");
    state.ResumeTiming();
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    Command command(&lexer);
    command.CheckAllTokensUsed();
    command.Execute(query, true);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void RunSqlite(benchmark::State& state, const char* sql) {
  EnsureTemplates();
  RunOnSqliteCopy(state, "template.db", sql, kRows);
}

void BM_OrvCreateIndex(benchmark::State& state) {
  RunOurs<TOrvelDDLCreateIndex>(state, "CREATE INDEX ByName ON Work (ModelName)");
}
void BM_SqliteCreateIndex(benchmark::State& state) {
  RunSqlite(state, "CREATE INDEX byname ON main(modelname)");
}

void BM_OrvAlterTableAdd(benchmark::State& state) {
  RunOurs<TOrvelDDLAlterTable>(state, "ALTER TABLE Work ADD (Extra INTEGER)");
}
void BM_SqliteAlterTableAdd(benchmark::State& state) {
  RunSqlite(state, "ALTER TABLE main ADD COLUMN extra INTEGER");
}

// The new layout's records: the template's file and one more integer field per row.
void BM_FileRewriteAlterTableAdd(benchmark::State& state) {
  EnsureTemplates();
  const auto bytes = fs::file_size(Dir() + "/Template.dat") + kRows * sizeof(int32_t);
  const std::vector<char> chunk(1 << 20, 'r');
  const std::string file = Dir() + "/rewrite.tmp";
  const std::string done = Dir() + "/rewrite.done";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(done);
    state.ResumeTiming();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    for (uintmax_t left = bytes; left > 0;) {
      const size_t part = static_cast<size_t>(std::min<uintmax_t>(left, chunk.size()));
      if (write(fd, chunk.data(), part) != static_cast<ssize_t>(part)) std::abort();
      left -= part;
    }
    if (fsync(fd) != 0 || close(fd) != 0) std::abort();
    fs::rename(file, done);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_OrvCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_SqliteCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_OrvAlterTableAdd)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_SqliteAlterTableAdd)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_FileRewriteAlterTableAdd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  orv::bench::ExtraRatios().push_back(
      {"RewriteFloor", "BM_FileRewriteAlterTableAdd", "BM_SqliteAlterTableAdd"});
  return orv::bench::RunTableBenchmarks(argc, argv, {"CreateIndex", "AlterTableAdd"});
}
