/*
 * Tests of posting, editing and deleting through TestDataset, on the standard table T and on small
 * tables that some tests build themselves. They check how a filter, the index order, required
 * fields, a unique index and read-only mode decide what a post stores and where the cursor ends
 * up. RecordCount of the dataset counts only the visible list. DataManager()->RecordCount() counts
 * every stored record, so comparing the two shows records that are hidden but kept. The last test
 * routes file reads through a FaultEnv and fails the first, second, third read of a post and so
 * on, until a post succeeds with no injected fault.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sql/orv_value.h"
#include "tests/components/dataset_fixture.h"
#include "tests/support/fault_env.h"

namespace orv::testing {
namespace {

using DatasetPostTest = DatasetTest;

// Three records are stored but only two pass AGE > 10. The post of "young" keeps it in the table
// but out of the list, and the cursor stays on "adult", the last posted record that passes.
TEST_F(DatasetPostTest, InsertedRecordFailingTheFilterStaysOutOfTheList) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"old", 70}});
  dataset->SetFilter("AGE > 10");
  dataset->SetFiltered(true);
  AddPeople(*dataset, {{"young", 5}, {"adult", 30}});
  EXPECT_EQ(dataset->RecordCount(), 2);
  EXPECT_EQ(dataset->DataManager()->RecordCount(), 3);
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "adult");
  dataset->SetFiltered(false);
  EXPECT_EQ(dataset->RecordCount(), 3);
}

// Under ByAge, raising a from 10 to 25 places it between b (20) and c (30). The cursor moves with
// the record, so RecNo becomes 2.
TEST_F(DatasetPostTest, EditMovesTheRecordInItsIndex) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->UseIndex("ByAge");
  AddPeople(*dataset, {{"a", 10}, {"b", 20}, {"c", 30}});
  dataset->First();
  dataset->Edit();
  dataset->FieldByName("AGE")->SetAsInteger(25);
  dataset->Post();
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "a");
  EXPECT_EQ(dataset->RecNo(), 2);
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"b", "a", "c"}));
}

// Under AGE >= 20 the first visible record is b. Setting its age to 1 removes it from the list,
// and a (10) still fails the filter, so only c is left.
TEST_F(DatasetPostTest, EditUnderFilterDropsARecordThatNoLongerPasses) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"a", 10}, {"b", 20}, {"c", 30}});
  dataset->SetFilter("AGE >= 20");
  dataset->SetFiltered(true);
  ASSERT_EQ(dataset->FieldByName("NAME")->AsString(), "b");
  dataset->Edit();
  dataset->FieldByName("AGE")->SetAsInteger(1);
  dataset->Post();
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"c"}));
}

// A zero written as raw date data reads as null, and so does an empty string. After a later edit,
// a real date value of 45000.0 comes back unchanged.
TEST_F(DatasetPostTest, DateSetToZeroReadsNull) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->Append();
  dataset->FieldByName("NAME")->SetAsString("x");
  const int32_t zero = 0;
  dataset->FieldByName("BORN")->SetData(&zero);
  EXPECT_TRUE(dataset->FieldByName("BORN")->IsNull());
  dataset->FieldByName("NAME")->SetAsString("");
  EXPECT_TRUE(dataset->FieldByName("NAME")->IsNull());
  dataset->Post();
  EXPECT_TRUE(dataset->FieldByName("BORN")->IsNull());
  dataset->Edit();
  dataset->FieldByName("BORN")->SetAsDateTime(45000.0);
  dataset->Post();
  EXPECT_DOUBLE_EQ(dataset->FieldByName("BORN")->AsDateTime(), 45000.0);
}

// Table R is built with AGE required. The failed Post leaves the insert open with NAME still set,
// so setting AGE and posting again stores the single record.
TEST_F(DatasetPostTest, RequiredFieldRaisesAndLeavesTheInsertOpen) {
  CreateStandardTable("R", false, true);
  auto dataset = NewDataset("R");
  dataset->Open();
  dataset->Append();
  dataset->FieldByName("NAME")->SetAsString("x");
  EXPECT_EQ(MessageOf([&] { dataset->Post(); }), "Field 'AGE' must have a value");
  EXPECT_EQ(dataset->State(), dsInsert);
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "x");
  dataset->FieldByName("AGE")->SetAsInteger(3);
  dataset->Post();
  EXPECT_EQ(dataset->RecordCount(), 1);
}

// Table U has a unique ByName index.
TEST_F(DatasetPostTest, KeyViolationNamesTableAndIndex) {
  CreateStandardTable("U", true);
  auto dataset = NewDataset("U");
  dataset->Open();
  AddPeople(*dataset, {{"same", 1}, {"other", 2}});
  dataset->Append();
  dataset->FieldByName("NAME")->SetAsString("same");
  EXPECT_EQ(MessageOf([&] { dataset->Post(); }),
            "TOrvelDataSet.InternalPost - key violation.\r\nTable name = \"U\".\r\nUnique index "
            "name = \"ByName\".");
  // Cancel drops the rejected insert, which is why RecordCount stays at 2.
  dataset->Cancel();
  // Editing a record without changing its key is no violation; taking another's key is.
  dataset->First();
  dataset->Edit();
  dataset->FieldByName("AGE")->SetAsInteger(9);
  EXPECT_NO_THROW(dataset->Post());
  dataset->Edit();
  dataset->FieldByName("NAME")->SetAsString("other");
  EXPECT_NE(MessageOf([&] { dataset->Post(); }).find("key violation"), std::string::npos);
  dataset->Cancel();
  EXPECT_EQ(dataset->RecordCount(), 2);
}

// Deleting the last record makes the record before it current. Deleting that one empties the list
// and leaves position -1.
TEST_F(DatasetPostTest, DeleteKeepsThePositionInsideTheList) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"a", 1}, {"b", 2}});
  dataset->Last();
  dataset->Delete();
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "a");
  dataset->Delete();
  EXPECT_TRUE(dataset->IsEmpty());
  EXPECT_EQ(dataset->CurrentPosition(), -1);
}

TEST_F(DatasetPostTest, ReadOnlyDatasetRefusesChanges) {
  {
    // The writer goes out of scope before the read-only dataset opens, so its destructor closes it
    // after one record has been stored.
    auto writer = NewDataset();
    writer->Open();
    AddPeople(*writer, {{"a", 1}});
  }
  auto dataset = NewDataset();
  dataset->SetReadOnly(true);
  dataset->Open();
  EXPECT_FALSE(dataset->CanModify());
  // RawDelete calls InternalDelete directly, so the message checked here is the engine's own
  // refusal.
  EXPECT_EQ(MessageOf([&] { dataset->RawDelete(); }),
            "Error in TOrvelDataSet.InternalDelete - table is read only.");
}

TEST_F(DatasetPostTest, AFloatKeyWithinTheToleranceIsPlacedAsAnEqualKey) {
  {
    auto creator = NewDataset("F");
    creator->FieldDefs().Add("ID", ftAutoInc);
    creator->FieldDefs().Add("NAME", ftString, 10);
    creator->FieldDefs().Add("X", ftFloat);
    creator->IndexDefs().Add("ByX", "X", 0);
    creator->CreateTable();
  }
  auto dataset = NewDataset("F");
  dataset->Open();
  dataset->UseIndex("ByX");
  auto add = [&](const char* name, double x) {
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString(name);
    dataset->FieldByName("X")->SetAsFloat(x);
    dataset->Post();
  };
  // The tolerance is 1e-8. a's key, 1.0 + 4e-9, lies 4e-9 from b's 1.0, which is inside it. z's
  // key, 1.0 - 2e-8, lies 2.4e-8 below a's, which is outside it.
  add("a", 1.0 + 4e-9);
  add("c", 2.0);
  // X > 0 passes every record, so all four names are visible at the end.
  dataset->SetFilter("X > 0");
  dataset->SetFiltered(true);
  // Equal within 1e-8 to a's key: after a, whose identifier is smaller.
  add("b", 1.0);
  EXPECT_EQ(dataset->RecNo(), 2);
  // Further away: before a.
  add("z", 1.0 - 2e-8);
  EXPECT_EQ(dataset->RecNo(), 1);
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"z", "a", "b", "c"}));
}

// Table G has no index, so records are listed in identifier order. Giving a the identifier 9 moves
// only a, to the end, and b and c keep 2 and 3.
TEST_F(DatasetPostTest, AnEditThatGivesTheRecordANewIdentifierChangesThatRecordOnly) {
  {
    auto creator = NewDataset("G");
    creator->FieldDefs().Add("ID", ftAutoInc);
    creator->FieldDefs().Add("NAME", ftString, 10);
    creator->CreateTable();
  }
  auto dataset = NewDataset("G");
  dataset->Open();
  for (const char* name : {"a", "b", "c"}) {
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString(name);
    dataset->Post();
  }
  dataset->First();
  dataset->Edit();
  TOrvValue identifier;
  identifier.SetInteger(9);
  // Field number -1 addresses the record identifier, the same slot that GetFieldValue(read, -1,
  // ...) reads in the SQL tests.
  dataset->SetFieldValue(identifier, -1);
  dataset->Post();
  std::vector<std::string> rows;
  for (dataset->First(); !dataset->Eof(); dataset->Next())
    rows.push_back(dataset->FieldByName("ID")->AsString() +
                   dataset->FieldByName("NAME")->AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"2b", "3c", "9a"}));
}

// Every read of the files that a post of a record with a BLOB value makes is failed in turn.
class DatasetFailedPostTest : public DatasetTest {
 protected:
  // Set in the constructor so that env_ is in place before SetUp runs.
  DatasetFailedPostTest() { engine_env_ = &env_; }
  FaultEnv env_;
};

TEST_F(DatasetFailedPostTest, AFailedInsertStoresNothingAndItsRetryStoresOneRecord) {
  // Records large enough that the table outgrows the reader's read-ahead, so that a post reads
  // the file.
  {
    auto writer = NewDataset("W");
    writer->FieldDefs().Add("ID", ftAutoInc);
    writer->FieldDefs().Add("NAME", ftString, 250);
    writer->FieldDefs().Add("NOTE", ftMemo);
    writer->IndexDefs().Add("ByName", "NAME", 0);
    writer->CreateTable();
    writer->Open();
    // i * 7919 % 1500 visits every name from 0 to 1499 once, because 7919 shares no factor with
    // 1500. It scatters them over ByName: i = 1 gives "419" and i = 2 gives "838".
    for (int i = 0; i < 1500; ++i) {
      writer->Append();
      writer->FieldByName("NAME")->SetAsString(std::to_string(i * 7919 % 1500));
      writer->Post();
    }
  }
  const std::string note(2000, 'n');
  int failures = 0;
  // n picks which read of the post fails. Each later n fails a later read, and the loop stops once
  // a post meets no fault. The ASSERT bounds it at 100 rounds.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100);
    auto dataset = NewDataset("W");
    dataset->SetCacheEnabled(false);
    dataset->Open();
    dataset->UseIndex("ByName");
    const int32_t before = dataset->DataManager()->RecordCount();
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString("new");
    dataset->FieldByName("NOTE")->SetAsString(note);
    // The fault is armed only after the field edits, so only the reads made by Post are counted.
    env_.FailRead(n);
    const std::string error = MessageOf([&] { dataset->Post(); });
    env_.ClearFaults();
    // A read that fails after the record is stored (showing it) leaves the post done.
    if (!error.empty() && dataset->State() == dsInsert) {
      // Posting again with the values the failed insert kept shows that the failure left the
      // record buffer intact.
      ++failures;
      EXPECT_EQ(dataset->DataManager()->RecordCount(), before) << error;
      EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "new");
      EXPECT_EQ(dataset->FieldByName("NOTE")->AsString(), note);
      dataset->Post();
    }
    // Whether the first post stored the record or the retry did, the table gains exactly one
    // record.
    EXPECT_EQ(dataset->DataManager()->RecordCount(), before + 1);
    ASSERT_TRUE(dataset->Locate("NAME", Variant("new"), 0));
    EXPECT_EQ(dataset->FieldByName("NOTE")->AsString(), note);
    // Deleting the new record gives the next n the same table to work on.
    dataset->Delete();
    // A post with no error means n has gone past the last read a post makes.
    if (error.empty()) break;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace orv::testing
