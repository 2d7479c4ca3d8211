/*
 * Exercises TOrvelDataManager through a fixture that builds managers on files in a test
 * environment whose reads and writes can be counted or made to fail. Tables are made with
 * CreateTable, opened with LoadTable and changed with mvAppendRecord, mvAppendRecords,
 * mvUpdateRecord and mvDeleteRecord. They are then closed and reopened to check what reached the
 * files. Record images come from ImageBuilder on the table's own layout, and values are read back
 * by record number through GetRecordPtr and IntOf. Several tests steer the record cache, the
 * buffer log and automatic flushing, counting writes to T.dat to show when changes reach disk;
 * others cover name checks, damaged files, passwords and the shared registry of managers.
 */
#include "engine/components/orvel_data_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/orvel_data_manager_list.h"
#include "engine/storage/buffer_log.h"
#include "engine/storage/index_list.h"
#include "engine/storage/records_array.h"
#include "platform/exception.h"
#include "tests/components/data_manager_fixture.h"
#include "tests/components/engine_fixture.h"

namespace orv {
namespace {

using testing::DataManagerTest;
using ::testing::HasSubstr;
using testing::IdOf;
using testing::ImageBuilder;
using testing::IntOf;
using testing::MessageOf;
using testing::TableDefinition;
using ::testing::ThrowsMessage;

// Field positions in tables built by SimpleFields, where the identifier is hidden and the field
// list holds only Name then N; tables with other layouts must not use these.
constexpr int32_t kName = 0;
constexpr int32_t kN = 1;

// The order of the two Add calls fixes kName and kN, and Name's 20-character slot must hold the
// "n<value>" texts written below.
void SimpleFields(TableDefinition& definition) {
  definition.fields.Add("Name", ftString, 20);
  definition.fields.Add("N", ftInteger);
}

// Appends records with identifiers 1.. and N = the given values.
void AppendValues(TOrvelDataManager& manager, const std::vector<int32_t>& values) {
  ImageBuilder image(manager.Table());
  for (int32_t value : values) {
    // The identifier is read from the header before every append, so it relies on each
    // mvAppendRecord raising LastRecordId; on an empty table the values {4, 5} get identifiers 1
    // and 2 and names "n4" and "n5".
    const int32_t id = manager.Table().Header().LastRecordId + 1;
    image.Clear(id).Int(kN, value).Text(kName, "n" + std::to_string(value));
    manager.mvAppendRecord(image.data(), 0);
  }
}

// Reads in physical record-number order, not index order, so after a delete the result shows where
// the last record was moved.
std::vector<int32_t> ValuesOf(TOrvelDataManager& manager) {
  std::vector<int32_t> values;
  for (int32_t r = 0; r < manager.RecordCount(); ++r)
    values.push_back(IntOf(manager.Table(), manager.GetRecordPtr(r), kN));
  return values;
}

TEST_F(DataManagerTest, CreatesOnlyTheFilesATableWithoutBlobsNeeds) {
  TableDefinition definition;
  definition.fields.Add("ID", ftAutoInc);
  SimpleFields(definition);
  definition.fields.Add("Other", ftAutoInc);
  // A table without ftMemo or other blob fields is expected to get only its data and index files.
  NewManager()->CreateTable(definition.fields, definition.indexes, 1000, false);
  EXPECT_TRUE(env_.FileExists(dir_.File("T.dat")));
  EXPECT_TRUE(env_.FileExists(dir_.File("T.idx")));
  EXPECT_FALSE(env_.FileExists(dir_.File("T.bif")));
  EXPECT_FALSE(env_.FileExists(dir_.File("T.bdf")));

  // A second manager reads only what the creator wrote to disk, so the checks below test the
  // stored header rather than the creator's memory.
  auto manager = NewManager();
  ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(manager->LoadTable(), kLoadTableOpened);  // already open
  const TOrvelTableFiles& table = manager->Table();
  EXPECT_EQ(table.Header().IdFieldName, "ID");
  EXPECT_EQ(table.Header().IdVisibility, kIdentifierVisible);
  // Of the four fields added, the first autoinc becomes the identifier and leaves the field list,
  // so three remain and the second autoinc, "Other", is expected as a plain 4-byte integer.
  ASSERT_EQ(table.Fields().size(), 3u);
  EXPECT_EQ(table.Fields()[2].Type, ftInteger);
  EXPECT_EQ(table.Fields()[2].Size, 4);
  // Only the identifier index is built for this table, and it takes number 0.
  EXPECT_EQ(manager->Indexes().Count(), 1);
  EXPECT_EQ(manager->Indexes().Header(0).Name, "@ID");

  // Without an autoinc field the table gets a generated identifier name starting with "id" and
  // marked hidden, and the user's index ByN is numbered after the identifier index.
  TableDefinition hidden;
  SimpleFields(hidden);
  hidden.indexes.Add("ByN", "N", 0);
  auto other = CreateAndOpen(hidden, "U");
  const std::string& id = other->Table().Header().IdFieldName;
  EXPECT_EQ(id.rfind("id", 0), 0u);
  EXPECT_GT(id.size(), 2u);
  EXPECT_EQ(other->Table().Header().IdVisibility, kIdentifierHidden);
  EXPECT_EQ(other->Indexes().IndexNo("ByN"), 1);
}

TEST_F(DataManagerTest, ATableWithBlobFieldsKeepsItsBlobFiles) {
  TableDefinition definition;
  SimpleFields(definition);
  definition.fields.Add("Notes", ftMemo);
  auto manager = CreateAndOpen(definition);
  EXPECT_TRUE(env_.FileExists(dir_.File("T.bif")));
  EXPECT_TRUE(env_.FileExists(dir_.File("T.bdf")));
  EXPECT_TRUE(manager->Table().HasBlobs());
  // The same manager object is closed and loaded again, so the values must come back from the .dat
  // file and not from a surviving cache.
  AppendValues(*manager, {4, 5});
  manager->CloseTable();
  ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(ValuesOf(*manager), (std::vector<int32_t>{4, 5}));
}

TEST_F(DataManagerTest, CreateTableRefusesBadNamesBeforeTouchingFiles) {
  const std::string invalid_end =
      "\". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing "
      "space, or non-printable character such as a carriage return";
  struct Case {
    std::string field;
    std::string index;
    std::string message;
  };
  // 254 characters is one past the accepted limit of 253, which the longest case further down
  // accepts.
  const std::string long_name(254, 'a');
  const Case cases[] = {
      {long_name, "",
       "Field name must have <= 253 chars. Please shorten field name \"" + long_name + "\""},
      {" lead", "", "Invalid field name \" lead" + invalid_end},
      {"a.b", "", "Invalid field name \"a.b" + invalid_end},
      {"a[1]", "", "Invalid field name \"a[1]" + invalid_end},
      {"ok", "bad\r", "Invalid index name \"bad\r" + invalid_end},
      {"ok", long_name,
       "Index name must have <= 253 chars. Please shorten index name \"" + long_name + "\""},
  };
  // Each case must fail with its exact message and leave no T.dat behind, showing names are
  // checked before any file is created.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TableDefinition definition;
    definition.fields.Add(c.field, ftInteger);
    // For the field-name cases the index text is empty and no index is added, so only the field
    // name can cause the refusal.
    if (!c.index.empty()) definition.indexes.Add(c.index, "ok", 0);
    EXPECT_EQ(MessageOf([&] {
                NewManager()->CreateTable(definition.fields, definition.indexes, 1000, false);
              }),
              c.message);
    EXPECT_FALSE(env_.FileExists(dir_.File("T.dat")));
  }
  TableDefinition longest;
  longest.fields.Add(std::string(253, 'b'), ftInteger);
  // 253 characters is the longest accepted name; this call creates T, so the unsupported-type case
  // uses table V.
  EXPECT_NO_THROW(NewManager()->CreateTable(longest.fields, longest.indexes, 1000, false));
  TableDefinition unsupported;
  unsupported.fields.Add("V", ftVarBytes, 4);
  EXPECT_EQ(MessageOf([&] {
              NewManager("V")->CreateTable(unsupported.fields, unsupported.indexes, 1000, false);
            }),
            "Error in TOrvelDataManager.CreateTable - Unsupported DB type!");
}

TEST_F(DataManagerTest, LoadTableReportsMissingAndDamagedTables) {
  EXPECT_EQ(NewManager("Nothing")->LoadTable(), kLoadTableMissing);
  TableDefinition definition;
  SimpleFields(definition);
  NewManager()->CreateTable(definition.fields, definition.indexes, 1000, false);
  {
    // The block closes the file handle before the table is loaded again.
    auto file = env_.Open(dir_.File("T.dat"), {});
    ASSERT_NE(file, nullptr);
    // Cutting T.dat to 30 bytes leaves files that exist but cannot be read as a table, which is
    // reported apart from a missing table.
    ASSERT_TRUE(file->Truncate(30));
  }
  auto manager = NewManager();
  EXPECT_EQ(manager->LoadTable(), kLoadTableFilesUnusable);
  // A failed load leaves the manager closed with no records, not half open.
  EXPECT_FALSE(manager->IsOpen());
  EXPECT_EQ(manager->RecordCount(), 0);
}

TEST_F(DataManagerTest, RecordsSurviveCloseAndReopen) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  AppendValues(*manager, {10, 20, 30});
  ImageBuilder image(manager->Table());
  // Record number 1 holds identifier 2, so the update keeps that identifier and changes N from 20
  // to 25.
  image.Clear(2).Int(kN, 25).Text(kName, "changed");
  manager->mvUpdateRecord(image.data(), 0, 1);
  manager->CloseTable();

