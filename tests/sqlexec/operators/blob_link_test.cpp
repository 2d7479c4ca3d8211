/*
 * Checks that a join over a table with blob photographs links the result's blobs to the source
 * instead of copying them. Preparing the join reads nothing from MODELS.bdf, yet every photograph
 * reads back whole through both the field and GetFieldValue, and writing a result blob replaces
 * only that record's value. The fixture routes engine file access through a FaultEnv so reads can
 * be counted. SetUp builds MAKERS and MODELS, and Join returns the inner join of MODELS.MAKER with
 * MAKERS.MID over all columns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao_join.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "platform/streams.h"
#include "tests/components/engine_fixture.h"
#include "tests/support/fault_env.h"

namespace orv::testing {
namespace {

// Each model gets its own length and byte pattern, so a swapped or truncated photograph fails the
// comparison. Model 1 gives 3100 bytes with byte i equal to (7i+1) mod 251.
std::string Photo(int model) {
  std::string bytes(3000 + model * 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + model) % 251);
  return bytes;
}

// Models with photographs (model 3 has none) joined with their makers: the join's result
// links the photographs instead of copying them.
class BlobLinkTest : public EngineTest {
 protected:
  // Set in the constructor so the fault environment is already in place when EngineTest::SetUp
  // runs.
  BlobLinkTest() { engine_env_ = &env_; }

  void SetUp() override {
    EngineTest::SetUp();
    {
      // Kept in its own block so this component is destroyed before MODELS is created.
      TOrvelTable makers;
      makers.SetDatabaseName(dir_.path());
      makers.SetTableName("MAKERS");
      makers.FieldDefs().Add("MID", ftInteger);
      makers.FieldDefs().Add("MNAME", ftString, 10);
      makers.CreateTable();
      makers.Open();
      for (int m = 1; m <= 2; ++m) {
        makers.Append();
        makers.FieldByName("MID")->SetAsInteger(m);
        makers.FieldByName("MNAME")->SetAsString("maker" + std::to_string(m));
        makers.Post();
      }
    }
    TOrvelTable models;
    models.SetDatabaseName(dir_.path());
    models.SetTableName("MODELS");
    models.FieldDefs().Add("MODEL", ftInteger);
    models.FieldDefs().Add("MAKER", ftInteger);
    models.FieldDefs().Add("PHOTO", ftBlob);
    models.CreateTable();
    models.Open();
    for (int model = 1; model <= 4; ++model) {
      models.Append();
      models.FieldByName("MODEL")->SetAsInteger(model);
      // Models 1 and 3 go to maker 2; models 2 and 4 go to maker 1.
      models.FieldByName("MAKER")->SetAsInteger(model % 2 + 1);
      // Model 3 gets no stream, so its PHOTO stays null.
      if (model != 3) {
        const std::string photo = Photo(model);
        // The stream is destroyed at the end of this block, before Post.
        auto stream = models.CreateBlobStream(models.FieldByName("PHOTO"), bmWrite);
        stream->WriteBuffer(photo.data(), static_cast<int64_t>(photo.size()));
      }
      models.Post();
    }
  }

  std::unique_ptr<TOrvelAO> Join() {
    TOrvFields left;
    TOrvFields right;
    left.AddField("MODELS", "MAKER");
    right.AddField("MAKERS", "MID");
    auto join = std::make_unique<TOrvelAOJoin>(
        std::make_unique<TOrvelAOTable>("MODELS", "", false, "", "", dir_.path(), ""), &left,
        &right, false, jtInner,
        std::make_unique<TOrvelAOTable>("MAKERS", "", false, "", "", dir_.path(), ""));
    // An empty field list selects every column, as the expected rows of these tests show.
    TOrvFields all;
    join->SetSelectList(all, false);
    return join;
  }

  // Reads FaultEnv has counted on MODELS.bdf since the last ResetCounts.
  int64_t PhotoReads() const { return env_.Counts("MODELS.bdf").reads; }

  FaultEnv env_;
};

TEST_F(BlobLinkTest, AJoinReadsNoPhotographUntilItsFieldIsRead) {
  // Discards the reads made while SetUp wrote the tables.
  env_.ResetCounts();
  std::unique_ptr<TOrvelAO> join = Join();
  join->Prepare(true);
  EXPECT_EQ(PhotoReads(), 0);

  TOrvelTable& result = *join->ResultTable;
  // FieldNo is 1-based, while GetFieldValue takes a 0-based index.
  const int photo = result.FieldByName("PHOTO")->FieldNo() - 1;
  // Ascending maker, then models in their order: (2, 4) of maker 1, (1, 3) of maker 2.
  const std::vector<int> expected = {2, 4, 1, 3};
  std::vector<int> models;
  for (result.First(); !result.Eof(); result.Next()) {
    const int model = result.FieldByName("MODEL")->AsInteger();
    models.push_back(model);
    // Model 3's null photograph is expected to read as an empty string.
    const std::string want = model == 3 ? std::string() : Photo(model);
    EXPECT_EQ(result.FieldByName("PHOTO")->IsNull(), model == 3) << model;
    EXPECT_EQ(result.FieldByName("PHOTO")->AsString(), want) << model;
    TOrvValue value;
    // Reads the same blob through the value path, apart from the field; a null value is compared
    // as zero bytes.
    result.GetFieldValue(value, photo, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.Data()),
                          value.IsNull() ? 0 : static_cast<size_t>(value.DataSize())),
              want)
        << model;
  }
  EXPECT_EQ(models, expected);
  // Blob reads happen only once the photographs themselves are read.
  EXPECT_GT(PhotoReads(), 0);
}

TEST_F(BlobLinkTest, AValueWrittenToTheResultReplacesItsLink) {
  std::unique_ptr<TOrvelAO> join = Join();
  join->Prepare(true);
  TOrvelTable& result = *join->ResultTable;
  result.First();
  // Maker 1 sorts first, so the first result record is model 2.
  ASSERT_EQ(result.FieldByName("MODEL")->AsInteger(), 2);
  result.Edit();
  {
    auto stream = result.CreateBlobStream(result.FieldByName("PHOTO"), bmWrite);
    stream->WriteBuffer("new", 3);
  }
  result.Post();
  // Moving away and back makes the photograph come from the stored result rather than from the
  // edit buffer.
  result.Next();
  result.Prior();
  EXPECT_EQ(result.FieldByName("PHOTO")->AsString(), "new");
  // The deleted first record's number goes to the last one, which keeps its own photograph.
  result.Delete();
  std::vector<std::string> photos;
  for (result.First(); !result.Eof(); result.Next())
    photos.push_back(result.FieldByName("PHOTO")->AsString());
  // The photographs of models 4 and 1 are left, then model 3's null read as empty; no record shows
  // the "new" bytes.
  EXPECT_EQ(photos, (std::vector<std::string>{Photo(4), Photo(1), ""}));
}

}  // namespace
}  // namespace orv::testing
