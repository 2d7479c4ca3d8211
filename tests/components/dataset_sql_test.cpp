/*
 * Tests of dataset services that work with field numbers and record numbers rather than field
 * objects. They cover in-memory temporary tables, direct inserts of single records or whole record
 * images, direct edits and deletes, record limits, distinct keys, expression filters, a fixed SQL
 * record and field projection. In SetFieldValue and GetFieldValue, field numbers skip the
 * identifier: 0 is NAME and 1 is AGE in the standard table, and -1 is the identifier. SetUp opens
 * T on ByAge with a 10, b 20, c 20, d 30 and e 30.
 */
#include <gtest/gtest.h>

#include "engine/sql/orv_value.h"
#include "tests/components/data_manager_fixture.h"
#include "tests/components/dataset_fixture.h"

namespace orv::testing {
namespace {

class DatasetSqlTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    dataset_ = NewDataset();
    dataset_->Open();
    dataset_->UseIndex("ByAge");
    AddPeople(*dataset_, {{"a", 10}, {"b", 20}, {"c", 20}, {"d", 30}, {"e", 30}});
  }
  void TearDown() override {
    dataset_.reset();
    DatasetTest::TearDown();
  }
  std::unique_ptr<TestDataset> dataset_;
};

// The temporary table lives in memory under a name that starts with "@TABLE". While a direct
// insert is open, each SetFieldValue followed by Post appends a record with no Append call, and
// EndDirectInsert returns the dataset to browse.
TEST_F(DatasetSqlTest, TemporaryTableTakesDirectInsertsAndIsDeleted) {
  TestDataset temp;
  temp.FieldDefs().Add("K", ftInteger);
  temp.FieldDefs().Add("S", ftString, 8);
  temp.CreateTemporaryTable(100);
  EXPECT_TRUE(temp.IsTemporaryTable());
  EXPECT_TRUE(temp.InMemory());
  EXPECT_EQ(temp.TableName().rfind("@TABLE", 0), 0u);
  temp.Open();
  temp.BeginDirectInsert();
  for (int i = 0; i < 3; ++i) {
    TOrvValue value;
    value.SetInteger(i * 10);
    temp.SetFieldValue(value, 0);
    value.SetString("row" + std::to_string(i));
    temp.SetFieldValue(value, 1);
    temp.Post();
  }
  temp.EndDirectInsert();
  EXPECT_EQ(temp.State(), dsBrowse);
  EXPECT_EQ(temp.RecordCount(), 3);
  temp.Last();
  TOrvValue read;
  temp.GetFieldValue(read, 1, true);
  EXPECT_EQ(read.AsString(), "row2");
  // The identifier reads as ftAutoInc and equals 3 on the third record, even though no ID field
  // was defined.
  temp.GetFieldValue(read, -1, true);
  EXPECT_EQ(read.DataType(), ftAutoInc);
  EXPECT_EQ(read.AsInteger(), 3);
  // Only fields 0 and 1 exist, so field 2 raises native error 9.
  EXPECT_EQ(NativeErrorOf([&] { temp.GetFieldValue(read, 2, true); }), 9);
  temp.DeleteTemporaryTable();
  EXPECT_FALSE(temp.Active());
  // DeleteTemporaryTable closes the table and removes it, so Open then throws.
  EXPECT_THROW(temp.Open(), std::exception);
}

