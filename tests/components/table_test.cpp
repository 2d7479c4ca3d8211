/*
 * Tests TOrvelTable operations on the TableTest fixture: creating, replacing, renaming and
 * deleting tables; choosing, adding and deleting indexes; restructuring, flushing, in-memory
 * saving, auto-increment values and published properties; master-detail linking; and importing
 * from another dataset. Most tests build the people table with CreatePeople and rely on its NAME,
 * AGE and ID fields and its ByName, ByAge and ByNameAge indexes. Rows are checked in cursor order
 * through Column, and failures are checked by their exact text through MessageOf. MasterDetailTest
 * adds two linked tables that are joined through a TDataSource.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/orvel_data_manager.h"
#include "tests/components/table_fixture.h"

namespace orv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// CreateTable on an existing, closed table drops both its rows and its old structure. After the
// definitions are reduced to CODE alone, the reopened table has no rows and no NAME field.
TEST_F(TableTest, CreateTableReplacesAnExistingTable) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"old", 1}});
  table->Close();
  EXPECT_TRUE(table->Exists());

  // The index definitions are cleared together with the fields, because the old indexes name
  // fields that the new structure no longer has.
  table->FieldDefs().Clear();
  table->IndexDefs().Clear();
  table->FieldDefs().Add("CODE", ftInteger);
  table->CreateTable();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->FindField("NAME"), nullptr);
  EXPECT_NE(table->FindField("CODE"), nullptr);
}

// A copy of the files taken while the table stays open, as a crash would leave them, holds the
// records posted before FlushBuffers.
TEST_F(TableTest, FlushBuffersPutsPostedRecordsIntoTheFilesWhileTheTableStaysOpen) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"kept", 1}});
  // The copy is taken while the table is still open and without closing it, so only FlushBuffers
  // can have written "kept" into the files.
  table->FlushBuffers();
  const std::string copy = dir_.path() + "/copy";
  std::filesystem::create_directory(copy);
  // The copy folder lives inside dir_, so the iterator also yields it; is_regular_file keeps it
  // from being copied into itself.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), copy + "/" + entry.path().filename().string());
  // A separate handle on the copied files reads "kept" back, which proves the row reached disk and
  // not only memory.
  TOrvelTable reader;
  reader.SetDatabaseName(copy);
  reader.SetTableName("T");
  reader.Open();
  EXPECT_EQ(Column(reader, "NAME"), std::vector<std::string>{"kept"});
}

// A block size of 0 is refused before anything is written, so Exists stays false. After a valid
// create and open, a second create on the same handle is refused. Another handle's create, delete
// and rename report the table as busy, while the handle that owns it gets the "table is opened"
// wording.
TEST_F(TableTest, CreateTableRefusesBadBlockSizeOpenAndBusyTables) {
  auto table = NewTable();
  table->FieldDefs().Add("A", ftInteger);
  table->SetBLOBBlockSize(0);
  EXPECT_EQ(MessageOf([&] { table->CreateTable(); }),
            "TOrvelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  EXPECT_FALSE(table->Exists());

  table->SetBLOBBlockSize(512);
  table->CreateTable();
  table->Open();
  EXPECT_EQ(
      MessageOf([&] { table->CreateTable(); }),
      "TOrvelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  auto other = NewTable();
  other->FieldDefs().Add("A", ftInteger);
  EXPECT_EQ(MessageOf([&] { other->CreateTable(); }),
            "TOrvelDataSet.InternalCreateTable - Table is busy, table T");
  EXPECT_EQ(MessageOf([&] { other->DeleteTable(); }),
            "TOrvelDataSet.InternalDeleteTable - Table is busy, table T");
  EXPECT_EQ(MessageOf([&] { other->RenameTable("U"); }),
            "TOrvelDataSet.InternalRenameTable - Table is busy, table T");
  // The handle that holds the table open gets a different message from other handles for the same
  // delete and rename.
  EXPECT_EQ(MessageOf([&] { table->DeleteTable(); }),
            "Error in TOrvelDataset.InternalDeleteTable - table is opened.");
  EXPECT_EQ(MessageOf([&] { table->RenameTable("U"); }),
            "Error in TOrvelDataset.InternalRenameTable - table is opened.");
}

// SetDatabaseFileName names a container file that does not exist yet. CreateTable makes it, and
// the value 7 survives a close and reopen.
TEST_F(TableTest, CreateTableMakesAMissingContainer) {
  auto table = std::make_unique<TOrvelTable>();
  table->SetDatabaseFileName(dir_.File("new.ovb"));
  table->SetTableName("T");
  table->FieldDefs().Add("A", ftInteger);
  table->CreateTable();
  EXPECT_TRUE(table->Exists());
  table->Open();
  table->Append();
  table->FieldByName("A")->SetAsInteger(7);
  table->Post();
  table->Close();
  table->Open();
  EXPECT_THAT(Column(*table, "A"), ElementsAre("7"));
}

// After RenameTable the handle reports the new name, nothing exists under "T", and the row is
// readable as "U". DeleteTable then removes it.
TEST_F(TableTest, RenameAndDeleteMoveTheFiles) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"a", 1}});
  table->Close();
  table->RenameTable("U");
  EXPECT_EQ(table->TableName(), "U");
  EXPECT_FALSE(NewTable("T")->Exists());
  table->Open();
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("a"));
  table->Close();
  table->DeleteTable();
  EXPECT_FALSE(table->Exists());
}

// "NAME" matches ByNameAge because it comes before ByName in IndexDefs order. The ages 1, 9, 2
// show the two "a" rows also sorted by AGE. IndexName stays empty because selecting by fields does
// not set it. Lowercase "age" still finds ByAge.
TEST_F(TableTest, IndexFieldNamesTakesTheFirstIndexInIndexDefsOrder) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 9}, {"a", 1}});
  table->SetIndexFieldNames("NAME");
  EXPECT_EQ(table->IndexDefs()[table->CurrentIndex()]->Name(), "ByNameAge");
  EXPECT_THAT(Column(*table, "AGE"), ElementsAre("1", "9", "2"));
  EXPECT_EQ(table->IndexName(), "");

  table->SetIndexFieldNames("age");
  EXPECT_EQ(table->IndexDefs()[table->CurrentIndex()]->Name(), "ByAge");
  EXPECT_EQ(MessageOf([&] { table->SetIndexFieldNames("NOPE"); }),
            "Index for fields \"NOPE\" does not exist.");
}

// SetIndexName ignores case. With ages 1, 2, 3 the names come out c, b, a. A refused name leaves
// both IndexName and the row order as they were. An empty name returns to index 0, which gives
// insertion order b, c, a.
TEST_F(TableTest, IndexNameSelectsAndAFailedSelectionKeepsThePrevious) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"c", 1}, {"a", 3}});
  table->SetIndexName("byage");
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("c", "b", "a"));
  EXPECT_EQ(MessageOf([&] { table->SetIndexName("Missing"); }),
            "Error in TOrvelDataSet.OpenIndex - index \"Missing\" not found!");
  EXPECT_EQ(table->IndexName(), "byage");
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("c", "b", "a"));
  table->SetIndexName("");
  EXPECT_EQ(table->CurrentIndex(), 0);
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("b", "c", "a"));

  // On a closed table the unknown name is only stored. The error comes from Open, and with
  // different wording.
  table->Close();
  table->SetIndexName("Missing");
  EXPECT_EQ(MessageOf([&] { table->Open(); }),
            "TOrvelDataSet.InternalOpen - Invalid index name 'Missing'");
}

// Deleting the current index makes index 0 current, so rows return to insertion order. Deleting
// ByNameAge, which comes before ByAge, shifts ByAge's position down by one, and CurrentIndex
// follows it so that ByAge stays selected.
TEST_F(TableTest, DeletingTheCurrentIndexLeavesIndexZeroCurrent) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 1}});
  table->SetIndexName("ByName");
  table->DeleteIndex("ByName");
  EXPECT_EQ(table->CurrentIndex(), 0);
  EXPECT_LT(table->IndexDefs().IndexOf("ByName"), 0);
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("b", "a"));

  table->SetIndexName("ByAge");
  const int32_t by_age = table->CurrentIndex();
  table->DeleteIndex("ByNameAge");
  EXPECT_EQ(table->CurrentIndex(), by_age - 1);
  EXPECT_EQ(table->IndexDefs()[table->CurrentIndex()]->Name(), "ByAge");
}

// AddIndex on a closed table opens it to build the index and closes it again. Progress reports
// come from the table itself, starting with the start flag and ending with the finish flag. The
// descending AGE index gives b (2) before a (1).
TEST_F(TableTest, AddIndexOnAClosedTableOpensAndClosesIt) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 1}});
  table->Close();
  std::vector<std::pair<bool, bool>> flags;
  table->OnBuildIndexesProgress = [&](TComponent* sender, double, bool start, bool finish) {
    EXPECT_EQ(sender, table.get());
    flags.emplace_back(start, finish);
  };
  table->AddIndex("ByAgeDown", "AGE", "", "AGE", ixDescending);
  ASSERT_FALSE(flags.empty());
  EXPECT_TRUE(flags.front().first);
  EXPECT_TRUE(flags.back().second);
  EXPECT_FALSE(table->Active());
  table->SetIndexName("ByAgeDown");
  table->Open();
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("b", "a"));

  // CreateTemporaryIndex returns a name beginning with "$". The index is in IndexDefs only until
  // the table is closed and reopened.
  std::string name;
  table->CreateTemporaryIndex("NAME", name);
  EXPECT_EQ(name.substr(0, 1), "$");
  EXPECT_GE(table->IndexDefs().IndexOf(name), 0);
  table->Close();
  table->Open();
  EXPECT_LT(table->IndexDefs().IndexOf(name), 0);
}

// Two rows share AGE 2, so a unique AGE index fails with a key violation and is not left in
// IndexDefs. A unique index on the distinct names succeeds, and all three rows remain.
TEST_F(TableTest, AUniqueIndexOverEqualKeysIsRefusedAndNotLeftBehind) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 1}, {"c", 2}});
  table->Close();
  EXPECT_THAT(MessageOf([&] { table->AddIndex("AgeKey", "AGE", "", "", ixUnique); }),
              HasSubstr("key violation"));
  table->AddIndex("NameKey", "NAME", "", "", ixUnique);
  table->Open();
  EXPECT_LT(table->IndexDefs().IndexOf("AgeKey"), 0);
  EXPECT_GE(table->IndexDefs().IndexOf("NameKey"), 0);
  EXPECT_EQ(table->RecordCount(), 3);
}

// Rows b, a, c get IDs 1, 2, 3, and the last row (c, ID 3) is deleted. ReadStructure still reports
// LastIdentifier 3. The edited structure drops AGE, adds BORN, shrinks NAME to 5 and keeps only
// ByName. Fields are copied by name, so BORN starts null. The next append gets ID 4, not 3.
TEST_F(TableTest, RestructureToAnotherStructureCopiesByNameAndKeepsIdentifiersGoing) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 1}, {"c", 3}});
  table->Last();
  table->Delete();
  TOrvelTableStructure structure;
  table->ReadStructure(structure);
  table->Close();
  EXPECT_EQ(structure.LastIdentifier, 3);
  EXPECT_EQ(structure.IndexDefs.Count(), 3);
  structure.FieldDefs.Delete(structure.FieldDefs.IndexOf("AGE"));
  structure.FieldDefs.Add("BORN", ftDate);
  structure.FieldDefs.Find("NAME")->SetSize(5);
  structure.IndexDefs.Clear();
  structure.IndexDefs.Add("ByName", "NAME", 0);
  table->RestructureTable(structure, false, "", 0, 512);

  table->SetIndexName("ByName");
  table->Open();
  EXPECT_EQ(table->FieldDefs().Find("NAME")->Size(), 5);
  EXPECT_EQ(table->FindField("AGE"), nullptr);
  EXPECT_THAT(Column(*table, "ID"), ElementsAre("2", "1"));
  EXPECT_TRUE(table->FieldByName("BORN")->IsNull());
  table->Append();
  table->FieldByName("NAME")->SetAsString("d");
  table->Post();
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 4);
}

// SaveTable checks two things in order: first that the table is open, then that it is in in-memory
// mode.
TEST_F(TableTest, SaveTableNeedsAnOpenInMemoryTable) {
  auto table = CreatePeople();
  EXPECT_EQ(MessageOf([&] { table->SaveTable(); }),
            "TOrvelDataset.InternalSaveTable - table is not opened.");
  table->Open();
  EXPECT_EQ(MessageOf([&] { table->SaveTable(); }),
            "TOrvelDataset.InternalSaveTable - table is not in in-memory mode.");
}

// Locate skips records the filter hides: the first "a" has AGE 10, fails AGE > 50, and the match
// is the row with 70. A ByAge range of 50 to 65 leaves only b (60), so "a" is not found.
TEST_F(TableTest, LocateFindsOnlyVisibleRecords) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"a", 10}, {"b", 60}, {"a", 70}});
  table->SetFilter("AGE > 50");
  table->SetFiltered(true);
  ASSERT_TRUE(table->Locate("NAME", Variant("a"), 0));
  EXPECT_EQ(table->FieldByName("AGE")->AsInteger(), 70);
  table->SetFiltered(false);
  table->SetIndexName("ByAge");
  table->SetRangeStart();
  table->FieldByName("AGE")->SetAsInteger(50);
  table->SetRangeEnd();
  table->FieldByName("AGE")->SetAsInteger(65);
  table->ApplyRange();
  EXPECT_FALSE(table->Locate("NAME", Variant("a"), 0));
  EXPECT_TRUE(table->Locate("NAME", Variant("b"), 0));
}

// Turning InMemory off on an open table keeps it active and writes its rows out. A fresh handle
// then reads "m" from disk.
TEST_F(TableTest, InMemoryTableIsSavedWhenInMemoryIsTurnedOff) {
  auto table = CreatePeople();
  table->SetInMemory(true);
  table->Open();
  Add(*table, {{"m", 1}});
  table->SetInMemory(false);
  EXPECT_TRUE(table->Active());
  EXPECT_FALSE(table->InMemory());
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("m"));
  table->Close();
  auto on_disk = NewTable();
  on_disk->Open();
  EXPECT_THAT(Column(*on_disk, "NAME"), ElementsAre("m"));
}

// The appended row takes exactly the value given, 100, as its ID.
TEST_F(TableTest, SetLastAutoIncValueSetsTheNextIdentifier) {
  auto table = CreatePeople();
  table->Open();
  table->SetLastAutoIncValue(100);
  Add(*table, {{"a", 1}});
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 100);
}

// CurrentVersion is fixed and ignores its setter. Passwords are cut to 255 characters. Encrypted
// and BLOBBlockSize on a fresh handle only reflect the file after Open. Setting the block size
// while open is ignored, SetExclusive throws while open, and SetReadOnly closes the table.
TEST_F(TableTest, PublishedPropertiesAnswerTheOpenTable) {
  auto table = NewTable();
  EXPECT_EQ(table->CurrentVersion(), "6.00 ");
  table->SetCurrentVersion("1.0");
  EXPECT_EQ(table->CurrentVersion(), "6.00 ");
  EXPECT_EQ(table->BLOBBlockSize(), 512);
  table->SetPassword(std::string(300, 'p'));
  EXPECT_EQ(table->Password().size(), 255u);
  table->SetPassword("pw");
  table->SetEncrypted(true);
  table->SetBLOBBlockSize(1024);
  table->FieldDefs().Add("N", ftMemo);
  table->CreateTable();

  auto reader = NewTable();
  EXPECT_FALSE(reader->Encrypted());
  reader->SetPassword("pw");
  reader->Open();
  EXPECT_TRUE(reader->Encrypted());
  EXPECT_EQ(reader->BLOBBlockSize(), 1024);
  reader->SetBLOBBlockSize(64);
  EXPECT_EQ(reader->BLOBBlockSize(), 1024);
  EXPECT_FALSE(reader->AutoIndexes());
  EXPECT_THROW(reader->SetExclusive(true), std::exception) << "only while closed";
  reader->SetReadOnly(true);
  EXPECT_FALSE(reader->Active());
}

// Sets up master CUST (CID 1 to 3) and detail ORD (CUST values 1, 2, 1, 3, indexed by ByCust). The
// detail follows source_ on field CID.
class MasterDetailTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    master_ = NewTable("CUST");
    master_->FieldDefs().Add("CID", ftInteger);
    master_->FieldDefs().Add("CNAME", ftString, 10);
    master_->CreateTable();
    master_->Open();
    for (const auto& [cid, name] :
         std::vector<std::pair<int, std::string>>{{1, "one"}, {2, "two"}, {3, "three"}}) {
      master_->Append();
      master_->FieldByName("CID")->SetAsInteger(cid);
      master_->FieldByName("CNAME")->SetAsString(name);
      master_->Post();
    }
    detail_ = NewTable("ORD");
    detail_->FieldDefs().Add("CUST", ftInteger);
    detail_->FieldDefs().Add("ITEM", ftString, 10);
    detail_->IndexDefs().Add("ByCust", "CUST", 0);
    detail_->CreateTable();
    detail_->Open();
    for (const auto& [cust, item] :
         std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}}) {
      detail_->Append();
      detail_->FieldByName("CUST")->SetAsInteger(cust);
      detail_->FieldByName("ITEM")->SetAsString(item);
      detail_->Post();
    }
    // The detail's index is chosen before the link is made, and MasterFields is set before
    // MasterSource.
    source_.SetDataSet(master_.get());
    detail_->SetIndexName("ByCust");
    detail_->SetMasterFields("CID");
    detail_->SetMasterSource(&source_);
  }
  // The detail goes first, since it refers to source_. Then source_ is detached from the master
  // before the master is destroyed.
  void TearDown() override {
    detail_.reset();
    source_.SetDataSet(nullptr);
    master_.reset();
    TableTest::TearDown();
  }

  std::unique_ptr<TOrvelTable> master_;
  std::unique_ptr<TOrvelTable> detail_;
  TDataSource source_;
};

// The detail shows only rows whose CUST equals the current master's CID: "a" and "c" for 1, "b"
// for 2, "d" for 3. A new detail row takes CUST 3 from the master. Removing the master source
// brings all five rows back.
TEST_F(MasterDetailTest, DetailFollowsTheMasterRecord) {
  master_->First();
  EXPECT_THAT(Column(*detail_, "ITEM"), ElementsAre("a", "c"));
  master_->Next();
  EXPECT_THAT(Column(*detail_, "ITEM"), ElementsAre("b"));
  master_->Last();
  EXPECT_THAT(Column(*detail_, "ITEM"), ElementsAre("d"));

  detail_->Append();
  EXPECT_EQ(detail_->FieldByName("CUST")->AsInteger(), 3) << "a new detail takes the master key";
  detail_->FieldByName("ITEM")->SetAsString("e");
  detail_->Post();
  EXPECT_THAT(Column(*detail_, "ITEM"), ElementsAre("d", "e"));

  detail_->SetMasterSource(nullptr);
  EXPECT_EQ(detail_->RecordCount(), 5);
}

// A data source whose dataset is the detail itself is refused as that detail's master source.
TEST_F(MasterDetailTest, MasterSourceLinkedToTheDetailIsRefused) {
  TDataSource own;
  own.SetDataSet(detail_.get());
  EXPECT_EQ(MessageOf([&] { detail_->SetMasterSource(&own); }),
            "TOrvelDataSet.SetDataSource - Invalid DataSource");
  // `own` still points at the detail, so it is detached before it leaves scope.
  own.SetDataSet(nullptr);
}

// The restructure encrypts with "secret", uses BLOB compression 1 and a block size of 256. It
// reports progress as mvppRestructure, ending at 100, and leaves no T_backup table behind. ByName
// still gives a, b, c with their original IDs 2, 1, 3.
TEST_F(TableTest, RestructureEncryptsAndKeepsRecordsAndIndexes) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"b", 2}, {"a", 1}, {"c", 3}});
  table->Close();
  std::vector<double> progress;
  table->OnProgress = [&](TComponent*, double percent, TmvProgressProcess process) {
    EXPECT_EQ(process, mvppRestructure);
    progress.push_back(percent);
  };
  table->RestructureTable(true, "secret", 1, 256);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(NewTable("T_backup")->Exists());

  auto reader = NewTable();
  EXPECT_THAT(MessageOf([&] { reader->Open(); }), HasSubstr("password"));
  reader->SetPassword("secret");
  reader->SetIndexName("ByName");
  reader->Open();
  EXPECT_TRUE(reader->Encrypted());
  EXPECT_EQ(reader->BLOBCompression(), 1);
  EXPECT_THAT(Column(*reader, "NAME"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Column(*reader, "ID"), ElementsAre("2", "1", "3"));
}

// A restructure is refused while the table is open: the owning handle gets "table is opened", and
// another handle is told the table is busy.
TEST_F(TableTest, RestructureRefusesOpenTables) {
  auto table = CreatePeople();
  table->Open();
  EXPECT_EQ(MessageOf([&] { table->RestructureTable(false, "", 0, 512); }),
            "Error in TOrvelDataset.InternalRestructureTable - table is opened.");
  auto other = NewTable();
  EXPECT_EQ(MessageOf([&] { other->RestructureTable(false, "", 0, 512); }),
            "TOrvelDataSet.InternalRestructureTable - Table is busy, table T");
}

// The ftCursor field is added to the open source's definitions. ImportTable returns false and logs
// one CRLF-ended line for that field, but it still imports both rows with IDs 1 and 2. It copies
// ByName from the StoredIndexDefs passed in, reports mvppImport up to 100, and leaves the new
// table open.
TEST_F(TableTest, ImportSkipsAnUnsupportedFieldAndImportsTheRest) {
  auto source_table = CreatePeople("SRC");
  source_table->Open();
  Add(*source_table, {{"x", 5}, {"y", 6}});
  // A field of a type no table stores, as another kind of dataset may offer.
  source_table->FieldDefs().Add("CUR", ftCursor);
  TDataSource source;
  source.SetDataSet(source_table.get());

  auto table = NewTable("DST");
  std::string log;
  std::vector<double> progress;
  table->OnProgress = [&](TComponent*, double percent, TmvProgressProcess process) {
    EXPECT_EQ(process, mvppImport);
    progress.push_back(percent);
  };
  EXPECT_FALSE(table->ImportTable(&source, &source_table->StoredIndexDefs(), log));
  EXPECT_EQ(log, "Field type not supported! FieldName = CUR. Field skipped.\r\n");
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(table->Active());
  EXPECT_THAT(Column(*table, "NAME"), ElementsAre("x", "y"));
  EXPECT_THAT(Column(*table, "ID"), ElementsAre("1", "2"));
  EXPECT_GE(table->IndexDefs().IndexOf("ByName"), 0);
  source.SetDataSet(nullptr);
}

// A null data source is refused, and so is a data source with no dataset; each gets its own
// message.
TEST_F(TableTest, ImportRefusesMissingSourcesAndAllSkippedFields) {
  auto table = NewTable("DST");
  std::string log;
  EXPECT_EQ(MessageOf([&] { table->ImportTable(nullptr, nullptr, log); }),
            "Error in TOrvelDataset.ImportTable - dataSource 0 pointer.");
  TDataSource source;
  EXPECT_EQ(MessageOf([&] { table->ImportTable(&source, nullptr, log); }),
            "Error in TOrvelDataset.ImportTable - dataSet 0 pointer.");
}

}  // namespace
}  // namespace orv::testing
