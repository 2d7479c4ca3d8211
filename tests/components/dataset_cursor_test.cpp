/*
 * Tests how a dataset walks, numbers and reads the records of a table through the fixture's
 * NewDataset and AddPeople helpers. It covers empty and missing tables, field and index
 * definitions, index order and 1-based record numbers, and bookmarks across deletes. It also
 * covers two datasets sharing one table, where posts by one show in the other under filters,
 * ranges and limits. The last tests check that fields read from the record buffer agree with
 * GetData and follow the layout of the table that is open now.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/components/dataset_fixture.h"

namespace orv::testing {
namespace {

using DatasetCursorTest = DatasetTest;

TEST_F(DatasetCursorTest, EmptyTableAnswersEofAndRefusesDelete) {
  auto dataset = NewDataset();
  dataset->Open();
  EXPECT_TRUE(dataset->Eof());
  EXPECT_TRUE(dataset->IsEmpty());
  EXPECT_EQ(dataset->RecordCount(), 0);
  // On an empty table the record number is 0; with records it counts from 1.
  EXPECT_EQ(dataset->RecNo(), 0);
  EXPECT_EQ(MessageOf([&] { dataset->RawDelete(); }),
            "Error in TOrvelDataSet.InternalDelete - no records in table.");
}

TEST_F(DatasetCursorTest, FieldDefsFollowTheTable) {
  auto dataset = NewDataset();
  dataset->Open();
  TFieldDefs& defs = dataset->FieldDefs();
  ASSERT_EQ(defs.Count(), 5);
  EXPECT_EQ(defs[0]->Name(), "NAME");
  EXPECT_EQ(defs[0]->Size(), 20);
  EXPECT_EQ(defs[4]->Name(), "ID");
  EXPECT_EQ(defs[4]->DataType(), ftAutoInc);
  ASSERT_GE(dataset->IndexDefs().Count(), 2);
  EXPECT_GE(dataset->IndexDefs().IndexOf("ByName"), 0);
  // The identifier index is among the index definitions but not among the stored ones.
  EXPECT_LT(dataset->StoredIndexDefs().IndexOf("@ID"), 0);
}

TEST_F(DatasetCursorTest, MissingTableRaisesOpenMessage) {
  auto dataset = NewDataset("NOPE");
  EXPECT_EQ(MessageOf([&] { dataset->Open(); }),
            "TOrvelDataset.OpenTable - table \"NOPE\" does not exist.");
  EXPECT_FALSE(dataset->Active());
}

TEST_F(DatasetCursorTest, WalksInIndexOrderAndNumbersRecords) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"carol", 30}, {"alice", 50}, {"bob", 40}});
  // Without a chosen index, records come back in the order they were appended.
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"carol", "alice", "bob"}));
  dataset->UseIndex("ByName");
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"alice", "bob", "carol"}));
  dataset->Last();
  EXPECT_EQ(dataset->RecNo(), 3);
  dataset->SetRecNo(2);
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "bob");
  EXPECT_EQ(dataset->RecordCount(), 3);
  // Bob was appended third, so he holds identifier 3 while standing second in ByName order.
  EXPECT_EQ(dataset->FieldByName("ID")->AsInteger(), 3);
}

TEST_F(DatasetCursorTest, BookmarksSurviveDeletesOfOtherRecords) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  dataset->First();
  dataset->Next();  // b
  const TBookmark b = dataset->Bookmark();
  dataset->Last();
  const TBookmark d = dataset->Bookmark();
  dataset->First();
  // Deleting the first physical record moves the last one (d) into its number.
  dataset->Delete();
  EXPECT_TRUE(dataset->BookmarkValid(b));
  EXPECT_TRUE(dataset->BookmarkValid(d));
  // Bookmark b, for the second of the remaining records, sorts before d.
  EXPECT_EQ(dataset->CompareBookmarks(b, d), -1);
  dataset->GotoBookmark(d);
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "d");
  dataset->GotoBookmark(b);
  EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), "b");
  EXPECT_EQ(Names(*dataset), (std::vector<std::string>{"b", "c", "d"}));
  dataset->GotoBookmark(b);
  dataset->Delete();
  // Once b's record is deleted its bookmark is invalid and compares after d.
  EXPECT_FALSE(dataset->BookmarkValid(b));
  EXPECT_EQ(dataset->CompareBookmarks(b, d), 1);
  // A bookmark of arbitrary bytes that no record produced is not valid.
  EXPECT_FALSE(dataset->BookmarkValid(TBookmark{1, 2, 3}));
}

TEST_F(DatasetCursorTest, TwoDatasetsSeeEachOthersPosts) {
  auto writer = NewDataset();
  auto reader = NewDataset();
  writer->Open();
  reader->Open();
  AddPeople(*writer, {{"a", 1}, {"b", 2}});
  // The reader sees the writer's posts without a refresh, and the writer sees the reader's delete.
  EXPECT_EQ(reader->RecordCount(), 2);
  reader->Last();
  EXPECT_EQ(reader->FieldByName("NAME")->AsString(), "b");
  reader->First();
  reader->Delete();
  EXPECT_EQ(writer->RecordCount(), 1);
  EXPECT_EQ(Names(*writer), (std::vector<std::string>{"b"}));
  // The reader stays on its record while the writer renumbers the table.
  AddPeople(*writer, {{"c", 3}});
  EXPECT_EQ(reader->FieldByName("NAME")->AsString(), "b");
  reader->Next();
  EXPECT_EQ(reader->FieldByName("NAME")->AsString(), "c");
}

// A reader without a condition lists the whole index order; one with a condition only what
// passes it, also after another dataset appended rows.
TEST_F(DatasetCursorTest, ReadersFollowAppendsOfOthersInTheirOrderAndConditions) {
  using List = std::vector<std::string>;
  struct Case {
    const char* condition;
    std::function<void(TestDataset&)> apply;
    List before, after;
  };
  // Each case uses its own table and a reader ordered by NAME; before: d (4) and b (3), then e
  // (5), a (1) and c (2) are added.
  const std::vector<Case> cases = {
      {"none", [](TestDataset&) {}, {"b", "d"}, {"a", "b", "c", "d", "e"}},
      {"filter",
       [](TestDataset& d) {
         // AGE > 2 keeps b and d at first, then adds e; a and c are too young.
         d.SetFilter("AGE > 2");
         d.SetFiltered(true);
       },
       {"b", "d"},
       {"b", "d", "e"}},
      {"range",
       [](TestDataset& d) {
         // The range b to c holds only b at first, then b and c.
         d.SetRangeStart();
         d.FieldByName("NAME")->SetAsString("b");
         d.SetRangeEnd();
         d.FieldByName("NAME")->SetAsString("c");
         d.ApplyRange();
       },
       {"b"},
       {"b", "c"}},
      {"limits", [](TestDataset& d) { d.SetRecordLimits(2, 2); }, {"d"}, {"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ASSERT_NO_THROW(CreateStandardTable("R" + std::string(c.condition)));
    auto writer = NewDataset("R" + std::string(c.condition));
    auto reader = NewDataset("R" + std::string(c.condition));
    writer->Open();
    AddPeople(*writer, {{"d", 4}, {"b", 3}});
    reader->SetIndexFieldNames("NAME");
    reader->Open();
    c.apply(*reader);
    EXPECT_EQ(Names(*reader), c.before);
    reader->First();
    const std::string held = reader->FieldByName("NAME")->AsString();
    AddPeople(*writer, {{"e", 5}, {"a", 1}, {"c", 2}});
    // The reader keeps its record while the list is rebuilt.
    EXPECT_EQ(reader->FieldByName("NAME")->AsString(), held);
    EXPECT_EQ(Names(*reader), c.after);
    EXPECT_EQ(reader->RecordCount(), static_cast<int>(c.after.size()));
    // A fresh open with the condition applied again must give the same list the live reader built
    // while rows were added.
    reader->Close();
    reader->Open();
    c.apply(*reader);
    EXPECT_EQ(Names(*reader), c.after);
  }
}

TEST_F(DatasetCursorTest, RefreshRebuildsOnlyWhenAsked) {
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"a", 1}});
  // The dataset's own appends do not make it stale; another dataset's append does, until Refresh.
  EXPECT_FALSE(dataset->Stale());
  auto other = NewDataset();
  other->Open();
  AddPeople(*other, {{"b", 2}});
  EXPECT_TRUE(dataset->Stale());
  dataset->Refresh();
  EXPECT_FALSE(dataset->Stale());
  EXPECT_EQ(dataset->VisibleCount(), 2);
}

// Fields read their values in place from the record buffer; they must read what a copy of the
// value (GetData) holds, a text that fills its whole slot without a terminator included.
TEST_F(DatasetCursorTest, FieldsReadInPlaceWhatACopyOfTheValueHolds) {
  TestDataset temp;
  temp.FieldDefs().Add("S", ftString, 5);
  temp.FieldDefs().Add("SI", ftSmallint);
  temp.FieldDefs().Add("W", ftWord);
  temp.FieldDefs().Add("I", ftInteger);
  temp.FieldDefs().Add("L", ftLargeint);
  temp.FieldDefs().Add("B", ftBoolean);
  // A table of these six fields in memory; its string slot holds 5 characters.
  temp.CreateTemporaryTable(10);
  temp.Open();
  temp.Append();
  temp.FieldByName("S")->SetAsString("ABCDE");
  temp.FieldByName("SI")->SetAsInteger(-7);
  temp.FieldByName("W")->SetAsInteger(65535);
  temp.FieldByName("I")->SetAsInteger(-123456);
  temp.FieldByName("L")->SetAsLargeInt(int64_t{1} << 40);
  temp.FieldByName("B")->SetAsBoolean(true);
  temp.Post();
  // A second record is posted with no values set, so every field is null and reads as 0, empty or
  // false.
  temp.Append();
  temp.Post();
  temp.BeginDirectInsert();
  const TRecordGeometry& geometry = temp.DataManager()->Table().Geometry();
  uint8_t* image = temp.DirectInsertBuffer();
  // Six 'X' bytes are written from the string's offset, so no zero ends the text within them;
  // reading must stop at the field's 5 characters, giving "XXXXX".
  std::memset(image + geometry.FieldOffsets[0], 'X', 6);
  // Only the string is marked not null; the other fields of the direct-insert record stay null.
  geometry.SetNull(image, 0, false);
  temp.AppendDirectRecord();
  temp.EndDirectInsert();

  struct TRow {
    std::string s;
    int64_t si, w, i, l;
    bool null;
  };
  const std::vector<TRow> expected = {{"ABCDE", -7, 65535, -123456, int64_t{1} << 40, false},
                                      {"", 0, 0, 0, 0, true},
                                      {"XXXXX", 0, 0, 0, 0, true}};
  size_t row = 0;
  for (temp.First(); !temp.Eof(); temp.Next(), ++row) {
    ASSERT_LT(row, expected.size());
    const TRow& want = expected[row];
    EXPECT_EQ(temp.FieldByName("S")->AsString(), want.s);
    EXPECT_EQ(temp.FieldByName("S")->IsNull(), want.s.empty());
    EXPECT_EQ(temp.FieldByName("SI")->AsInteger(), want.si);
    EXPECT_EQ(temp.FieldByName("W")->AsLargeInt(), want.w);
    EXPECT_EQ(temp.FieldByName("I")->AsInteger(), want.i);
    EXPECT_EQ(temp.FieldByName("L")->AsLargeInt(), want.l);
    // The boolean was set true only in the first row, where it is not null.
    EXPECT_EQ(temp.FieldByName("B")->AsBoolean(), !want.null);
    for (int f = 0; f < temp.FieldCount(); ++f) {
      TField* field = temp.Fields()[f];
      SCOPED_TRACE(field->FieldName());
      // Zeroed and wider than any field, so a copied 5-character string is still followed by a
      // zero.
      uint8_t copy[16] = {};
      const bool has_value = field->GetData(copy);
      EXPECT_EQ(field->IsNull(), !has_value);
      // Reads the copied bytes as the field's own type and widens them to 64 bits; a 16-bit word
      // of 65535 must stay 65535, not become -1.
      auto copied = [&](auto value) {
        std::memcpy(&value, copy, sizeof value);
        return static_cast<int64_t>(value);
      };
      switch (field->DataType()) {
        case ftString:
          EXPECT_EQ(field->AsString(), reinterpret_cast<const char*>(copy));
          break;
        case ftSmallint:
          EXPECT_EQ(field->AsLargeInt(), copied(int16_t{}));
          break;
        case ftWord:
          EXPECT_EQ(field->AsLargeInt(), copied(uint16_t{}));
          break;
        case ftInteger:
          EXPECT_EQ(field->AsLargeInt(), copied(int32_t{}));
          break;
        case ftLargeint:
          EXPECT_EQ(field->AsLargeInt(), copied(int64_t{}));
          break;
        default:
          break;
      }
    }
  }
  EXPECT_EQ(row, expected.size());
}

// The places fields read from are the open table's: a dataset opened again on a table of
// another layout reads that table's values.
TEST_F(DatasetCursorTest, FieldsReadTheLayoutOfTheTableOpenNow) {
  auto other = NewDataset("U");
  // Table U gives NAME a 3-character slot, unlike T, so its fields sit at other offsets.
  other->FieldDefs().Add("NAME", ftString, 3);
  other->FieldDefs().Add("AGE", ftInteger);
  other->CreateTable();
  other->Open();
  other->Append();
  other->FieldByName("AGE")->SetAsInteger(7);
  other->FieldByName("NAME")->SetAsString("abc");
  other->Post();
  other->Close();
  auto dataset = NewDataset();
  dataset->Open();
  AddPeople(*dataset, {{"carol", 30}});
  // Switching back and forth between T and U makes a layout kept from an earlier open show as
  // wrong values.
  for (const char* table : {"T", "U", "T", "U"}) {
    SCOPED_TRACE(table);
    dataset->Close();
    dataset->SetTableName(table);
    dataset->Open();
    const bool t = std::string(table) == "T";
    // Field 1 is AGE in both tables, read here as text.
    EXPECT_EQ(dataset->Fields()[1]->AsString(), t ? "30" : "7");
    EXPECT_EQ(dataset->FieldByName("NAME")->AsString(), t ? "carol" : "abc");
    EXPECT_EQ(dataset->FieldByName("AGE")->AsInteger(), t ? 30 : 7);
  }
}

}  // namespace
}  // namespace orv::testing