// A value goes into the record straight, or through the native format when a validation
// handler is to see it first: both ways must leave the same bytes and null flag.
TEST_F(DatasetSqlTest, ValuesWrittenStraightMatchThoseAHandlerSees) {
  TestDataset temp;
  temp.FieldDefs().Add("S", ftString, 8);
  temp.FieldDefs().Add("SI", ftSmallint);
  temp.FieldDefs().Add("I", ftInteger);
  temp.FieldDefs().Add("W", ftWord);
  temp.FieldDefs().Add("L", ftLargeint);
  temp.FieldDefs().Add("F", ftFloat);
  temp.FieldDefs().Add("C", ftCurrency);
  temp.CreateTemporaryTable(10);
  temp.Open();
  temp.BeginDirectInsert();
  auto text = [](std::string_view s) {
    TOrvValue v;
    v.SetString(s);
    return v;
  };
  auto integer = [](int32_t i) {
    TOrvValue v;
    v.SetInteger(i);
    return v;
  };
  auto real = [](double d) {
    TOrvValue v;
    v.SetFloat(d);
    return v;
  };
  auto typed = [](auto set) {
    TOrvValue v;
    set(v);
    return v;
  };
  struct Case {
    int32_t field;
    TOrvValue value;
  };
  // The string cases cover empty, shorter than 8, seven characters, longer than the field, an
  // embedded NUL and a number. The numeric fields also receive values of other types, such as "12"
  // and 7.75 into I.
  const Case cases[] = {
      {0, text("")},
      {0, text("abc")},
      {0, text("abcdefg")},
      {0, text("abcdefghijkl")},
      {0, text(std::string_view("ab\0cd", 5))},
      {0, integer(1234)},
      {1, typed([](TOrvValue& v) { v.SetSmallint(-5); })},
      {1, integer(77)},
      {2, integer(-1)},
      {2, text("12")},
      {2, real(7.75)},
      {3, typed([](TOrvValue& v) { v.SetWord(65535); })},
      {4, typed([](TOrvValue& v) { v.SetLargeint(int64_t(1) << 40); })},
      {4, integer(-3)},
      {5, real(2.5)},
      {5, integer(9)},
      {6, typed([](TOrvValue& v) { v.SetCurrency(1.25); })},
  };
  // The record size comes from the table geometry, so the comparison covers the whole record
  // image, including its null flags.
  const auto size = static_cast<size_t>(temp.DataManager()->Table().Geometry().RecordSize);
  TOrvValue sentinel = text("zzzzzzz");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field " << c.field << ": " << c.value.AsString());
    TField* field = temp.Fields()[c.field];
    const TOrvValue filler = c.field == 0 ? sentinel : integer(99);
    // Writing the filler first makes both paths start from the same bytes. The filler differs from
    // every case value, so each write must overwrite it.
    temp.SetFieldValue(filler, c.field);
    temp.SetFieldValue(c.value, c.field);
    const std::vector<uint8_t> straight(temp.DirectInsertBuffer(),
                                        temp.DirectInsertBuffer() + size);
    temp.SetFieldValue(filler, c.field);
    int validated = 0;
    // With a handler on OnValidate, the value goes through the native format. The counter shows
    // the handler ran exactly once.
    field->OnValidate = [&validated](TField*) { ++validated; };
    temp.SetFieldValue(c.value, c.field);
    field->OnValidate = nullptr;
    EXPECT_EQ(validated, 1);
    const std::vector<uint8_t> native(temp.DirectInsertBuffer(), temp.DirectInsertBuffer() + size);
    EXPECT_EQ(straight, native);
  }
  temp.Cancel();
  temp.EndDirectInsert();
  temp.DeleteTemporaryTable();
}

// Records of a direct insert, posted one at a time or handed over as whole images, get the
// next identifiers and the checks of a post: the records before one that misses a required
// value or repeats a unique key are stored, the rest are not.
TEST_F(DatasetSqlTest, DirectInsertsOfWholeImagesKeepThePostChecks) {
  struct Person {
    std::string name;
    int age;  // 0: none
  };
  struct Case {
    const char* table;
    bool unique_name;
    bool required_age;
    bool images;
    std::vector<Person> people;
    std::vector<std::string> stored;
    const char* failure;
  };
  // images chooses between building raw images and handing them over in one call, or setting the
  // fields and calling AppendDirectRecord for each record. In case B, b has no AGE while AGE is
  // required, so a is stored and neither b nor c is.
  const Case cases[] = {
      {"A", false, false, true, {{"a", 1}, {"b", 2}, {"c", 3}}, {"a", "b", "c"}, nullptr},
      {"B", false, true, true, {{"a", 1}, {"b", 0}, {"c", 3}}, {"a"}, "must have a value"},
      {"C", false, true, false, {{"a", 1}, {"b", 0}, {"c", 3}}, {"a"}, "must have a value"},
      {"D", true, false, true, {{"a", 1}, {"b", 2}, {"a", 3}}, {"a", "b"}, "key violation"},
      {"E", true, false, false, {{"a", 1}, {"b", 2}, {"a", 3}}, {"a", "b"}, "key violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    CreateStandardTable(c.table, c.unique_name, c.required_age);
    auto table = NewDataset(c.table);
    table->Open();
    table->BeginDirectInsert();
    ImageBuilder image(table->DataManager()->Table());
    std::vector<uint8_t> images;
    std::string failure;
    try {
      for (const Person& person : c.people) {
        if (c.images) {
          image.Clear(0).Text(0, person.name);
          if (person.age != 0) image.Int(1, person.age);
          images.insert(images.end(), image.bytes().begin(), image.bytes().end());
          continue;
        }
        TOrvValue value;
        value.SetString(person.name);
        table->SetFieldValue(value, 0);
        if (person.age != 0) {
          value.SetInteger(person.age);
          table->SetFieldValue(value, 1);
        }
        table->AppendDirectRecord();
      }
      // All images are passed at once, together with their count.
      if (c.images) table->AppendDirectImages(images.data(), static_cast<int32_t>(c.people.size()));
      table->EndDirectInsert();
    } catch (const std::exception& e) {
      failure = e.what();
      // After a failure, the pending record is cancelled, and the direct insert is ended only if
      // it is still open.
      table->Cancel();
      if (table->DirectInsertActive()) table->EndDirectInsert();
    }
    if (c.failure == nullptr)
      EXPECT_EQ(failure, "");
    else
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    // Refresh makes the list include the records added by the direct insert.
    table->Refresh();
    EXPECT_EQ(Names(*table), c.stored);
    TOrvValue identifier;
    table->Last();
    table->GetFieldValue(identifier, -1, true);
    // Rejected records take no identifier. In case D, a and b are stored as 1 and 2, so the last
    // identifier is 2.
    EXPECT_EQ(identifier.AsInteger(), static_cast<int32_t>(c.stored.size()));
  }
}

TEST_F(DatasetSqlTest, RecordLimitsCountOrdinalsInIndexOrder) {
  // Counting from 1 in ByAge order, the limits start at the second record and take three, which
  // gives b, c and d. A start of -1 means from the first record, and -1 for both lifts the limits.
  dataset_->SetRecordLimits(2, 3);
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"b", "c", "d"}));
  dataset_->SetRecordLimits(-1, 1);
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"a"}));
  dataset_->SetRecordLimits(-1, -1);
  EXPECT_EQ(dataset_->RecordCount(), 5);
}

