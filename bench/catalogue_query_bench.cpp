// The catalogue's main query through the query component against SQLite over the same rows:
// the SELECT of the main window as it stands, with a filter line and with each of the nine sort
// columns, at 10 000 models with 16 KB photographs and at 100 000 models without. Each side
// opens the statement, reads every field of every row (the photograph's bytes too) and closes.
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/data/catalogue_sql.h"
#include "app/data/data_module.h"
#include "bench/table_bench_support.h"
#include "engine/components/orvel_database.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/field.h"
#include "platform/streams.h"

namespace orv::bench {
namespace {

// Used both as the photograph size written per model and as the starting size of each reader's
// buffer. The readers grow that buffer when a stored blob turns out larger.
constexpr int kPhotoBytes = 16 * 1024;

// One catalogue size. models sets the file names, the alias and the row count. photos decides
// whether Foto gets 16 KB of bytes or stays null on both sides.
struct TSize {
  int models;
  bool photos;
};
// Register builds eleven cases for each size (Main, Filter and nine sorts), each on both sides.
// That makes 44 benchmarks in all.
const TSize kSizes[] = {{10000, true}, {100000, false}};

// The filter line the main window builds for a car-year range and a model-year start.
const char* const kFilter =
    "Where  (CarYear >= 1950) and (CarYear <= 1990) and (ModelYear >= 1990)";

// Register turns each entry into a case named after the text past the dot, so "PC.ProducerCarName"
// becomes SortProducerCarName. The full qualified column goes into the "Order By" line.
const char* const kSortColumns[] = {"M.ModelName",     "T.CarTypeName",      "C.ColorName",
                                    "S.StateName",     "PC.ProducerCarName", "PM.ProducerModelName",
                                    "NC.NCatalogName", "M.CarYear",          "M.ModelYear"};

// One reference list. prefix forms the column names prefix+"ID" and prefix+"NAME". A names of 0
// means one entry per model, so both AddNames and FillModels substitute size.models.
struct TReference {
  const char* table;
  const char* prefix;
  int names;
};
// Reference lists of a real collection's size; the catalogue numbers are one per model.
const TReference kReferences[] = {{"CARTYPE", "CARTYPE", 8},
                                  {"COLOR", "COLOR", 24},
                                  {"STATE", "STATE", 6},
                                  {"PRODUCERCAR", "PRODUCERCAR", 40},
                                  {"PRODUCERMODEL", "PRODUCERMODEL", 30},
                                  {"NCATALOG", "NCATALOG", 0}};

// Our catalogue lives under Dir(). SqliteFile gives a bare name that OpenSqlite resolves, and
// Alias is the database name our query connects through.
std::string CatalogueFile(int models) {
  return fmt::format("{}/catalogue-{}.ovb", Dir(), models);
}
std::string Alias(int models) {
  return fmt::format("CAT{}", models);
}
std::string SqliteFile(int models) {
  return fmt::format("catalogue-{}.db", models);
}

// Bytes that do not compress, different for every model.
void FillPhoto(std::string& photo, int model) {
  // 2654435761 is odd, so multiplying by it maps distinct model numbers to distinct seeds, and
  // each model gets its own byte stream.
  uint32_t state = 2654435761u * static_cast<uint32_t>(model + 1);
  for (char& byte : photo) {
    state = state * 1664525u + 1013904223u;
    // Only the top byte of each step is kept, since the low bits of a power-of-two-modulus linear
    // congruential generator cycle quickly.
    byte = static_cast<char>(state >> 24);
  }
}

// Appends the reference names; answers the key of the first.
int32_t AddNames(const TReference& reference, int count, sqlite3* db) {
  // Writes through the "DBase" database name. The names are "TABLE nnnnn" with the number
  // (i*37)%count. 37 shares no factor with any count used here (6 to 100 000), so every number
  // appears once, out of key order. For example, with count 8, i=1 gives CARTYPE 00005.
  TOrvelTable table;
  table.SetDatabaseName("DBase");
  table.SetTableName(reference.table);
  table.Open();
  const std::string id = std::string(reference.prefix) + "ID";
  const std::string name = std::string(reference.prefix) + "NAME";
  for (int i = 0; i < count; ++i) {
    table.Append();
    table.FieldByName(name)->SetAsString(
        fmt::format("{} {:05}", reference.table, (i * 37) % count));
    table.Post();
  }
  // SQLite gets the list as it is stored, the empty entry included.
  Exec(db, fmt::format("CREATE TABLE {0} ({1}ID INTEGER PRIMARY KEY, {1}NAME TEXT)",
                       reference.table, reference.prefix)
               .c_str());
  sqlite3_stmt* insert =
      Prepare(db, fmt::format("INSERT INTO {} VALUES (?, ?)", reference.table).c_str());
  int32_t first = 0;
  // Every stored row is copied to SQLite, not only the ones appended above, so both sides hold the
  // same keys.
  for (table.First(); !table.Eof(); table.Next()) {
    const int32_t key = table.FieldByName(id)->AsInteger();
    const std::string text = table.FieldByName(name)->AsString();
    // first ends as the smallest key above 1, or 0 if there is none. FillModels adds its offsets
    // to it.
    if (key > 1 && (first == 0 || key < first)) first = key;
    sqlite3_bind_int(insert, 1, key);
    sqlite3_bind_text(insert, 2, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  table.Close();
  return first;
}

// Writes each model to both sides in one loop with identical values, so the two catalogues match
// row for row.
void FillModels(const TSize& size, const int32_t (&first)[6], sqlite3* db) {
  Exec(db,
       "CREATE TABLE Main (ID INTEGER PRIMARY KEY, CarTypeId INT, ProducerModelId INT, "
       "ProducerCarId INT, StateId INT, ColorId INT, NCatalogId INT, Foto BLOB, Docum TEXT, "
       "ModelYear INT, CarYear INT, ModelName TEXT)");
  sqlite3_stmt* insert =
      Prepare(db,
              "INSERT INTO Main (CarTypeId, ProducerModelId, ProducerCarId, StateId, ColorId, "
              "NCatalogId, Foto, Docum, ModelYear, CarYear, ModelName) VALUES (?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?)");
  TOrvelTable main;
  main.SetDatabaseName("DBase");
  main.SetTableName("Main");
  main.Open();
  const char* keys[] = {"CarTypeId", "ProducerModelId", "ProducerCarId",
                        "StateId",   "ColorId",         "NCatalogId"};
  // kReferences' order: car type, colour, state, car maker, model maker, catalogue number.
  const int reference_of[] = {0, 4, 3, 2, 1, 5};
  std::string photo(kPhotoBytes, '\0');
  for (int i = 0; i < size.models; ++i) {
    main.Append();
    for (int k = 0; k < 6; ++k) {
      const TReference& reference = kReferences[reference_of[k]];
      const int names = reference.names == 0 ? size.models : reference.names;
      // Each offset stays in 0..names-1. For CarTypeId (k=0, 8 names) and i=5, (5*3)%8=7, giving
      // first+7. NCatalogId (k=5) takes first+i, one catalogue number per model.
      const int32_t key = first[reference_of[k]] + (k == 5 ? i : (i * (k + 3)) % names);
      main.FieldByName(keys[k])->SetAsInteger(key);
      sqlite3_bind_int(insert, k + 1, key);
    }
    // 48271 shares no factor with 10 000 or 100 000, so each name occurs once but in shuffled
    // order. That leaves real work for Order By ModelName.
    const std::string name = fmt::format("Model {:06}", (i * 48271LL) % size.models);
    const std::string docum = fmt::format("Sample {}, scale 1:43, box {}", i + 1, i % 13);
    // Model years run 1975..2024 and car years 1935..2014, so kFilter's ranges select only part of
    // the rows.
    const int32_t model_year = 1975 + (i * 11) % 50;
    const int32_t car_year = 1935 + (i * 13) % 80;
    main.FieldByName("Docum")->SetAsString(docum);
    main.FieldByName("ModelYear")->SetAsInteger(model_year);
    main.FieldByName("CarYear")->SetAsInteger(car_year);
    main.FieldByName("ModelName")->SetAsString(name);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which lets the same photo buffer be refilled
    // for the next model.
    if (size.photos) {
      FillPhoto(photo, i);
      auto stream = main.CreateBlobStream(main.FieldByName("Foto"), bmWrite);
      stream->WriteBuffer(photo.data(), int64_t(photo.size()));
      sqlite3_bind_blob(insert, 7, photo.data(), int(photo.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 7);
    }
    main.Post();
    sqlite3_bind_text(insert, 8, docum.c_str(), int(docum.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 9, model_year);
    sqlite3_bind_int(insert, 10, car_year);
    sqlite3_bind_text(insert, 11, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  main.Close();
}

// Function-local map from model count to the connection kept open for the run. An entry's presence
// marks that size as built. main hands RunTableBenchmarks a callback that clears it.
std::map<int, std::unique_ptr<TOrvelDatabase>>& Databases() {
  static std::map<int, std::unique_ptr<TOrvelDatabase>> databases;
  return databases;
}

// The catalogue of this size on both sides, made once per run; ours stays connected under
// Alias(models) for the run.
void EnsureCatalogue(const TSize& size) {
  if (Databases().count(size.models) != 0) return;
  {
    // The block destroys dm before our connection opens at the end. AddNames and FillModels run
    // while dm is alive.
    app::TDM dm(QString::fromStdString(CatalogueFile(size.models)));
    dm.qrMain.Close();
    sqlite3* db = OpenSqlite(SqliteFile(size.models));
    // One transaction around all SQLite inserts for this size.
    Exec(db, "BEGIN");
    int32_t first[6];
    // first is indexed in kReferences order, and FillModels remaps it through reference_of.
    for (int r = 0; r < 6; ++r)
      first[r] = AddNames(kReferences[r],
                          kReferences[r].names == 0 ? size.models : kReferences[r].names, db);
    FillModels(size, first, db);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  auto database = std::make_unique<TOrvelDatabase>();
  database->SetName(Alias(size.models));
  database->SetDatabaseName(Alias(size.models));
  database->SetSessionName("Default");
  database->SetDatabaseFileName(CatalogueFile(size.models));
  database->Open();
  Databases()[size.models] = std::move(database);
}

// Always three lines, with empty strings standing in for a missing filter or order.
std::vector<std::string> Lines(const std::string& filter, const std::string& order) {
  return {app::MainSelect(), filter, order};
}

std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The SQL text is reloaded and opened in every iteration, so statement preparation is timed like
// SQLite's Prepare.
void OrvQuery(benchmark::State& state, TSize size, std::vector<std::string> lines) {
  EnsureCatalogue(size);
  TOrvelQuery query;
  query.SetDatabaseName(Alias(size.models));
  std::string photo(kPhotoBytes, '\0');
  int64_t rows = 0;
  for (auto _ : state) {
    query.SQL().Clear();
    for (const std::string& line : lines) query.SQL().Add(line);
    query.Open();
    int64_t digest = 0;
    rows = 0;
    const int fields = query.FieldCount();
    for (query.First(); !query.Eof(); query.Next()) {
      for (int f = 0; f < fields; ++f) {
        TField* field = query.Fields()[f];
        // Blob fields are checked first and read in full through a stream, so the photograph bytes
        // count toward the time.
        if (field->IsBlob()) {
          auto stream = query.CreateBlobStream(field, bmRead);
          const int64_t bytes = stream->Size();
          if (bytes > int64_t(photo.size())) photo.resize(size_t(bytes));
          stream->ReadBuffer(photo.data(), bytes);
          digest += bytes + (bytes > 0 ? photo[0] : 0);
        } else if (field->DataType() == ftString) {
          digest += int64_t(field->AsString().size());
        } else {
          digest += field->AsInteger();
        }
      }
      ++rows;
    }
    query.Close();
    benchmark::DoNotOptimize(digest);
  }
  // rows holds the last iteration's count, which lets the two sides be checked for returning the
  // same rows.
  state.counters["rows"] = double(rows);
}

void SqliteQuery(benchmark::State& state, TSize size, std::vector<std::string> lines) {
  EnsureCatalogue(size);
  sqlite3* db = OpenSqlite(SqliteFile(size.models));
  const std::string sql = Text(lines);
  std::string photo(kPhotoBytes, '\0');
  int64_t rows = 0;
  for (auto _ : state) {
    // Prepared and finalized in every iteration to match our Open and Close.
    sqlite3_stmt* select = Prepare(db, sql.c_str());
    int64_t digest = 0;
    rows = 0;
    const int columns = sqlite3_column_count(select);
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(select, c)) {
          case SQLITE_BLOB: {
            const void* bytes = sqlite3_column_blob(select, c);
            const int count = sqlite3_column_bytes(select, c);
            if (count > int(photo.size())) photo.resize(size_t(count));
            std::memcpy(photo.data(), bytes, size_t(count));
            digest += count + photo[0];
            break;
          }
          // Text is copied into a std::string to match the cost of AsString on our side.
          case SQLITE_TEXT:
            digest +=
                int64_t(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, c)),
                                    size_t(sqlite3_column_bytes(select, c)))
                            .size());
            break;
          // Covers integers, floats and NULL. sqlite3_column_int gives 0 for NULL.
          default:
            digest += sqlite3_column_int(select, c);
        }
      }
      ++rows;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(digest);
  }
  sqlite3_close(db);
  state.counters["rows"] = double(rows);
}

std::vector<std::string> Register() {
  std::vector<std::string> ops;
  for (const TSize& size : kSizes) {
    std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Main", Lines("", "")}, {"Filter", Lines(kFilter, "")}};
    for (const char* column : kSortColumns) {
      const std::string_view name(column);
      cases.emplace_back(fmt::format("Sort{}", name.substr(name.find('.') + 1)),
                         Lines("", fmt::format("Order By {}", column)));
    }
    for (const auto& [what, lines] : cases) {
      // For example, SortCarYear100000, registered as BM_OrvSortCarYear100000 and
      // BM_SqliteSortCarYear100000.
      const std::string op = fmt::format("{}{}", what, size.models);
      benchmark::RegisterBenchmark(("BM_Orv" + op).c_str(), OrvQuery, size, lines)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Sqlite" + op).c_str(), SqliteQuery, size, lines)
          ->Unit(benchmark::kMillisecond);
      ops.push_back(op);
    }
  }
  // The op names go to RunTableBenchmarks, which is given the operations to report.
  return ops;
}

}  // namespace
}  // namespace orv::bench

// Registration has to happen before RunTableBenchmarks runs anything.
int main(int argc, char** argv) {
  std::vector<std::string> ops = orv::bench::Register();
  return orv::bench::RunTableBenchmarks(
      argc, argv, std::move(ops),
      "the catalogue's main SELECT; 10000 models with 16 KB photographs, 100000 without",
      [] { orv::bench::Databases().clear(); });
}
