// BLOB values against SQLite BLOB columns: 10 000 photos of 50-200 KB, written into a new table
// in one durable run (ours: append the record and WriteBLOBValue, then CloseTable; SQLite: one
// transaction of INSERTs) and read back in record order (ours: ReadBLOBValue into a memory
// stream; SQLite: SELECT and sqlite3_column_blob), the files on local disk:
//   WriteRandom / ReadRandom  random bytes, which no compression could shrink
//   WriteJpeg / ReadJpeg      real JPEG files: gradients with noise drawn and encoded by Qt once,
//                             a pool of them reused
//   ReadById                  2 000 of the JPEG photos by identifier in random order, as a
//                             scrolled grid asks for them (ours: locate through the identifier
//                             index, then ReadBLOBValue; SQLite: SELECT ... WHERE id = ?)
// Each line runs twice on our side: with the tables as files of a folder, and (the "Container"
// lines) inside a single-file container, the catalogue's store. SQLite always keeps one file;
// its runs are repeated for the container lines so that each pair is measured side by side.
// The table is the catalogue's photo shape: an auto-increment key and one BLOB field, default
// block size and no compression. Prints our time relative to SQLite's at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/files/little_endian.h"
#include "engine/storage/index_list.h"
#include "engine/storage/search_records.h"
#include "platform/streams.h"
#include "platform/variant.h"

namespace {

using namespace orv::bench;

// Records per table; identifiers run from 1 to kPhotos.
constexpr int32_t kPhotos = 10000;
// Distinct photos in a pool. Record i uses pool[i % kPoolSize], so record 25 repeats photo 1.
constexpr size_t kPoolSize = 24;
// The field number passed to WriteBLOBValue and ReadBLOBValue.
constexpr int32_t kFotoField = 0;
constexpr int32_t kGridReads = 2000;

using Photo = std::vector<uint8_t>;

// Built once, on the first call, with the fixed seed 11, so every run and both sides store the
// same bytes. Sizes are 51 200 plus random() % 153 600 bytes, from 50 KB up to just under 200 KB.
// The pool is made before the timed loop, because Write and Read receive it as an argument.
const std::vector<Photo>& RandomPhotos() {
  static const std::vector<Photo> pool = [] {
    std::mt19937 random(11);
    std::vector<Photo> photos;
    for (size_t i = 0; i < kPoolSize; ++i) {
      Photo photo(50 * 1024 + random() % (150 * 1024));
      for (uint8_t& byte : photo) byte = static_cast<uint8_t>(random());
      photos.push_back(std::move(photo));
    }
    return photos;
  }();
  return pool;
}

// A photo-like picture: colour gradients, a few soft discs, sensor noise.
QImage Picture(int width, int height, std::mt19937& random, int noise) {
  QImage image(width, height, QImage::Format_RGB32);
  // The centre (cx, cy) and the base hue are drawn once per picture.
  const int cx = static_cast<int>(random() % uint32_t(width));
  const int cy = static_cast<int>(random() % uint32_t(height));
  const int hue = static_cast<int>(random() % 360);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Hue shifts with x, saturation rises from top to bottom, and brightness falls with the
      // Manhattan distance d from the centre, clamped to 30..255. For example, d = 400 gives 240 -
      // 100 = 140. Each channel then gets the same noise n, in [-noise, noise], and is clamped to
      // 0..255.
      const int d = std::abs(x - cx) + std::abs(y - cy);
      const int n = static_cast<int>(random() % uint32_t(2 * noise + 1)) - noise;
      const QColor base = QColor::fromHsv((hue + x / 8) % 360, 80 + (y * 150) / height,
                                          std::clamp(240 - d / 4, 30, 255));
      line[x] = qRgb(std::clamp(base.red() + n, 0, 255), std::clamp(base.green() + n, 0, 255),
                     std::clamp(base.blue() + n, 0, 255));
    }
  }
  return image;
}

const std::vector<Photo>& JpegPhotos() {
  static const std::vector<Photo> pool = [] {
    std::mt19937 random(5);
    std::vector<Photo> photos;
    // Seed 5. Widths are 480..959, with heights 3/4 of the width, and noise rises from 6 to 15
    // with i % 10. At most 240 pictures are tried at JPEG quality 85; only encodings between 50
    // and 200 KB are kept, and the program aborts if fewer than kPoolSize pass.
    for (size_t i = 0; photos.size() < kPoolSize && i < 10 * kPoolSize; ++i) {
      const int width = 480 + static_cast<int>(random() % 480);
      const QImage image = Picture(width, width * 3 / 4, random, 6 + static_cast<int>(i % 10));
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      if (!image.save(&buffer, "JPEG", 85)) std::abort();
      // Only the sizes the catalogue's photographs have.
      if (bytes.size() < 50 * 1024 || bytes.size() > 200 * 1024) continue;
      photos.emplace_back(bytes.begin(), bytes.end());
    }
    if (photos.size() < kPoolSize) std::abort();
    return photos;
  }();
  return pool;
}