TEST_F(DatasetSqlTest, DistinctKeepsTheFirstOfEachKey) {
  // One record per AGE is kept, the first of each in index order: a (10), b (20) and d (30).
  dataset_->SetDistinctFields("AGE");
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"a", "b", "d"}));
  dataset_->SetDistinctFields("");
  EXPECT_EQ(dataset_->RecordCount(), 5);
}

TEST_F(DatasetSqlTest, ExpressionFilterSeesEachRecordAndMustBeBoolean) {
  TestDataset* dataset = dataset_.get();
  // The handler runs once for each record. A null result counts as failing, which drops b and c
  // (age 20). a fails because 10 is not above 15.
  dataset_->SetFilterExpression([dataset](TOrvValue& result) {
    TOrvValue age;
    dataset->GetFieldValue(age, 1, true);
    if (age.AsInteger() == 20)
      result.SetNull(ftBoolean);
    else
      result.SetBoolean(age.AsInteger() > 15);
  });
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"d", "e"}));
  // A handler that returns a non-boolean raises native error 1071 while SetFilterExpression is
  // still running.
  EXPECT_EQ(NativeErrorOf([&] {
              dataset_->SetFilterExpression([](TOrvValue& result) { result.SetInteger(1); });
            }),
            1071);
  dataset_->SetFilterExpression({});
  EXPECT_EQ(dataset_->RecordCount(), 5);
}

TEST_F(DatasetSqlTest, TheSqlRecordSurvivesAnExpressionFilterPass) {
  // Record 0 is fixed as the one that reads see. The filter pass reads all five records, yet
  // afterwards reads return a again. After SetSqlRecord(3) and a Refresh, reads return d.
  dataset_->SetSqlRecord(0);
  TestDataset* dataset = dataset_.get();
  std::vector<std::string> tested;
  dataset_->SetFilterExpression([dataset, &tested](TOrvValue& result) {
    TOrvValue name;
    dataset->GetFieldValue(name, 0, true);
    tested.push_back(name.AsString());
    result.SetBoolean(true);
  });
  EXPECT_EQ(tested.size(), 5u);
  TOrvValue value;
  dataset_->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsString(), "a");
  dataset_->SetSqlRecord(3);
  dataset_->Refresh();
  dataset_->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsString(), "d");
  dataset_->SetSqlRecord(-1);
}

