/*
 * Tests of finding and positioning records in TestDataset. SetUp seeds the standard table with
 * carol 30, alice 50, bob 40 and dave 30, which take identifiers 1 to 4 in that order, and leaves
 * the cursor on the first record. The tests cover FindFirst, FindNext, FindPrior and FindLast with
 * the filter text as the search condition, Locate and Lookup, bookmarks through GotoIdentifier,
 * index ranges, filters that can use an index, the choice of index from IndexFieldNames, and
 * master-detail links. A link is given through the master and master_fields members, and the
 * detail is refreshed after each master move.
 */
#include <gtest/gtest.h>

#include "platform/data_source.h"
#include "tests/components/dataset_fixture.h"

namespace orv::testing {
namespace {

class DatasetSearchTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    dataset_ = NewDataset();
    dataset_->Open();
    AddPeople(*dataset_, {{"carol", 30}, {"alice", 50}, {"bob", 40}, {"dave", 30}});
    dataset_->First();
  }
  void TearDown() override {
    // dataset_ is freed first, so its destructor closes it before the base fixture tears down.
    dataset_.reset();
    DatasetTest::TearDown();
  }
  std::string Name() { return dataset_->FieldByName("NAME")->AsString(); }
  std::unique_ptr<TestDataset> dataset_;
};

// Filtering is never switched on here, but the Find calls still search by the filter text. With
// the BDE-like flag set, the text is not applied and FindFirst and FindNext step through every
// record in turn.
TEST_F(DatasetSearchTest, FindFirstSearchesByTheFilterTextUnlessBdeLike) {
  dataset_->SetFilter("AGE = 40");
  EXPECT_TRUE(dataset_->FindFirst());
  EXPECT_EQ(Name(), "bob");
  EXPECT_TRUE(dataset_->Found());
  // bob is the only record aged 40, so FindNext fails.
  EXPECT_FALSE(dataset_->FindNext());

  dataset_->SetFilter("AGE = 30");
  EXPECT_TRUE(dataset_->FindLast());
  EXPECT_EQ(Name(), "dave");
  EXPECT_TRUE(dataset_->FindPrior());
  EXPECT_EQ(Name(), "carol");
  // carol is the first record aged 30, so nothing before her matches.
  EXPECT_FALSE(dataset_->FindPrior());

  dataset_->SetBDELikeFilter(true);
  dataset_->SetFilter("AGE = 40");
  EXPECT_TRUE(dataset_->FindFirst());
  EXPECT_EQ(Name(), "carol");
  EXPECT_TRUE(dataset_->FindNext());
  EXPECT_EQ(Name(), "alice");
}

TEST_F(DatasetSearchTest, FindNextSkipsRecordsDeletedSinceFindFirst) {
  dataset_->SetFilter("AGE = 30");
  ASSERT_TRUE(dataset_->FindFirst());
  dataset_->Delete();  // carol; dave takes her physical number
  // Even though dave now holds carol's physical number, FindNext still reaches him. The next call
  // fails and leaves dave current.
  EXPECT_TRUE(dataset_->FindNext());
  EXPECT_EQ(Name(), "dave");
  EXPECT_FALSE(dataset_->FindNext());
  EXPECT_EQ(Name(), "dave");
}

// Steps of a search over a, b, c, d, e (all matching "AGE = 7") and the names each step
// leaves current; "-" marks a step that must find nothing.
TEST_F(DatasetSearchTest, FindNextAndPriorKeepTheirPlaceAcrossDeletes) {
  struct Case {
    const char* steps;  // F first, L last, N next, P prior, D delete, < First(), > Last()
    std::vector<std::string> names;
  };
  // Example "FDN": FindFirst gives a, and deleting a makes b current. FindNext then returns b, the
  // record that took a's place. In "LDN", FindNext fails because the deleted e was the last
  // record.
  const Case cases[] = {
      {"FNDN", {"a", "b", "c", "c"}},
      {"FNDNNNN", {"a", "b", "c", "c", "d", "e", "-"}},
      {"FNDP", {"a", "b", "c", "a"}},
      {"FDN", {"a", "b", "b"}},
      {"FDDN", {"a", "b", "c", "c"}},
      {"LDP", {"e", "d", "d"}},
      {"LPDP", {"e", "d", "e", "c"}},
      {"LDN", {"e", "d", "-"}},
      {"FNNDNDP", {"a", "b", "c", "d", "d", "e", "b"}},
      // Without a FindFirst the search starts from the current record.
      {"<N", {"a", "b"}},
      {"<NN", {"a", "b", "c"}},
      {">P", {"e", "d"}},
      {"<DN", {"a", "b", "c"}},
      {"<P", {"a", "-"}},
  };
  // One dataset is reused for every case. Each case adds the five records, runs its steps, then
  // reopens without filter text and deletes every record, so the next case starts from an empty
  // table.
  auto dataset = NewDataset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    dataset->Open();
    AddPeople(*dataset, {{"a", 7}, {"b", 7}, {"c", 7}, {"d", 7}, {"e", 7}});
    dataset->SetFilter("AGE = 7");
    std::vector<std::string> seen;
    for (const char* step = c.steps; *step != 0; ++step) {
      bool found = true;
      switch (*step) {
        case 'F':
          found = dataset->FindFirst();
          break;
        case 'L':
          found = dataset->FindLast();
          break;
        case 'N':
          found = dataset->FindNext();
          break;
        case 'P':
          found = dataset->FindPrior();
          break;
        case 'D':
          dataset->Delete();
          break;
        case '<':
          dataset->First();
          break;
        case '>':
          dataset->Last();
          break;
      }
      // Steps that do not search (D, < and >) leave found true, so they record the name now
      // current.
      seen.push_back(found ? dataset->FieldByName("NAME")->AsString() : "-");
    }
    EXPECT_EQ(seen, c.names);
    dataset->Close();
    dataset->SetFilter("");
    dataset->Open();
    while (!dataset->IsEmpty()) dataset->Delete();
    dataset->Close();
  }
}