  auto reopened = NewManager();
  ASSERT_EQ(reopened->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(ValuesOf(*reopened), (std::vector<int32_t>{10, 25, 30}));
  // Read as a C string, the record pointer must yield the Name text, which the test relies on
  // being stored first in the record.
  EXPECT_STREQ(reinterpret_cast<const char*>(reopened->GetRecordPtr(1)), "changed");
  EXPECT_EQ(reopened->Table().Header().LastRecordId, 3);
  // Three appends and one update give a change counter of 4.
  EXPECT_EQ(reopened->Table().Header().ChangeCounter, 4);
  EXPECT_EQ(env_.Counts("T.dat").writes > 0, true);
}

TEST_F(DataManagerTest, DeletesMoveTheLastRecordIntoTheHole) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  AppendValues(*manager, {0, 1, 2});
  // Records 0, 1 and 2 hold identifiers 1, 2 and 3.
  EXPECT_EQ(manager->mvDeleteRecord(0, 2), 0);  // the last: nothing moves
  EXPECT_EQ(ValuesOf(*manager), (std::vector<int32_t>{0, 1}));
  // LastRecordId stayed 3 after the delete, so this record gets identifier 4 and number 2;
  // identifiers are not reused.
  AppendValues(*manager, {2});
  manager->mvDeleteRecord(0, 0);  // record 2 takes number 0
  EXPECT_EQ(ValuesOf(*manager), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(IdOf(manager->Table(), manager->GetRecordPtr(0)), 4);
  manager->CloseTable();
  auto reopened = NewManager();
  ASSERT_EQ(reopened->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(ValuesOf(*reopened), (std::vector<int32_t>{2, 1}));
  // The identifier index lists record numbers in identifier order: identifier 2 sits in record 1
  // and identifier 4 in record 0, so it reads [1, 0].
  EXPECT_EQ(reopened->Indexes().Array(0).Count(), 2);
  EXPECT_EQ(reopened->Indexes().Array(0)[0], 1);  // identifier 2 first, then 4
}

TEST_F(DataManagerTest, FreeingTheOnlyRecordOfALaterPageMakesThePageBeforeItTheLast) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  // The hint is checked only after a close and reload, which is when it gives the record size per
  // page.
  manager->SetRecordCapacityHint(3);  // pages of 2 records
  manager->CloseTable();
  ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
  ASSERT_EQ(manager->RecordsArray()->RecordsPerPage(), 2);
  // Five records on pages of two fill three pages: 2, 2 and 1.
  AppendValues(*manager, {0, 1, 2, 3, 4});
  EXPECT_EQ(manager->RecordsArray()->CachedPageCount(), 3);
  // Record 4 is alone on the third page, so freeing it drops that page and leaves two.
  manager->mvDeleteRecord(0, 4);
  EXPECT_EQ(manager->RecordsArray()->CachedPageCount(), 2);
  // This append refills record number 4 on a page after the dropped one; deleting record 1 then
  // moves it into the hole.
  AppendValues(*manager, {5});
  manager->mvDeleteRecord(0, 1);
  EXPECT_EQ(ValuesOf(*manager), (std::vector<int32_t>{0, 5, 2, 3}));
}

TEST_F(DataManagerTest, UnflushedChangesAreReadBackAfterTheirPageLeftTheCache) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  std::vector<int32_t> values(40);
  for (int32_t i = 0; i < 40; ++i) values[static_cast<size_t>(i)] = i;
  // FlushBuffers runs before the cache and flushing settings change, so all 40 records start on
  // disk.
  AppendValues(*manager, values);
  manager->FlushBuffers();
  manager->SetCacheDisabled(true);  // 25 single-record pages
  uint32_t now = 1000;
  // A fixed tick source makes page ages exact: every page touched before "now" advances counts as
  // idle longest.
  manager->RecordsArray()->SetTickSource([&] { return now; });
  manager->SetAutoFlush(false);
  // Counts restart here so the final check sees only writes caused by the update, the delete and
  // the reads.
  env_.ResetCounts();

