/*
 * Builds indexes over a test table through TOrvelIndexList and checks the resulting orders of
 * record numbers. The cases cover nulls and descending fields, many input shapes under a bound on
 * record reads, and progress reporting. They also cover the searches for an insert position and
 * for a record among equal keys, number and string keys against the comparer's exact order,
 * comparisons that contradict each other, and reads that fail midway. Records come from an
 * IndexTable image and are stored in record order, so with PutKeys a record number is its place in
 * the keys vector. Several tests end by checking that no record page stays locked, whatever path
 * the build took.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/collation.h"
#include "engine/storage/index_list.h"
#include "platform/exception.h"
#include "tests/storage/index_table.h"
#include "tests/support/scoped_env.h"

namespace orv {
namespace {

using testing::Bytes;
using testing::Field;
using testing::IndexTable;

// Field numbers in the order NameKey lists the fields: Name is 0, Key is 1.
enum : int32_t { kName, kKey };

std::vector<FieldHeaderType> NameKey() {
  return {Field("Name", ftString, 12), Field("Key", ftInteger)};
}

// Records whose Key field holds keys[i]; kNullKey leaves it null.
constexpr int32_t kNullKey = INT32_MIN;
// Each key makes one record in turn, so record i holds keys[i]; the Name comes from key % 97, so
// names repeat across records.
void PutKeys(IndexTable& t, const std::vector<int32_t>& keys) {
  for (int32_t key : keys) {
    Bytes image = t.NewImage();
    if (key != kNullKey) t.SetI32(image, kKey, key);
    t.SetString(image, kName, "n" + std::to_string(key % 97));
    t.Put(std::move(image));
  }
}

// Record numbers in the order the given index holds them, first to last.
std::vector<int32_t> Order(const TOrvelIndexList& list, int32_t index_no) {
  const TmvIntArray& a = list.Array(index_no);
  return {a.begin(), a.end()};
}

TEST(IndexBuild, DescendingIntegersPutNullsLast) {
  IndexTable t(NameKey());
  PutKeys(t, {3, kNullKey, 7});
  // With false, CreateAutoIndexes leaves one index here at number 0, so the two added below are 1
  // and 2.
  t.Indexes().CreateAutoIndexes(false);
  // The fifth argument names the descending fields; "Up" leaves it empty.
  t.Indexes().AddIndex("Down", "Key", true, "", "Key", 0);
  t.Indexes().AddIndex("Up", "Key", true, "", "", 0);
  // Records 0, 1 and 2 hold 3, null and 7: null sorts below every number when ascending, so
  // reversing the order puts it last.
  EXPECT_EQ(Order(t.Indexes(), 1), (std::vector<int32_t>{2, 0, 1}));  // 7, 3, null
  EXPECT_EQ(Order(t.Indexes(), 2), (std::vector<int32_t>{1, 0, 2}));  // null, 3, 7
}

TEST(IndexBuild, SortsAwkwardInputsInOrder) {
  constexpr int32_t n = 4000;
  struct Shape {
    const char* name;
    std::function<int32_t(int32_t)> key;
  } shapes[] = {
      {"ascending", [](int32_t i) { return i; }},
      {"descending", [](int32_t i) { return n - i; }},
      {"all equal", [](int32_t) { return 42; }},
      {"two values", [](int32_t i) { return i % 2; }},
      {"organ pipe", [](int32_t i) { return i < n / 2 ? i : n - i; }},
      {"sawtooth", [](int32_t i) { return i % 64; }},
      {"random", [](int32_t i) { return static_cast<int32_t>((i * 2654435761u) % 1000); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    IndexTable t(NameKey());
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < n; ++i) keys.push_back(shape.key(i));
    PutKeys(t, keys);
    t.Indexes().CreateAutoIndexes(true);
    // With n = 4000 the read bound below is 4 * 4 * 4000 * 12 = 768,000, against n^2 / 4 =
    // 4,000,000 for a single defeated sort.
    EXPECT_EQ(t.Indexes().SortCount(), 4);
    // Record reads stand for comparisons: a few n log n for four indexes, far below the n^2 / 4
    // of a quicksort that the input defeats.
    EXPECT_LT(t.Reads(), 4 * 4 * n * 12);
    // A new table for each shape keeps its reads and locks apart from the other shapes.
    t.ExpectIndexesInOrder();
    EXPECT_EQ(t.LockedPages(), 0u);
  }
}

TEST(IndexBuild, ReportsProgressOnlyWhenAskedAndNotSuppressed) {
  IndexTable t(NameKey());
  std::vector<int32_t> keys(1000);
  // Keys in 0..999, spread out of record order.
  for (int32_t i = 0; i < 1000; ++i) keys[size_t(i)] = (i * 7919) % 1000;
  PutKeys(t, keys);
  struct Call {
    int percent;
    bool start, finish;
  };
  std::vector<Call> calls;
  TOrvelIndexList& list = t.Indexes();
  // Each report is kept with its percent and its start and finish flags.
  list.SetBuildProgress([&](int percent, bool start, bool finish) {
    calls.push_back({percent, start, finish});
  });
  list.CreateAutoIndexes(false);
  list.AddIndex("Quiet", "Key", true, "", "", 0);
  EXPECT_TRUE(calls.empty()) << "suppressed by default";

  list.SetProgressSuppressed(false);
  list.AddIndex("Loud", "Key", true, "", "", 0);
  // At least three calls: a start, one or more in between, and a finish at 100.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_TRUE(calls.front().start);
  EXPECT_FALSE(calls.front().finish);
  EXPECT_TRUE(calls.back().finish);
  EXPECT_EQ(calls.back().percent, 100);
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].start || calls[i].finish);
    EXPECT_GE(calls[i].percent, 0);
    EXPECT_LE(calls[i].percent, 100);
  }

  calls.clear();
  // After invalidation, neither a single BuildIndex nor RebuildAllIndexes reports progress, though
  // reporting was switched on above.
  list.InvalidateAll();
  list.BuildIndex(1, false);
  list.RebuildAllIndexes();
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(list.ProgressSuppressed()) << "the rebuild puts the flag back";
}

TEST(IndexBuild, InsertPositionLiesBetweenSmallerAndLarger) {
  for (int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 100, 1000}) {
    SCOPED_TRACE(n);
    IndexTable t(NameKey());
    std::vector<int32_t> keys;
    // Keys run 0,0,0,2,2,2,4,..., so odd probes fall between runs of equal keys and even ones land
    // on them.
    for (int32_t i = 0; i < n; ++i) keys.push_back(2 * (i / 3));  // every even key three times
    PutKeys(t, keys);
    t.Indexes().AddIndex("Key", "Key", true, "", "", 0);
    const std::vector<int32_t> order = Order(t.Indexes(), 0);
    for (int32_t x = -1; x <= 2 * (n / 3) + 2; ++x) {
      Bytes probe = t.NewImage();
      t.SetI32(probe, kKey, x);
      // The last argument is how many entries to search, here all of them. Worked case n = 7, keys
      // 0,0,0,2,2,2,4: x = 2 gives 3, x = 3 gives 6, x = 5 gives 7.
      const int32_t p = t.Indexes().FindInsertPosition(0, probe.data(), n);
      ASSERT_GE(p, 0);
      ASSERT_LE(p, n);
      for (int32_t q = 0; q < p; ++q) ASSERT_LE(keys[size_t(order[size_t(q)])], x) << x;
      for (int32_t q = p; q < n; ++q) ASSERT_GE(keys[size_t(order[size_t(q)])], x) << x;
      // For a key that is present, p must be the first of its equal entries.
      if (n > 0 && x % 2 == 0 && x <= keys.back()) {
        ASSERT_LT(p, n);
        EXPECT_EQ(keys[size_t(order[size_t(p)])], x) << "goes in front of an equal entry";
      }
    }
  }
}

TEST(IndexBuild, FindRecordPositionWalksAmongEqualKeys) {
  IndexTable t(NameKey());
  // Sixty records with key 5, plus 1, 9, 5 and 0, give 61 equal keys, so the search must walk the
  // whole run to find a record.
  std::vector<int32_t> keys(60, 5);
  keys.insert(keys.end(), {1, 9, 5, 0});
  PutKeys(t, keys);
  TOrvelIndexList& list = t.Indexes();
  list.AddIndex("Key", "Key", true, "", "", 0);
  const TmvIntArray& order = list.Array(0);
  for (int32_t r = 0; r < t.RecordCount(); ++r) {
    const int32_t p = list.FindRecordPosition(0, r);
    ASSERT_GE(p, 0) << r;
    EXPECT_EQ(order[p], r);
  }
  // Among the first entries only.
  const int32_t last_entry = order[t.RecordCount() - 1];
  // The last entry is record 61, with the largest key, 9; searching only the first 63 entries
  // misses it.
  EXPECT_EQ(list.FindRecordPosition(0, last_entry, t.RecordCount() - 1), -1);
  // Record numbers below zero or past the last are not found.
  EXPECT_EQ(list.FindRecordPosition(0, -1), -1);
  EXPECT_EQ(list.FindRecordPosition(0, t.RecordCount()), -1);
  EXPECT_EQ(t.LockedPages(), 0u);
}

// Number keys sort on their values taken out once: each type's order (signs, widths, true
// whatever its byte, days before the first as the first), nulls, descending fields and a second
// field as the comparer has them, equal keys by identifier, the identifier index included.
TEST(IndexBuild, NumberKeysSortAsTheComparerOrders) {
  struct Case {
    TFieldType type;
    std::vector<int64_t> values;
  } cases[] = {
      {ftSmallint, {-32768, 32767, -1, 0, 1, 7}},
      {ftWord, {0, 65535, 32768, 1, 7}},
      {ftInteger, {INT32_MIN, INT32_MAX, -1, 0, 1, 1930, 2019}},
      {ftTime, {0, 1, 86399999, -5}},
      {ftLargeint, {INT64_MIN, INT64_MAX, -1, 0, 1, int64_t(1) << 40}},
      {ftBoolean, {0, 1, 2, 255}},
      {ftDate, {-3, 0, 1, 2, 693594, 3652059}},
  };
  // A fixed seed makes every run draw the same records.
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    IndexTable t({Field("Name", ftString, 12), Field("Value", c.type)});
    for (int i = 0; i < 2000; ++i) {
      Bytes image = t.NewImage();
      // Identifiers out of record order, so that the tie-break shows.
      t.SetId(image, uint32_t((i * 7919) % 2000 + 1));
      // Only five names, so many records tie on both fields of ValueName and fall to the
      // identifier.
      t.SetString(image, kName, "n" + std::to_string(random() % 5));
      // About one record in ten keeps a null value.
      if (random() % 10 != 0) {
        const int64_t v = c.values[random() % c.values.size()];
        // The setter matches the field's width: 64 bits for Largeint, 16 for Smallint, Word and
        // Boolean, and 32 for the rest.
        if (c.type == ftLargeint)
          t.SetI64(image, kKey, v);
        else if (c.type == ftSmallint || c.type == ftWord || c.type == ftBoolean)
          t.SetI16(image, kKey, int(v));
        else
          t.SetI32(image, kKey, int32_t(v));
      }
      t.Put(std::move(image));
    }
    TOrvelIndexList& list = t.Indexes();
    list.CreateAutoIndexes(false);
    list.AddIndex("Up", "Value", true, "", "", 0);
    list.AddIndex("Down", "Value", true, "", "Value", 0);
    // Value ascending, then Name descending.
    list.AddIndex("ValueName", "Value;Name", true, "", "Name", 0);
    t.ExpectIndexesInOrder();
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TmvIntArray& array = list.Array(i);
      // Strictly below zero: records that tie on the key fields must already stand in the
      // comparer's tie-break order, so a pair left equal or swapped fails.
      for (int32_t p = 1; p < array.Count(); ++p)
        ASSERT_LT(
            list.Comparer(i).CompareExact(t.Image(array[p - 1]).data(), t.Image(array[p]).data()),
            0)
            << list.Header(i).Name << " at " << p;
    }
    EXPECT_EQ(t.LockedPages(), 0u);
  }
}

class StringSort : public testing::LocaleFixture<&InitCollation> {};

// Long strings with shared heads, case pairs, Cyrillic, empty and null values, and slots
// without a terminator, sorted under each way an index can order a string.
TEST_F(StringSort, StringKeysSortAsTheComparerOrders) {
  const std::vector<FieldHeaderType> fields = {Field("Name", ftString, 18),
                                               Field("Key", ftInteger)};
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"a", "A", "b", "Б", "б", "ё", "Ё", "z", " ", "-"};
  auto fill = [&](IndexTable& t) {
    for (int i = 0; i < 3000; ++i) {
      Bytes image = t.NewImage();
      // Kind 0, one in twenty, writes 19 'q' bytes and leaves no terminator; kind 1 leaves the
      // name null; kinds 2 to 7 start with the shared head; the rest are pieces alone.
      const uint32_t kind = random() % 20;
      if (kind == 0) {
        std::memset(t.Slot(image, kName), 'q', 19);
      } else if (kind != 1) {
        std::string name = kind < 8 ? "Common head of a " : "";
        for (uint32_t n = random() % 6; n > 0; --n) name += pieces[random() % pieces.size()];
        // Cut to 18 bytes, the field's length.
        t.SetString(image, kName, name.substr(0, 18));
      }
      t.SetI32(image, kKey, static_cast<int32_t>(random() % 5));
      t.Put(std::move(image));
    }
  };
  // Each locale gets a fresh table; the random stream carries on, so the second table holds
  // different names.
  for (const char* locale : {"ru_RU.UTF-8", "C"}) {
    Use(locale);
    IndexTable t(fields);
    fill(t);
    TOrvelIndexList& list = t.Indexes();
    list.AddIndex("Up", "Name", true, "", "", 0);
    list.AddIndex("Down", "Name", true, "", "Name", 0);
    list.AddIndex("NoCase", "Name", true, "Name", "", 0);
    // This index sets direction and case through the option flags instead of the field lists.
    list.AddIndex("NoCaseDown", "Name", true, "", "", kIxDescending | kIxCaseInsensitive);
    list.AddIndex("NameKey", "Name;Key", true, "Name", "Key", 0);
    SCOPED_TRACE(locale);
    t.ExpectIndexesInOrder();
    EXPECT_EQ(t.LockedPages(), 0u);
  }
  // Ranks that are not a permutation leave the comparisons to the locale.
  std::array<uint8_t, 256> ties{};
  // Byte values pair up: 0 and 1 share rank 0, 2 and 3 share rank 1, and so on.
  for (int c = 0; c < 256; ++c) ties[c] = static_cast<uint8_t>(c / 2);
  InitCollationWithRanks(ties);
  IndexTable t(fields);
  fill(t);
  t.Indexes().AddIndex("Up", "Name", true, "Name", "", 0);
  t.ExpectIndexesInOrder();
}

// Few distinct names among many records, as a reference name column has: case pairs that
// compare equal without case, Cyrillic, empty, null and slots without a terminator, with
// identifiers out of record order so that the tie-break shows.
TEST_F(StringSort, FewDistinctStringKeysSortInTheExactOrder) {
  Use("ru_RU.UTF-8");
  IndexTable t({Field("Name", ftString, 18), Field("Key", ftInteger)});
  // Names that differ only in case, by a trailing space, or in ё against е, plus the empty string.
  const std::vector<std::string> names = {"Volga", "volga", "VOLGA", "Чайка", "чайка", "",
                                          "Zil",   "Zil ",  "a",     "Ёж",    "еж"};
  std::mt19937 random(5);
  constexpr int n = 3000;
  for (int i = 0; i < n; ++i) {
    Bytes image = t.NewImage();
    t.SetId(image, uint32_t((i * 7919) % n + 1));
    // The two kinds past the list write an unterminated slot or leave the name null.
    const uint32_t kind = random() % (names.size() + 2);
    if (kind == names.size())
      std::memset(t.Slot(image, kName), 'q', 19);
    else if (kind < names.size())
      t.SetString(image, kName, names[kind]);
    t.SetI32(image, kKey, static_cast<int32_t>(random() % 3));
    t.Put(std::move(image));
  }
  TOrvelIndexList& list = t.Indexes();
  list.AddIndex("Up", "Name", true, "", "", 0);
  list.AddIndex("Down", "Name", true, "", "Name", 0);
  list.AddIndex("NoCase", "Name", true, "Name", "", 0);
  list.AddIndex("NameKey", "Name;Key", true, "Name", "Key", 0);
  for (int32_t i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(list.Header(i).Name);
    const TmvIntArray& array = list.Array(i);
    // Every record appears exactly once: sorting the index's entries gives 0..n-1.
    ASSERT_EQ(array.Count(), n);
    std::vector<int32_t> sorted(array.begin(), array.end());
    std::sort(sorted.begin(), sorted.end());
    for (int32_t r = 0; r < n; ++r) ASSERT_EQ(sorted[size_t(r)], r);
    for (int32_t p = 1; p < n; ++p)
      ASSERT_LT(
          list.Comparer(i).CompareExact(t.Image(array[p - 1]).data(), t.Image(array[p]).data()), 0)
          << "at " << p;
  }
  EXPECT_EQ(t.LockedPages(), 0u);
}

// Hands out a random record's image on every read: comparisons that contradict each other.
class ChaosSource : public TRecordSource {
 public:
  ChaosSource(IndexTable& table, uint32_t seed) : table_(table), random_(seed) {}
  int32_t RecordCount() const override { return table_.RecordCount(); }
  // Ignores the requested record and returns a random one's image, so the same comparison can give
  // different answers.
  const uint8_t* GetRecordPtr(int32_t) override {
    return table_.Image(static_cast<int32_t>(random_() % uint32_t(RecordCount()))).data();
  }
  // locks_ counts locks minus unlocks; a build that releases every page leaves it at 0.
  void LockRecordPage(int32_t) override { ++locks_; }
  void UnlockRecordPage(int32_t) override { --locks_; }
  int locks_ = 0;

 private:
  IndexTable& table_;
  std::mt19937 random_;
};

TEST(IndexBuild, ContradictoryKeysEndInOrderOrInTheSortingError) {
  IndexTable t(NameKey());
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < 2000; ++i) keys.push_back(i % 13);
  PutKeys(t, keys);
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    ChaosSource chaos(t, seed);
    // Every record read during this list's build goes through the chaos source.
    TOrvelIndexList list(t.Files(), chaos);
    try {
      list.InternalAddIndex("Key", {"Key"}, false, false, 0, {false}, {false});
      std::vector<int32_t> sorted = Order(list, 0);
      std::sort(sorted.begin(), sorted.end());
      // A build that finishes must still hold each record once, whatever order the contradictions
      // gave.
      for (int32_t r = 0; r < 2000; ++r) ASSERT_EQ(sorted[size_t(r)], r);
    } catch (const Exception& e) {
      // A build that gives up must throw this message and keep no index.
      EXPECT_EQ(e.Message(), "TOrvelDataManager.BuildIndex - Sorting error");
      EXPECT_EQ(list.Count(), 0);
    }
    EXPECT_EQ(chaos.locks_, 0);
  }
}

// Fails the read that comes after a given number of reads.
class FailingTable : public IndexTable {
 public:
  FailingTable() : IndexTable(NameKey()) {}
  // At -1 no read fails. Otherwise each read counts down, and the read that finds 0 throws and
  // leaves -1. With 2, the first two reads pass, the third throws, and later reads pass again.
  const uint8_t* GetRecordPtr(int32_t record_no) override {
    if (reads_left_ >= 0 && reads_left_-- == 0) throw Exception("page cannot be read");
    return IndexTable::GetRecordPtr(record_no);
  }
  int64_t reads_left_ = -1;
};

TEST(IndexBuild, FailedBuildLeavesTheIndexToBeSortedAgain) {
  FailingTable t;
  std::vector<int32_t> keys;
  // Keys 500 down to 1, the reverse of record order.
  for (int32_t i = 0; i < 500; ++i) keys.push_back(500 - i);
  PutKeys(t, keys);
  TOrvelIndexList& list = t.Indexes();
  list.AddIndex("Key", "Key", true, "", "", 0);
  list.InvalidateAll();
  // The rebuild fails after 700 reads pass.
  t.reads_left_ = 700;
  EXPECT_THROW(list.BuildIndex(0, false), Exception);
  EXPECT_FALSE(list.IsValid(0));
  EXPECT_EQ(t.LockedPages(), 0u);
  // reads_left_ is back at -1, so this build reads every record.
  list.BuildIndex(0, false);
  t.ExpectIndexesInOrder();

  // Fail early, this time while adding a new index on Name.
  t.reads_left_ = 10;
  EXPECT_THROW(list.AddIndex("Other", "Name", true, "", "", 0), Exception);
  EXPECT_FALSE(list.IndexExists("Other")) << "a half-made index is not kept";
}

}  // namespace
}  // namespace orv