// FindNext starts after the current record. From carol, under AGE = 30, it reaches dave, not carol
// herself. Under AGE = 40 it reaches bob, and a second call fails.
TEST_F(DatasetSearchTest, FindNextOnlyVisitsMatchingRecords) {
  dataset_->SetFilter("AGE = 30");
  dataset_->First();  // carol
  EXPECT_TRUE(dataset_->FindNext());
  EXPECT_EQ(Name(), "dave");
  EXPECT_TRUE(dataset_->FindPrior());
  EXPECT_EQ(Name(), "carol");
  dataset_->SetFilter("AGE = 40");
  dataset_->First();
  EXPECT_TRUE(dataset_->FindNext());
  EXPECT_EQ(Name(), "bob");
  EXPECT_FALSE(dataset_->FindNext());
}

// Last is dave, identifier 4. After he is deleted, going to his identifier clears the position
// instead of keeping position 1, while identifier 1 (carol) gives position 0.
TEST_F(DatasetSearchTest, ABookmarkOfAGoneRecordLeavesNoCurrentPosition) {
  dataset_->Last();
  const int32_t gone = dataset_->FieldByName("ID")->AsInteger();
  dataset_->Delete();
  dataset_->First();
  dataset_->Next();
  ASSERT_EQ(dataset_->CurrentPosition(), 1);
  dataset_->GotoIdentifier(gone);
  EXPECT_EQ(dataset_->CurrentPosition(), -1);
  dataset_->GotoIdentifier(1);
  EXPECT_EQ(dataset_->CurrentPosition(), 0);
}

TEST_F(DatasetSearchTest, LookupOfTwoFieldsLeavesTheCursorWhereItWas) {
  dataset_->Next();  // alice
  // With two result fields, Lookup returns an array in the listed order. With one field it returns
  // the plain value. Matching is case-sensitive, so "BOB" yields null. Through all of this the
  // cursor stays on alice.
  const Variant result = dataset_->Lookup("NAME", Variant("bob"), "AGE; NAME");
  ASSERT_TRUE(result.IsArray());
  ASSERT_EQ(result.ArrayCount(), 2);
  EXPECT_EQ(result.ArrayItem(0).AsInteger(), 40);
  EXPECT_EQ(result.ArrayItem(1).AsString(), "bob");
  EXPECT_EQ(Name(), "alice");
  EXPECT_EQ(dataset_->Lookup("NAME", Variant("bob"), "AGE").AsInteger(), 40);
  EXPECT_TRUE(dataset_->Lookup("NAME", Variant("BOB"), "AGE").IsNull());
}

TEST_F(DatasetSearchTest, LocateMovesToTheRecord) {
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    const char* expected;  // nullptr: not found
  };
  // loPartialKey lets "al" match alice as a prefix. A Locate over two fields takes an array
  // holding one value per field.
  const Case cases[] = {
      {"NAME", Variant("dave"), 0, "dave"},
      {"NAME", Variant("DAVE"), 0, nullptr},
      {"NAME", Variant("DAVE"), loCaseInsensitive, "dave"},
      {"NAME", Variant("al"), 0, nullptr},
      {"NAME", Variant("al"), loPartialKey, "alice"},
      {"NAME;AGE", Variant::ArrayOf({Variant("carol"), Variant(30)}), 0, "carol"},
      {"NAME;AGE", Variant::ArrayOf({Variant("carol"), Variant(31)}), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Each case starts on dave, so a failed Locate can be seen leaving him current.
    dataset_->Last();
    const bool found = dataset_->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected != nullptr);
    EXPECT_EQ(Name(), c.expected != nullptr ? c.expected : "dave");
  }
}