  ImageBuilder image(manager->Table());
  manager->mvUpdateRecord(image.Clear(1).Int(kN, 100).data(), 0, 0);
  // Record 0 now holds N = 100 and record 5 holds N = 39; neither change is written, because
  // automatic flushing is off.
  manager->mvDeleteRecord(0, 5);  // record 39 moves into 5
  now += 500;                     // the changed pages are now the ones idle longest
  // Reading records 10 to 38 at the later tick pushes the older changed pages 0 and 5 out of the
  // cache.
  for (int32_t r = 10; r < 39; ++r) manager->GetRecordPtr(r);
  ASSERT_FALSE(manager->RecordsArray()->IsCached(0));
  ASSERT_FALSE(manager->RecordsArray()->IsCached(5));
  // With the pages gone from the cache and no write to T.dat, the changed values read back here
  // can only come from what was held unflushed.
  EXPECT_EQ(IntOf(manager->Table(), manager->GetRecordPtr(0), kN), 100);
  EXPECT_EQ(IntOf(manager->Table(), manager->GetRecordPtr(5), kN), 39);
  EXPECT_EQ(env_.Counts("T.dat").writes, 0);
}

TEST_F(DataManagerTest, NothingIsWrittenWhileAutomaticFlushingIsOff) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  manager->SetAutoFlush(false);
  env_.ResetCounts();
  // One more append than kEntryLimit, each logged as one entry, puts the log just past its limit.
  std::vector<int32_t> values(TmvBufferLogArray::kEntryLimit + 1, 7);
  AppendValues(*manager, values);
  // With flushing off, the data file sees no write however many entries pile up.
  EXPECT_EQ(env_.Counts("T.dat").writes, 0);
  EXPECT_EQ(manager->BufferLog()->EntryCount(), TmvBufferLogArray::kEntryLimit + 1);

  // No change happens after this call, so any write here comes from turning flushing on.
  manager->SetAutoFlush(true);  // the check runs at once: past the entry limit
  EXPECT_EQ(manager->BufferLog()->EntryCount(), 0);
  const int64_t writes = env_.Counts("T.dat").writes;
  EXPECT_GT(writes, 0);
  EXPECT_LE(writes, 4);  // headers and one run of images

  // The automatic flush keeps the stored header in step: the record count at 264.
  auto file = env_.Open(dir_.File("T.dat"), {});
  uint8_t count[4];
  // A short read would leave the count undefined, hence the check that all 4 bytes came back.
  ASSERT_EQ(file->ReadAt(264, count, 4), 4);
  EXPECT_EQ(LoadI32(count), TmvBufferLogArray::kEntryLimit + 1);
}

