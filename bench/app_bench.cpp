// The catalogue program's own path over --demo databases of 1 000 and 10 000 models, off-screen:
// start-up to the first filled and painted grid, one filter round trip (the main query re-run and
// the grid reset and painted) and scrolling the grid from top to bottom with its thumbnails.
// SQLite runs the same main SELECT over the same rows as the peer of the first two.
#include <QCheckBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/catalogue_application.h"
#include "app/data/catalogue_sql.h"
#include "app/data/data_module.h"
#include "app/data/demo_catalogue.h"
#include "app/models/dataset_table_model.h"
#include "app/windows/main_form.h"
#include "bench/table_bench_support.h"
#include "platform/streams.h"

namespace orv::bench {
namespace {

// Catalogue sizes in models; each size gets its own catalogue file and SQLite file, and its own
// set of benchmarks.
const int kSizes[] = {1000, 10000};

QString CatalogueFile(int models) {
  return QString::fromStdString(fmt::format("{}/catalogue-{}.ovb", Dir(), models));
}

std::string SqliteFile(int models) {
  return fmt::format("catalogue-{}.db", models);
}

// Copies the catalogue's seven tables into SQLite, photographs included, with an index on
// each key the joins use.
void CopyToSqlite(app::TDM& dm, int models) {
  sqlite3* db = OpenSqlite(SqliteFile(models));
  Exec(db, "BEGIN");
  // Each reference table has the columns prefix + ID and prefix + NAME; here every prefix equals
  // its table name.
  const std::pair<const char*, const char*> references[] = {{"CARTYPE", "CARTYPE"},
                                                            {"COLOR", "COLOR"},
                                                            {"NCATALOG", "NCATALOG"},
                                                            {"PRODUCERCAR", "PRODUCERCAR"},
                                                            {"PRODUCERMODEL", "PRODUCERMODEL"},
                                                            {"STATE", "STATE"}};
  for (const auto& [table, prefix] : references) {
    Exec(db,
         fmt::format("CREATE TABLE {0} ({1}ID INTEGER PRIMARY KEY, {1}NAME TEXT)", table, prefix)
             .c_str());
    // Reads the reference table from DBase by name, apart from the datasets of dm.
    TOrvelTable source;
    source.SetDatabaseName("DBase");
    source.SetTableName(table);
    source.Open();
    // One prepared statement serves every row: the values are bound, the statement is stepped,
    // then reset for the next row. SQLITE_TRANSIENT makes SQLite copy the text, since name dies at
    // the end of each pass.
    sqlite3_stmt* insert = Prepare(db, fmt::format("INSERT INTO {} VALUES (?, ?)", table).c_str());
    for (source.First(); !source.Eof(); source.Next()) {
      sqlite3_bind_int(insert, 1, source.FieldByName(std::string(prefix) + "ID")->AsInteger());
      const std::string name = source.FieldByName(std::string(prefix) + "NAME")->AsString();
      sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  // The column order here fixes the bind positions below: 1 to 7 the integers, 8 the photo, 9
  // Docum, 10 and 11 the years, 12 the name.
  Exec(db,
       "CREATE TABLE Main (ID INTEGER PRIMARY KEY, CarTypeId INT, ProducerModelId INT, "
       "ProducerCarId INT, StateId INT, ColorId INT, NCatalogId INT, Foto BLOB, Docum TEXT, "
       "ModelYear INT, CarYear INT, ModelName TEXT)");
  sqlite3_stmt* insert =
      Prepare(db, "INSERT INTO Main VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  TOrvelTable main;
  main.SetDatabaseName("DBase");
  main.SetTableName("Main");
  main.Open();
  // Listed in the same order as the first seven columns of Main.
  const char* ints[] = {"ID",      "CarTypeId", "ProducerModelId", "ProducerCarId",
                        "StateId", "ColorId",   "NCatalogId"};
  for (main.First(); !main.Eof(); main.Next()) {
    for (int i = 0; i < 7; ++i)
      sqlite3_bind_int(insert, i + 1, main.FieldByName(ints[i])->AsInteger());
    // The whole photograph is read through a blob stream into a string sized to the stream, so an
    // empty field becomes a zero-length value.
    auto stream = main.CreateBlobStream(main.FieldByName("Foto"), bmRead);
    std::string photo(size_t(stream->Size()), '\0');
    stream->ReadBuffer(photo.data(), int64_t(photo.size()));
    sqlite3_bind_blob(insert, 8, photo.data(), int(photo.size()), SQLITE_TRANSIENT);
    const std::string docum = main.FieldByName("Docum")->AsString();
    sqlite3_bind_text(insert, 9, docum.c_str(), int(docum.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 10, main.FieldByName("ModelYear")->AsInteger());
    sqlite3_bind_int(insert, 11, main.FieldByName("CarYear")->AsInteger());
    const std::string name = main.FieldByName("ModelName")->AsString();
    sqlite3_bind_text(insert, 12, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // All rows are inserted in one transaction.
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// The --demo database of this size, made once per run.
void EnsureCatalogue(int models) {
  // The set remembers the sizes already built in this process. The Orv and Sqlite benchmarks of
  // one size share one build, and the first caller pays for it outside the timed loop.
  static std::set<int> made;
  if (!made.insert(models).second) return;
  // dm opens the catalogue file, FillDemoCatalogue fills it, and CopyToSqlite reads it back while
  // dm is still alive.
  app::TDM dm(CatalogueFile(models));
  app::FillDemoCatalogue(dm, models);
  CopyToSqlite(dm, models);
}

// Paints what the grid shows now, decoding the thumbnails of the visible rows.
void PaintGrid(QTableView& grid) {
  // grab() renders the viewport into a pixmap, which forces a full paint; DoNotOptimize keeps the
  // result from being discarded.
  benchmark::DoNotOptimize(grid.viewport()->grab());
}

// Constructing a TWindow is the whole measured start-up: open the data module, build and show the
// form, paint the grid. dm is declared before form, so it is built first and destroyed last.
struct TWindow {
  explicit TWindow(int models)
      : dm(CatalogueFile(models)), form(dm, QString::fromStdString(Dir() + "/Scalora.ini")) {
    form.resize(1000, 680);
    form.show();
    PaintGrid(*form.Grid());
  }
  app::TDM dm;
  app::TMainForm form;
};

void OrvStartup(benchmark::State& state, int models) {
  EnsureCatalogue(models);
  // The window restores the filter an earlier benchmark left in the settings.
  std::remove((Dir() + "/Scalora.ini").c_str());
  for (auto _ : state) {
    TWindow window(models);
    // Each iteration builds and destroys a whole window; a row count other than models marks the
    // run as failed.
    if (window.form.GridModel()->rowCount() != models) state.SkipWithError("rows missing");
  }
}

// The filter the round trip applies: model years from 1990, ordered by the car's year.
void OrvFilter(benchmark::State& state, int models) {
  EnsureCatalogue(models);
  TWindow window(models);
  // The year range is set once, outside the timed loop; only the checkbox toggles inside it.
  window.form.lookYMStart->setValue(1990);
  window.form.lookYMEnd->setValue(0);
  bool on = false;
  for (auto _ : state) {
    // The checkbox alternates between on and off, so successive iterations measure applying and
    // removing the filter in turn.
    on = !on;
    window.form.cbYM->setChecked(on);
    PaintGrid(*window.form.Grid());
  }
}

void OrvScroll(benchmark::State& state, int models) {
  EnsureCatalogue(models);
  TWindow window(models);
  QTableView& grid = *window.form.Grid();
  QScrollBar* bar = grid.verticalScrollBar();
  for (auto _ : state) {
    // The thumbnail cache is cleared and the view returned to the top with the timer paused, so
    // each pass decodes every thumbnail again.
    state.PauseTiming();
    window.form.GridModel()->Thumbnails().Clear();
    bar->setValue(0);
    state.ResumeTiming();
    // Steps one page at a time from 0 up to the maximum, painting each position. max(1, ...) keeps
    // a page step of 0 from looping forever.
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
      bar->setValue(value);
      PaintGrid(grid);
    }
  }
  // The total number of thumbnail decodes over all iterations.
  state.counters["decoded"] = window.form.GridModel()->Thumbnails().DecodeCount();
}

// Reads every column of every row the statement gives, the photograph's bytes included.
int64_t ReadAll(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* select = Prepare(db, sql.c_str());
  int64_t digest = 0;
  // Summing the byte count and integer value of every column makes SQLite produce each value, the
  // photo included, so no column can be skipped.
  while (sqlite3_step(select) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(select); ++c)
      digest += sqlite3_column_bytes(select, c) + sqlite3_column_int(select, c);
  }
  sqlite3_finalize(select);
  return digest;
}

void SqliteStartup(benchmark::State& state, int models) {
  EnsureCatalogue(models);
  for (auto _ : state) {
    // The connection is opened inside the loop, so its cost is counted, as the window's is on our
    // side.
    sqlite3* db = OpenSqlite(SqliteFile(models));
    benchmark::DoNotOptimize(ReadAll(db, app::MainSelect()));
    sqlite3_close(db);
  }
}

void SqliteFilter(benchmark::State& state, int models) {
  EnsureCatalogue(models);
  sqlite3* db = OpenSqlite(SqliteFile(models));
  bool on = false;
  for (auto _ : state) {
    on = !on;
    const std::string sql =
        app::MainSelect() + (on ? " Where (ModelYear >= 1990) Order By M.CarYear" : "");
    benchmark::DoNotOptimize(ReadAll(db, sql));
  }
  sqlite3_close(db);
}

// Registered at run time because each name carries the model count; scrolling is held to 3
// iterations.
void Register() {
  for (int models : kSizes) {
    const std::string n = std::to_string(models);
    benchmark::RegisterBenchmark(("BM_OrvStartup" + n).c_str(), OrvStartup, models)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SqliteStartup" + n).c_str(), SqliteStartup, models)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OrvFilter" + n).c_str(), OrvFilter, models)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_SqliteFilter" + n).c_str(), SqliteFilter, models)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OrvScroll" + n).c_str(), OrvScroll, models)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  // The offscreen platform is chosen before the application is built, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees only the program name; the benchmark options go to RunTableBenchmarks through argc and
  // argv.
  int qt_argc = 1;
  orv::app::TCatalogueApplication application(qt_argc, argv);
  orv::bench::Register();
  // The names listed are suffixes shared by a BM_Orv and a BM_Sqlite benchmark; Scroll has no
  // SQLite peer and is not listed.
  return orv::bench::RunTableBenchmarks(
      argc, argv, {"Startup1000", "Filter1000", "Startup10000", "Filter10000"},
      "the catalogue's main SELECT over --demo models; ours includes the window and the grid");
}