// The bytes one full write stores, cycling through the pool as the writers do; used for the
// throughput figures.
int64_t PoolBytes(const std::vector<Photo>& pool) {
  int64_t total = 0;
  for (int32_t i = 0; i < kPhotos; ++i) total += static_cast<int64_t>(pool[i % pool.size()].size());
  return total;
}

// The folder of table files, or the single-file container next to it.
enum class Store { kFolder, kContainer };

// A single container manager lives here so that every container benchmark shares one file; main
// passes a callback that resets it.
std::unique_ptr<orv::TOrvelDatabaseManager>& ContainerSlot() {
  static std::unique_ptr<orv::TOrvelDatabaseManager> container;
  return container;
}

// The folder store is the shared Database(). The container is created on first use and kept for
// later calls.
orv::TOrvelDatabaseManager& StoreOf(Store store) {
  if (store == Store::kFolder) return Database();
  auto& container = ContainerSlot();
  if (!container) {
    container = std::make_unique<orv::TOrvelDatabaseManager>(
        Dir() + "/photos.ovb", orv::kStoreModeContainer, orv::dfmNormal, false, false, 0);
    container->CreateDatabase();
  }
  return *container;
}

std::unique_ptr<orv::TOrvelDataManager> OpenPhotos(const std::string& table, Store store) {
  auto manager = std::make_unique<orv::TOrvelDataManager>(table, &StoreOf(store));
  // Any result other than opened stops the program.
  if (manager->LoadTable() != orv::kLoadTableOpened) std::abort();
  return manager;
}

void CreatePhotos(const std::string& table, Store store) {
  orv::TFieldDefs fields(nullptr);
  fields.Add("ID", orv::ftAutoInc);
  fields.Add("Foto", orv::ftBlob);
  orv::TIndexDefs indexes(nullptr);
  // Only ID and Foto, with no index definitions; the temporary manager is destroyed at the end of
  // the statement.
  orv::TOrvelDataManager(table, &StoreOf(store)).CreateTable(fields, indexes, 1000, false);
}

void WriteOurs(const std::string& table, Store store, const std::vector<Photo>& pool) {
  CreatePhotos(table, store);
  auto manager = OpenPhotos(table, store);
  const orv::TRecordGeometry& g = manager->Table().Geometry();
  // One zeroed record image is reused; only its identifier changes, set to i + 1 before each
  // append.
  std::vector<uint8_t> image(static_cast<size_t>(g.RecordSize), 0);
  orv::TMemoryStream stream;
  for (int32_t i = 0; i < kPhotos; ++i) {
    orv::StoreI32(image.data() + g.IdentifierOffset(), i + 1);
    manager->mvAppendRecord(image.data(), 0);
    const Photo& photo = pool[static_cast<size_t>(i) % pool.size()];
    // The stream is emptied, refilled and rewound, so WriteBLOBValue reads the photo from its
    // start. Record i is the one just appended, since the table was created empty.
    stream.SetSize(0);
    stream.WriteBuffer(photo.data(), static_cast<int64_t>(photo.size()));
    stream.Seek(0, orv::soBeginning);
    manager->WriteBLOBValue(stream, kFotoField, i);
  }
  // Closing is part of the timed, durable write.
  manager->CloseTable();
}