TEST_F(DataManagerTest, FlushAndCloseWriteWhatAutomaticFlushingHeldBack) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  manager->SetAutoFlush(false);
  AppendValues(*manager, {1, 2});
  env_.ResetCounts();
  // Flushing by hand writes the held-back appends and also asks the file to flush, which the flush
  // count shows.
  manager->FlushBuffers();
  EXPECT_GT(env_.Counts("T.dat").writes, 0);
  EXPECT_GT(env_.Counts("T.dat").flushes, 0);
  env_.ResetCounts();
  manager->FlushBuffers();  // nothing changed since
  EXPECT_EQ(env_.Counts("T.dat").writes, 0);
  AppendValues(*manager, {3});
  // Record 3 is appended after the last flush, so only CloseTable can have written it.
  manager->CloseTable();
  auto reopened = NewManager();
  ASSERT_EQ(reopened->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(ValuesOf(*reopened), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(DataManagerTest, AFailedFlushAtCloseIsReportedNotRaised) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  AppendValues(*manager, {1});
  std::vector<std::string> reported;
  // The handler is set on the class, not the manager, and it captures the local vector, so it is
  // cleared again before the test ends.
  TOrvelDataManager::SetCloseErrorHandler([&](const std::string& m) { reported.push_back(m); });
  // A write failure on T.dat is set up before the close, so flushing the pending append fails.
  env_.FailWrite(1, "T.dat");
  EXPECT_NO_THROW(manager->CloseTable());
  TOrvelDataManager::SetCloseErrorHandler(nullptr);
  EXPECT_THAT(reported, ::testing::ElementsAre(
                            "TOrvelDataManager.CloseTable - Cannot flush changes. Probably the "
                            "table is opened by other application."));
  // The table ends closed even though its flush failed.
  EXPECT_FALSE(manager->IsOpen());
}

TEST_F(DataManagerTest, PasswordsOfEncryptedTables) {
  TableDefinition definition;
  SimpleFields(definition);
  auto creator = NewManager();
  // Only the creator asks for encryption; later managers find it in the stored header.
  creator->SetRequestedEncrypted(true);
  creator->CreateTable(definition.fields, definition.indexes, 1000, false);
  struct Case {
    const char* password;
    int result;
  };
  // No records: any password but the empty one.
  for (const Case& c : {Case{"anything", kLoadTableOpened}, Case{"", kLoadTableWrongPassword}}) {
    auto manager = NewManager();
    manager->SetPassword(c.password);
    EXPECT_EQ(manager->LoadTable(), c.result) << c.password;
  }
  {
    auto manager = NewManager();
    manager->SetPassword("pw");
    ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
    AppendValues(*manager, {11, 22});
    manager->CloseTable();
  }
  // The password is checked once records exist, and case counts: "PW" is refused where "pw" opens.
  for (const Case& c : {Case{"pw", kLoadTableOpened}, Case{"PW", kLoadTableWrongPassword},
                        Case{"", kLoadTableWrongPassword}}) {
    auto manager = NewManager();
    manager->SetPassword(c.password);
    EXPECT_EQ(manager->LoadTable(), c.result) << c.password;
    if (c.result == kLoadTableOpened) {
      EXPECT_TRUE(manager->Table().Header().Encrypted);
      EXPECT_EQ(ValuesOf(*manager), (std::vector<int32_t>{11, 22}));
    }
  }
  // The field data is enciphered on disk: the text of record 0 is not there in the clear.
  std::string dat(4096, '\0');
  {
    auto file = env_.Open(dir_.File("T.dat"), {});
    // The buffer is cut to the bytes actually read, so a file shorter than 4096 bytes is searched
    // only over its contents.
    dat.resize(static_cast<size_t>(file->ReadAt(0, dat.data(), static_cast<int64_t>(dat.size()))));
  }
  EXPECT_EQ(dat.find("n11"), std::string::npos);
}

TEST_F(DataManagerTest, ADamagedEncipheredRecordFailsItsCrcWhenLoaded) {
  TableDefinition definition;
  SimpleFields(definition);
  auto creator = NewManager();
  creator->SetRequestedEncrypted(true);
  creator->CreateTable(definition.fields, definition.indexes, 1000, false);
  int32_t offset, record_size;
  {
    auto manager = NewManager();
    manager->SetPassword("pw");
    ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
    AppendValues(*manager, {1, 2, 3});
    // Offset and record size are taken while the table is open so the damaged byte can be placed
    // inside a known record.
    offset = manager->Table().DataOffset();
    record_size = manager->Table().Geometry().RecordSize;
    manager->CloseTable();
  }
  // DataOffset plus one RecordSize is where record 1 starts, so the flipped bit falls 3 bytes into
  // record 1 and leaves record 0 whole.
  env_.FlipByteOnRead("T.dat", offset + record_size + 3, 0x01);
  auto manager = NewManager();
  manager->SetPassword("pw");
  // With the cache off, each record is read by itself, so record 0 loads cleanly and only record 1
  // meets the damage.
  manager->SetCacheDisabled(true);
  ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
  EXPECT_EQ(IntOf(manager->Table(), manager->GetRecordPtr(0), kN), 1);
  EXPECT_THAT([&] { manager->GetRecordPtr(1); },
              ThrowsMessage<Exception>(
                  "Error in TOrvelDataManager.ChangeBufferEncryption - crc error, decoding"));
}

TEST_F(DataManagerTest, ACleanlyClosedTableOpensWithoutSorting) {
  TableDefinition definition;
  SimpleFields(definition);
  definition.indexes.Add("ByN", "N", 0);
  definition.indexes.Add("ByName", "Name", ixDescending);
  auto manager = CreateAndOpen(definition);
  // Record 3 holds value 1; deleting it moves the last record, value 10, into that number.
  AppendValues(*manager, {5, 3, 9, 1, 7, 2, 8, 4, 6, 0, 11, 10});
  manager->mvDeleteRecord(0, 3);
  manager->CloseTable();
  auto reopened = NewManager();
  ASSERT_EQ(reopened->LoadTable(), kLoadTableOpened);
  // Indexes of a table closed through CloseTable are read back from the index file, so no sort
  // runs on load.
  EXPECT_EQ(reopened->Indexes().SortCount(), 0);
  const int32_t by_n = reopened->Indexes().IndexNo("ByN");
  std::vector<int32_t> ordered;
  for (int32_t p = 0; p < reopened->Indexes().Array(by_n).Count(); ++p)
    ordered.push_back(
        IntOf(reopened->Table(), reopened->GetRecordPtr(reopened->Indexes().Array(by_n)[p]), kN));
  // Walking ByN yields every value but the deleted 1 in ascending order, although the physical
  // order was shuffled by the delete.
  EXPECT_EQ(ordered, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Records with identifiers from the next one and N = the given values, one image after the other.
std::vector<uint8_t> Images(TOrvelDataManager& manager, const std::vector<int32_t>& values) {
  ImageBuilder image(manager.Table());
  std::vector<uint8_t> images;
  // The header is not advanced here, so two calls without an append between them give the same
  // identifiers.
  int32_t id = manager.Table().Header().LastRecordId;
  for (int32_t value : values) {
    image.Clear(++id).Int(kN, value).Text(kName, "n" + std::to_string(value));
    images.insert(images.end(), image.bytes().begin(), image.bytes().end());
  }
  return images;
}

// A run appended in one step reads as if appended record by record: in the cache, in the
// identifier index, from the files once the pages left the cache, and after a reopen. A table in
// memory takes a run into its .dat at once while nothing waits in the log, else through the log.
TEST_F(DataManagerTest, ARunAppendedInOneStepReadsAsAppendedOneByOne) {
  for (uint8_t store : {kStoreModeDisk, kStoreModeMemory}) {
    SCOPED_TRACE(static_cast<int>(store));
    const std::string name = store == kStoreModeDisk ? "D" : "M";
    TableDefinition definition;
    SimpleFields(definition);
    auto creator = NewManager(name);
    creator->SetStoreMode(store);
    creator->CreateTable(definition.fields, definition.indexes, 1000, false);
    auto manager = NewManager(name);
    manager->SetStoreMode(store);
    ASSERT_EQ(manager->LoadTable(), kLoadTableOpened);
    std::vector<uint8_t> images = Images(*manager, {1, 2, 3});
    // Three, one and two records are appended in turn, then an empty run that must change nothing;
    // identifiers run 1 to 6.
    manager->mvAppendRecords(images.data(), 3, 0);
    AppendValues(*manager, {4});
    images = Images(*manager, {5, 6});
    manager->mvAppendRecords(images.data(), 2, 0);
    manager->mvAppendRecords(images.data(), 0, 0);
    const std::vector<int32_t> expected = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ValuesOf(*manager), expected);
    EXPECT_EQ(manager->Table().Header().LastRecordId, 6);
    const TmvIntArray& by_id = manager->Indexes().Array(0);
    EXPECT_EQ(std::vector<int32_t>(by_id.begin(), by_id.end()),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // With the cache off, the values must also come back from the files or the log, not from
    // cached pages.
    manager->SetCacheDisabled(true);
    EXPECT_EQ(ValuesOf(*manager), expected);
    // Only the disk table is closed and reopened.
    if (store != kStoreModeDisk) continue;
    manager->CloseTable();
    auto reopened = NewManager(name);
    ASSERT_EQ(reopened->LoadTable(), kLoadTableOpened);
    EXPECT_EQ(ValuesOf(*reopened), expected);
  }
}

// Runs into a table past the small-table size keep every index in the order of record by record
// appends: the identifier index takes each run behind its last entry, an index on N takes runs
// that start behind it, fall within it and stop being in order half way.
TEST_F(DataManagerTest, RunsOfAppendsKeepEveryIndexInOrder) {
  TableDefinition definition;
  SimpleFields(definition);
  definition.indexes.Add("ByN", "N", 0);
  auto run = CreateAndOpen(definition, "R");
  auto single = CreateAndOpen(definition, "S");
  std::vector<int32_t> first(12);
  // Twelve values from 100 to 210 in steps of 10.
  for (int32_t i = 0; i < 12; ++i) first[size_t(i)] = 100 + 10 * i;
  const std::vector<std::vector<int32_t>> runs = {
      {300, 310, 320, 330}, {150, 151, 152}, {400, 410, 5, 415, 420, 155, 155}, {1}};
  AppendValues(*run, first);
  AppendValues(*single, first);
  for (const std::vector<int32_t>& values : runs) {
    std::vector<uint8_t> images = Images(*run, values);
    run->mvAppendRecords(images.data(), static_cast<int32_t>(values.size()), 0);
    AppendValues(*single, values);
  }
  const int32_t by_n = run->Indexes().IndexNo("ByN");
  ASSERT_GE(by_n, 0);
  // Index 0 is the identifier index; both it and ByN must match the record-by-record table entry
  // for entry.
  for (int32_t i : {0, by_n}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run->Indexes().IsValid(i));
    const TmvIntArray& got = run->Indexes().Array(i);
    const TmvIntArray& expected = single->Indexes().Array(i);
    EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()),
              std::vector<int32_t>(expected.begin(), expected.end()));
  }
}

