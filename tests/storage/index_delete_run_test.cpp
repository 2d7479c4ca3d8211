// A run of deletes kept aside must give the positions and the final array that the same
// deletes done on the array one by one give.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/storage/engine_arrays.h"
#include "engine/storage/index_delete_run.h"

namespace orv {
namespace {

// Fills a fresh TmvIntArray from the vector to hand to Start.
TmvIntArray ArrayOf(const std::vector<int32_t>& items) {
  TmvIntArray array;
  array.Assign(items);
  return array;
}

TEST(TIndexDeleteRun, PositionsAndResultMatchDeletesOnTheArray) {
  std::mt19937 random(11);
  for (const int32_t records : {1, 2, 3, 100, 1000}) {
    SCOPED_TRACE(records);
    // The model is a shuffled index that holds every record number once, as Start requires.
    std::vector<int32_t> model(static_cast<size_t>(records));
    for (int32_t r = 0; r < records; ++r) model[size_t(r)] = r;
    std::shuffle(model.begin(), model.end(), random);
    TIndexDeleteRun run;
    // Start takes the index array and the record count and returns whether it accepted them.
    ASSERT_TRUE(run.Start(ArrayOf(model), records));
    for (int32_t count = records; count > 0; --count) {
      const auto record_no = static_cast<int32_t>(random() % count);
      const int32_t last = count - 1;
      const auto removed_at = std::find(model.begin(), model.end(), record_no) - model.begin();
      ASSERT_EQ(run.PositionOf(record_no), removed_at);
      // Deleting a record other than the last moves the last record into its number, so the model
      // entry holding last is overwritten before the erase. With model {2, 0, 1} and record 0
      // deleted, entry 0 becomes 0, and erasing index 1 leaves {0, 1}.
      if (record_no < last) {
        const auto moved_at = std::find(model.begin(), model.end(), last) - model.begin();
        ASSERT_EQ(run.PositionOf(last), moved_at);
        model[size_t(moved_at)] = record_no;
      }
      model.erase(model.begin() + removed_at);
      // The second argument is the number moved into the deleted one's place, or -1 when the
      // deleted record was itself the last.
      run.Remove(record_no, record_no < last ? last : -1);
      ASSERT_EQ(run.Count(), count - 1);
      ASSERT_EQ(run.PositionOf(last), -1) << "the last number is gone";
      // Halfway through, the run is finished and started again from the result, and the restarted
      // run must still agree. The count > 1 check keeps Start from getting zero records, which it
      // refuses.
      if (count == records / 2 && count > 1) {
        EXPECT_EQ(run.Finish(), model);
        ASSERT_TRUE(run.Start(ArrayOf(model), count - 1));
      }
    }
    EXPECT_EQ(run.Finish(), model);
    EXPECT_FALSE(run.Active());
  }
}

// Deletes that ask no position leave their counting for the next one that does: it must
// still count them all.
TEST(TIndexDeleteRun, PositionsAskedNowAndThenCountEveryDeleteBefore) {
  std::mt19937 random(5);
  constexpr int32_t kRecords = 500;
  std::vector<int32_t> model(static_cast<size_t>(kRecords));
  for (int32_t r = 0; r < kRecords; ++r) model[size_t(r)] = r;
  std::shuffle(model.begin(), model.end(), random);
  TIndexDeleteRun run;
  ASSERT_TRUE(run.Start(ArrayOf(model), kRecords));
  for (int32_t count = kRecords; count > 0; --count) {
    const auto record_no = static_cast<int32_t>(random() % count);
    const int32_t last = count - 1;
    // Holds is checked on every step, whether a position is asked or not.
    ASSERT_TRUE(run.Holds(record_no));
    const auto removed_at = std::find(model.begin(), model.end(), record_no) - model.begin();
    // Positions are asked only when count is a multiple of 7 (497, 490 and so on), so the deletes
    // in between go uncounted until then.
    if (count % 7 == 0) ASSERT_EQ(run.PositionOf(record_no), removed_at);
    if (record_no < last) {
      const auto moved_at = std::find(model.begin(), model.end(), last) - model.begin();
      model[size_t(moved_at)] = record_no;
    }
    model.erase(model.begin() + removed_at);
    run.Remove(record_no, record_no < last ? last : -1);
    ASSERT_FALSE(run.Holds(last));
  }
  EXPECT_EQ(run.Finish(), model);
}

TEST(TIndexDeleteRun, RefusesAnArrayThatIsNotEveryRecordOnce) {
  const struct {
    const char* what;
    std::vector<int32_t> items;
    int32_t records;
  } cases[] = {
      {"a record twice", {0, 1, 1}, 3},
      {"a number past the records", {0, 3, 1}, 3},
      {"a negative number", {0, -1, 1}, 3},
      {"fewer entries than records", {0, 1}, 3},
      {"no records", {}, 0},
  };
  // Every case must be refused and leave the run inactive, including an empty array over zero
  // records.
  for (const auto& c : cases) {
    TIndexDeleteRun run;
    EXPECT_FALSE(run.Start(ArrayOf(c.items), c.records)) << c.what;
    EXPECT_FALSE(run.Active()) << c.what;
  }
}

}  // namespace
}  // namespace orv