TEST_F(DatasetSqlTest, DirectChangesReachTheTableAndTheListFollowsThemWhenNextUsed) {
  TestDataset* dataset = dataset_.get();
  dataset_->SetFilterExpression([dataset](TOrvValue& result) {
    TOrvValue age;
    dataset->GetFieldValue(age, 1, true);
    result.SetBoolean(!age.IsNull() && age.AsInteger() >= 20);
  });
  ASSERT_EQ(Names(*dataset_), (std::vector<std::string>{"b", "c", "d", "e"}));
  TOrvValue value;
  // Direct edits count records from 0 by their physical number, so 1 is b. Posting age 5 makes b
  // fail the filter the next time the list is walked, while the cancelled 99 never reaches c.
  dataset_->BeginDirectEdit(1);
  dataset_->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsString(), "b");
  value.SetInteger(5);
  dataset_->SetFieldValue(value, 1);
  dataset_->GetFieldValue(value, 1, true);
  EXPECT_EQ(value.AsInteger(), 5) << "reads see the edit";
  dataset_->PostDirectEdit();
  dataset_->BeginDirectEdit(2);
  value.SetInteger(99);
  dataset_->SetFieldValue(value, 1);
  dataset_->CancelDirectEdit();
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"c", "d", "e"}));
  // Deleting record 3 (d) leaves four stored records, and e takes number 3.
  dataset_->DeleteDirect(3);
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"c", "e"}));
  EXPECT_EQ(dataset_->DataManager()->RecordCount(), 4);
  dataset_->BeginDirectEdit(3);
  dataset_->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsString(), "e") << "the last record took the deleted one's number";
  dataset_->CancelDirectEdit();
}

TEST_F(DatasetSqlTest, DirectEditsKeepKeysUniqueAndRequiredFieldsSet) {
  // U has a unique NAME and a required AGE. Renaming b to a and nulling b's AGE each make
  // PostDirectEdit throw. Each failed edit is cancelled, and only the valid edit, age 3, is
  // stored.
  CreateStandardTable("U", true, true);
  auto dataset = NewDataset("U");
  dataset->Open();
  AddPeople(*dataset, {{"a", 1}, {"b", 2}});
  TOrvValue value;
  dataset->BeginDirectEdit(1);
  value.SetString("a");
  dataset->SetFieldValue(value, 0);
  EXPECT_THROW(dataset->PostDirectEdit(), std::exception);
  dataset->CancelDirectEdit();
  dataset->BeginDirectEdit(1);
  value.SetNull(ftInteger);
  dataset->SetFieldValue(value, 1);
  EXPECT_THROW(dataset->PostDirectEdit(), std::exception);
  dataset->CancelDirectEdit();
  dataset->BeginDirectEdit(1);
  value.SetInteger(3);
  dataset->SetFieldValue(value, 1);
  dataset->PostDirectEdit();
  dataset->Refresh();
  dataset->Last();
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "b");
  EXPECT_EQ(dataset->FieldByName("AGE")->AsInteger(), 3);
}

TEST_F(DatasetSqlTest, ProjectionRenamesAndMapsFields) {
  dataset_->Close();
  // The projection maps AGE to YEARS and ID to RID, exposing just these two fields. It holds for
  // one open only, since the next Close and Open show all five fields.
  dataset_->SetFieldProjection("AGE;ID", "YEARS;RID");
  dataset_->Open();
  ASSERT_EQ(dataset_->FieldCount(), 2);
  EXPECT_EQ(dataset_->Fields()[0]->FieldName(), "YEARS");
  dataset_->First();
  EXPECT_EQ(dataset_->FieldByName("YEARS")->AsInteger(), 10);
  EXPECT_EQ(dataset_->FieldByName("RID")->AsInteger(), 1);
  dataset_->Close();
  dataset_->Open();
  EXPECT_EQ(dataset_->FieldCount(), 5);
}

TEST_F(DatasetSqlTest, GetFieldValueNeedsAnOpenTableAndARecord) {
  TestDataset closed;
  TOrvValue value;
  EXPECT_EQ(MessageOf([&] { closed.GetFieldValue(value, 0, true); }),
            "TOrvelDataSet.GetFieldValue - DMHandle = nil");
  // A limit of 0 records empties the list, and GetFieldValue then raises native error 8. A fixed
  // SQL record is still readable while the list is empty. A record number past the table's records
  // raises.
  dataset_->SetRecordLimits(-1, 0);
  EXPECT_TRUE(dataset_->IsEmpty());
  EXPECT_EQ(NativeErrorOf([&] { dataset_->GetFieldValue(value, 0, true); }), 8);
  dataset_->SetSqlRecord(0);
  dataset_->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsString(), "a");
  dataset_->SetSqlRecord(-1);
  EXPECT_THROW(dataset_->SetSqlRecord(99), std::exception);
}

}  // namespace
}  // namespace orv::testing