TEST_F(DataManagerTest, ChangesAreRefusedWhereTheyCouldNotBeKept) {
  TableDefinition definition;
  SimpleFields(definition);
  auto manager = CreateAndOpen(definition);
  AppendValues(*manager, {1});
  ImageBuilder image(manager->Table());
  // Only record 0 exists, so record number 1 is out of range for an update, a delete at -1 is
  // refused, and so is a null image.
  EXPECT_THAT([&] { manager->mvUpdateRecord(image.data(), 0, 1); },
              ThrowsMessage<Exception>(HasSubstr("invalid record number 1")));
  EXPECT_THROW(manager->mvDeleteRecord(0, -1), Exception);
  EXPECT_THROW(manager->mvAppendRecord(nullptr, 0), Exception);
  EXPECT_THAT([&] { manager->GetRecordPtr(1); },
              ThrowsMessage<Exception>("TRecordsPage.GetRecordPtr - Cannot find record"));
  manager->CloseTable();

  auto read_only = NewManager();
  read_only->SetReadOnly(true);
  ASSERT_EQ(read_only->LoadTable(), kLoadTableOpened);
  // The read-only manager refuses both the single and the run append, and the count stays at the
  // one record written earlier.
  EXPECT_THAT([&] { read_only->mvAppendRecord(image.data(), 0); },
              ThrowsMessage<Exception>(HasSubstr("is read-only")));
  EXPECT_THAT([&] { read_only->mvAppendRecords(image.data(), 1, 0); },
              ThrowsMessage<Exception>(HasSubstr("mvAppendRecords - table \"T\" is read-only")));
  EXPECT_EQ(read_only->RecordCount(), 1);
  // A manager that never loaded its table refuses changes.
  EXPECT_THAT([&] { NewManager()->mvAppendRecord(image.data(), 0); },
              ThrowsMessage<Exception>(HasSubstr("table is not opened")));
}

TEST_F(DataManagerTest, OneSharedManagerPerTableAndDatabase) {
  TOrvelDataManager* first = mvGetDataManager("Cars", database_.get());
  // Table names are matched without regard to case for the same database, so "CARS" returns the
  // same manager.
  EXPECT_EQ(mvGetDataManager("CARS", database_.get()), first);
  EXPECT_NE(mvGetDataManager("Other", database_.get()), first);
  EXPECT_TRUE(DataManagers().Contains(first));
  EXPECT_EQ(MessageOf([] { mvGetDataManager("Cars", nullptr); }),
            "mvGetDataManager - nil pointer to DatabaseManager.");
  // Deleting a manager takes it out of the shared list.
  delete first;
  EXPECT_FALSE(DataManagers().Contains(first));
  EXPECT_EQ(DataManagers().Count(), 1);  // the shut-down frees the other
}

}  // namespace
}  // namespace orv