// AGE is indexed by ByAge, so the filtered count is taken from an index range and no record is
// match-tested: MatchTests does not change. The second filter also tests NOTE, which no index
// covers. Only alice (50) and bob (40) are over 35, and no record has a NOTE.
TEST_F(DatasetSearchTest, FilterOverAnIndexedFieldUsesTheIndexRange) {
  dataset_->SetFilter("AGE = 30");
  const uint64_t before = dataset_->MatchTests();
  dataset_->SetFiltered(true);
  EXPECT_EQ(dataset_->RecordCount(), 2);
  EXPECT_EQ(dataset_->MatchTests(), before);
  dataset_->SetFilter("[NOTE] IS NULL and AGE > 35");
  EXPECT_EQ(dataset_->RecordCount(), 2);
}

TEST_F(DatasetSearchTest, BadFilterTextRaisesAndKeepsTheDatasetOpen) {
  dataset_->SetFilter("AGE = ");
  // A filter text that does not parse raises from SetFiltered, and the dataset stays active.
  EXPECT_THROW(dataset_->SetFiltered(true), std::exception);
  EXPECT_TRUE(dataset_->Active());
}

// The range 30 to 40 on ByAge gives carol and dave (both 30) and then bob. eve (60) is stored
// outside the range. Raising the end to 55 shows four records, and CancelRange shows all five.
TEST_F(DatasetSearchTest, RangeKeepsBothBoundsOfTheCurrentIndex) {
  dataset_->UseIndex("ByAge");
  dataset_->SetRangeStart();
  dataset_->FieldByName("AGE")->SetAsInteger(30);
  dataset_->SetRangeEnd();
  dataset_->FieldByName("AGE")->SetAsInteger(40);
  dataset_->ApplyRange();
  EXPECT_EQ(Names(*dataset_), (std::vector<std::string>{"carol", "dave", "bob"}));
  // A record posted outside the range is stored but not shown.
  AddPeople(*dataset_, {{"eve", 60}});
  EXPECT_EQ(dataset_->RecordCount(), 3);
  dataset_->EditRangeEnd();
  dataset_->FieldByName("AGE")->SetAsInteger(55);
  dataset_->ApplyRange();
  EXPECT_EQ(dataset_->RecordCount(), 4);
  dataset_->CancelRange();
  EXPECT_EQ(dataset_->RecordCount(), 5);
}

TEST_F(DatasetSearchTest, SetKeyRefusesFieldsOutsideTheIndex) {
  dataset_->UseIndex("ByAge");
  dataset_->SetRangeStart();
  // During SetRangeStart on ByAge, only AGE can be set. Setting NAME raises native error 1086, and
  // Cancel returns the dataset to browse.
  EXPECT_EQ(NativeErrorOf([&] { dataset_->FieldByName("NAME")->SetAsString("x"); }), 1086);
  dataset_->Cancel();
  EXPECT_EQ(dataset_->State(), dsBrowse);
}

// Four records share age 30 and two share 40, so each bookmark must find its own place among equal
// keys. This is checked both with an empty filter and with AGE < 45, which hides only alice.
TEST_F(DatasetSearchTest, BookmarksFindEveryRecordAmongEqualKeys) {
  AddPeople(*dataset_, {{"f", 30}, {"g", 30}, {"h", 40}, {"i", 30}, {"j", 20}});
  for (const char* filter : {"", "AGE < 45"}) {
    SCOPED_TRACE(filter);
    dataset_->UseIndex("ByAge");
    dataset_->SetFilter(filter);
    dataset_->SetFiltered(true);
    std::vector<int32_t> ids;
    for (dataset_->First(); !dataset_->Eof(); dataset_->Next())
      ids.push_back(dataset_->FieldByName("ID")->AsInteger());
    ASSERT_EQ(static_cast<int32_t>(ids.size()), dataset_->RecordCount());
    for (size_t p = 0; p < ids.size(); ++p) {
      dataset_->GotoIdentifier(ids[p]);
      EXPECT_EQ(dataset_->CurrentPosition(), static_cast<int32_t>(p)) << ids[p];
    }
  }
  // alice is hidden by AGE < 45, so her bookmark gives no position.
  dataset_->GotoIdentifier(2);  // alice, 50: filtered out
  EXPECT_EQ(dataset_->CurrentPosition(), -1);
}