void WriteSqlite(const std::string& file, const std::vector<Photo>& pool) {
  // The old file is removed so that every iteration creates the table anew.
  fs::remove(Dir() + "/" + file);
  sqlite3* db = OpenSqlite(file);
  Exec(db, "CREATE TABLE photos(id INTEGER PRIMARY KEY, foto BLOB)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO photos VALUES(?, ?)");
  for (int32_t i = 0; i < kPhotos; ++i) {
    const Photo& photo = pool[static_cast<size_t>(i) % pool.size()];
    sqlite3_bind_int(insert, 1, i + 1);
    // SQLITE_STATIC does not copy: the pool is static and outlives each step.
    sqlite3_bind_blob(insert, 2, photo.data(), static_cast<int>(photo.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Each read checks the size and a byte of the value against the pool.
void CheckPhoto(const uint8_t* bytes, int64_t size, const std::vector<Photo>& pool, int32_t i) {
  const Photo& photo = pool[static_cast<size_t>(i) % pool.size()];
  if (size != static_cast<int64_t>(photo.size()) ||
      bytes[photo.size() / 2] != photo[photo.size() / 2])
    std::abort();
}

void ReadOurs(const std::string& table, Store store, const std::vector<Photo>& pool) {
  auto manager = OpenPhotos(table, store);
  orv::TMemoryStream stream;
  // The record index doubles as the pool index, because WriteOurs put photo i % pool size into
  // record i.
  for (int32_t i = 0; i < manager->RecordCount(); ++i) {
    manager->ReadBLOBValue(stream, kFotoField, i);
    CheckPhoto(stream.Memory(), stream.Size(), pool, i);
  }
  manager->CloseTable();
}

void ReadSqlite(const std::string& file, const std::vector<Photo>& pool) {
  sqlite3* db = OpenSqlite(file);
  // Ordering by id returns the rows in write order, so row i matches pool slot i.
  sqlite3_stmt* select = Prepare(db, "SELECT foto FROM photos ORDER BY id");
  for (int32_t i = 0; sqlite3_step(select) == SQLITE_ROW; ++i)
    CheckPhoto(static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)),
               sqlite3_column_bytes(select, 0), pool, i);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// The identifiers a scrolled grid asks for, the same on both sides.
const std::vector<int32_t>& GridIdentifiers() {
  // Seed 17 gives 2 000 identifiers in 1..kPhotos, repeats possible; the list is built once and
  // used unchanged by both sides.
  static const std::vector<int32_t> ids = [] {
    std::mt19937 random(17);
    std::vector<int32_t> list;
    for (int32_t k = 0; k < kGridReads; ++k)
      list.push_back(1 + static_cast<int32_t>(random() % uint32_t(kPhotos)));
    return list;
  }();
  return ids;
}

void ReadByIdOurs(const std::string& table, Store store, const std::vector<Photo>& pool) {
  auto manager = OpenPhotos(table, store);
  manager->Lock();
  // Builds the indexes the search uses to find records by ID.
  manager->Indexes().CreateAutoIndexes(false);
  orv::TOrvelRecordSearch search(manager->Table(), *manager, manager->Indexes());
  // Every record, 0 to RecordCount - 1, is visible, so the locate may return any record.
  std::vector<int32_t> visible(static_cast<size_t>(manager->RecordCount()));
  std::iota(visible.begin(), visible.end(), 0);
  orv::TLocateScope scope;
  scope.Visible = visible;
  orv::TMemoryStream stream;
  for (int32_t id : GridIdentifiers()) {
    const int32_t record =
        search.PrepareAndLocate("ID", orv::Variant(id), orv::kSearchNoPartial, orv::soEqual, scope);
    if (record < 0) std::abort();
    manager->ReadBLOBValue(stream, kFotoField, record);
    // Identifier id was written to record id - 1, which holds pool slot id - 1.
    CheckPhoto(stream.Memory(), stream.Size(), pool, id - 1);
  }
  manager->Unlock();
  manager->CloseTable();
}

void ReadByIdSqlite(const std::string& file, const std::vector<Photo>& pool) {
  sqlite3* db = OpenSqlite(file);
  sqlite3_stmt* select = Prepare(db, "SELECT foto FROM photos WHERE id = ?");
  for (int32_t id : GridIdentifiers()) {
    sqlite3_bind_int(select, 1, id);
    // A missing identifier aborts; the reset lets the statement take the next identifier.
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    CheckPhoto(static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)),
               sqlite3_column_bytes(select, 0), pool, id - 1);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// Our side of a line: the table's name and where it lives; SQLite's side: its file.
struct Side {
  // When ours is false, name is the SQLite file's name inside Dir().
  bool ours;
  std::string name;
  Store store = Store::kFolder;
};

void WriteSide(const Side& side, const std::vector<Photo>& pool) {
  side.ours ? WriteOurs(side.name, side.store, pool) : WriteSqlite(side.name, pool);
}

bool Written(const Side& side) {
  if (!side.ours) return fs::exists(Dir() + "/" + side.name);
  // Our table counts as written when its .dat file exists in its store.
  return StoreOf(side.store).FileExists(side.name + ".dat", 0);
}

void Write(benchmark::State& state, const Side& side, const std::vector<Photo>& pool) {
  for (auto _ : state) WriteSide(side, pool);
  // Each iteration writes every photo once, so bytes are iterations times PoolBytes.
  state.SetBytesProcessed(state.iterations() * PoolBytes(pool));
}

// Reads what the write of the same kind left, writing it first when run alone.
void Read(benchmark::State& state, const Side& side, const std::vector<Photo>& pool) {
  // The write happens before the timed loop. When the write benchmark of the same kind ran earlier
  // in the process, its table is reused.
  if (!Written(side)) WriteSide(side, pool);
  for (auto _ : state)
    side.ours ? ReadOurs(side.name, side.store, pool) : ReadSqlite(side.name, pool);
  state.SetBytesProcessed(state.iterations() * PoolBytes(pool));
}

void ReadById(benchmark::State& state, const Side& side, const std::vector<Photo>& pool) {
  if (!Written(side)) WriteSide(side, pool);
  for (auto _ : state)
    side.ours ? ReadByIdOurs(side.name, side.store, pool) : ReadByIdSqlite(side.name, pool);
  // Throughput counts lookups, kGridReads per iteration.
  state.SetItemsProcessed(state.iterations() * kGridReads);
}

// Folder and container sides share table names but live in different stores; the SQLite container
// lines reuse the files of the plain lines.
const Side kOursRandom{true, "Random"};
const Side kOursJpeg{true, "Jpeg"};
const Side kOursRandomContainer{true, "Random", Store::kContainer};
const Side kOursJpegContainer{true, "Jpeg", Store::kContainer};
const Side kSqliteRandom{false, "random.db"};
const Side kSqliteJpeg{false, "jpeg.db"};

void BM_OrvWriteRandom(benchmark::State& state) {
  Write(state, kOursRandom, RandomPhotos());
}
void BM_SqliteWriteRandom(benchmark::State& state) {
  Write(state, kSqliteRandom, RandomPhotos());
}
void BM_OrvReadRandom(benchmark::State& state) {
  Read(state, kOursRandom, RandomPhotos());
}
void BM_SqliteReadRandom(benchmark::State& state) {
  Read(state, kSqliteRandom, RandomPhotos());
}
void BM_OrvWriteJpeg(benchmark::State& state) {
  Write(state, kOursJpeg, JpegPhotos());
}
void BM_SqliteWriteJpeg(benchmark::State& state) {
  Write(state, kSqliteJpeg, JpegPhotos());
}
void BM_OrvReadJpeg(benchmark::State& state) {
  Read(state, kOursJpeg, JpegPhotos());
}
void BM_SqliteReadJpeg(benchmark::State& state) {
  Read(state, kSqliteJpeg, JpegPhotos());
}
void BM_OrvReadById(benchmark::State& state) {
  ReadById(state, kOursJpeg, JpegPhotos());
}
void BM_SqliteReadById(benchmark::State& state) {
  ReadById(state, kSqliteJpeg, JpegPhotos());
}
void BM_OrvWriteRandomContainer(benchmark::State& state) {
  Write(state, kOursRandomContainer, RandomPhotos());
}
void BM_SqliteWriteRandomContainer(benchmark::State& state) {
  Write(state, kSqliteRandom, RandomPhotos());
}
void BM_OrvReadRandomContainer(benchmark::State& state) {
  Read(state, kOursRandomContainer, RandomPhotos());
}
void BM_SqliteReadRandomContainer(benchmark::State& state) {
  Read(state, kSqliteRandom, RandomPhotos());
}
void BM_OrvWriteJpegContainer(benchmark::State& state) {
  Write(state, kOursJpegContainer, JpegPhotos());
}
void BM_SqliteWriteJpegContainer(benchmark::State& state) {
  Write(state, kSqliteJpeg, JpegPhotos());
}
void BM_OrvReadJpegContainer(benchmark::State& state) {
  Read(state, kOursJpegContainer, JpegPhotos());
}
void BM_SqliteReadJpegContainer(benchmark::State& state) {
  Read(state, kSqliteJpeg, JpegPhotos());
}
void BM_OrvReadByIdContainer(benchmark::State& state) {
  ReadById(state, kOursJpegContainer, JpegPhotos());
}
void BM_SqliteReadByIdContainer(benchmark::State& state) {
  ReadById(state, kSqliteJpeg, JpegPhotos());
}

// Writes run one iteration, because each rebuilds the whole table; reads run three. The write of
// each kind is registered before its reads, so the reads find its data.
BENCHMARK(BM_OrvWriteRandom)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteWriteRandom)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrvReadRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvWriteJpeg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteWriteJpeg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrvReadJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvReadById)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadById)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvWriteRandomContainer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteWriteRandomContainer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrvReadRandomContainer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadRandomContainer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvWriteJpegContainer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteWriteJpegContainer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OrvReadJpegContainer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadJpegContainer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrvReadByIdContainer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteReadByIdContainer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The names are the suffixes shared by BM_Orv and BM_Sqlite benchmarks; the callback releases the
// shared container manager.
int main(int argc, char** argv) {
  return orv::bench::RunTableBenchmarks(
      argc, argv,
      {"WriteRandom", "ReadRandom", "WriteJpeg", "ReadJpeg", "ReadById", "WriteRandomContainer",
       "ReadRandomContainer", "WriteJpegContainer", "ReadJpegContainer", "ReadByIdContainer"},
      fmt::format("{} photos of 50-200 KB", kPhotos), [] { ContainerSlot().reset(); });
}