// The detail is linked on NAME through ByName. It shows only the record whose NAME equals the
// master's whole value, so "bo" does not bring in "bob" or "bobby".
TEST_F(DatasetSearchTest, StringMasterLinkMatchesWholeValues) {
  AddPeople(*dataset_, {{"bobby", 41}, {"bo", 42}});
  auto master = NewDataset();
  master->Open();
  master->UseIndex("ByName");
  auto detail = NewDataset();
  detail->master = master.get();
  detail->master_fields = {"NAME"};
  detail->Open();
  detail->UseIndex("ByName");
  for (const char* name : {"bo", "bob", "bobby"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(master->Locate("NAME", Variant(name), 0));
    detail->Refresh();
    EXPECT_EQ(Names(*detail), std::vector<std::string>{name});
  }
  // A record posted through the detail is placed by the same whole-value test.
  AddPeople(*detail, {{"bobbysox", 1}});
  // "bobbysox" is posted while the master is on bobby, and it is not shown because it only starts
  // with the master's value.
  EXPECT_EQ(Names(*detail), std::vector<std::string>{"bobby"});
  detail->master = nullptr;
}

// Both cases pair a text field with a numeric index: NAME to ByAge and AGE to ByName. Neither
// raises, and the link is not applied, so the detail shows all four records.
TEST_F(DatasetSearchTest, MasterLinkOfTextAndNumberIsNotUsed) {
  struct Case {
    const char* master_field;
    const char* detail_index;
  };
  const Case cases[] = {{"NAME", "ByAge"}, {"AGE", "ByName"}};
  auto master = NewDataset();
  master->Open();
  master->First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master_field);
    auto detail = NewDataset();
    detail->master = master.get();
    detail->master_fields = {c.master_field};
    detail->Open();
    EXPECT_NO_THROW(detail->UseIndex(c.detail_index));
    EXPECT_NO_THROW(detail->Refresh());
    EXPECT_EQ(detail->RecordCount(), 4);
    detail->master = nullptr;
  }
}

// When every named field is text, an index whose named fields differ in case sensitivity is
// refused. "NAME;TAG" fails because TAG is case-insensitive in ByNameTag. "AGE;NAME" includes a
// number, so ByAgeName is taken even though its NAME is case-insensitive. "AGE" and "NAME" each
// name the first field of one index.
TEST_F(DatasetSearchTest, IndexFieldNamesCheckCaseOnlyWhenAllFieldsAreText) {
  dataset_.reset();
  {
    auto creator = NewDataset("C");
    creator->FieldDefs().Add("NAME", ftString, 20);
    creator->FieldDefs().Add("AGE", ftInteger);
    creator->FieldDefs().Add("TAG", ftString, 5);
    TIndexDef* by_age_name = creator->IndexDefs().Add("ByAgeName", "AGE;NAME", 0);
    by_age_name->SetCaseInsFields("NAME");
    TIndexDef* by_name_tag = creator->IndexDefs().Add("ByNameTag", "NAME;TAG", 0);
    by_name_tag->SetCaseInsFields("TAG");
    creator->CreateTable();
  }
  struct Case {
    const char* fields;
    const char* index;  // nullptr: refused
  };
  const Case cases[] = {
      {"AGE;NAME", "ByAgeName"},
      {"AGE", "ByAgeName"},
      {"NAME;TAG", nullptr},
      {"NAME", "ByNameTag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto dataset = NewDataset("C");
    dataset->SetIndexFieldNames(c.fields);
    if (c.index == nullptr) {
      EXPECT_EQ(
          MessageOf([&] { dataset->Open(); }),
          std::string("TOrvelDataSet.InternalOpen - Invalid index field names '") + c.fields + "'");
      continue;
    }
    dataset->Open();
    EXPECT_EQ(dataset->CurrentIndex(), dataset->DataManager()->Indexes().IndexNo(c.index));
  }
}

// The detail is linked on AGE through ByAge. The master's first record under ByName is alice (50),
// which shows only alice. Its last is dave (30), which shows carol and dave.
TEST_F(DatasetSearchTest, DetailFollowsTheMasterRecord) {
  auto master = NewDataset();
  master->Open();
  master->UseIndex("ByName");
  auto detail = NewDataset();
  detail->master = master.get();
  detail->master_fields = {"AGE"};
  detail->Open();
  detail->UseIndex("ByAge");
  master->First();  // alice, 50
  detail->Refresh();
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"alice"}));
  master->Last();  // dave, 30
  detail->Refresh();
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"carol", "dave"}));
  detail->master = nullptr;
}

}  // namespace
}  // namespace orv::testing
