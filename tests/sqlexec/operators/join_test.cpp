/*
 * Tests TOrvelAOJoin against results built by hand. Random tables are joined under every join type
 * and compared with nested-loop reference rows, including a join read by another join. Further
 * cases cover natural joins and duplicate column names, key validation codes and aliases, WHERE
 * parts moved into a join and the removal of its in-memory result tables, and keys of mixed
 * numeric or incomparable types. Rows flattens a prepared join's result into "|"-separated lines,
 * and comparisons sort both sides wherever output order is not under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao_join.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "tests/components/engine_fixture.h"
#include "tests/sqlexec/operators/result_rows.h"

namespace orv::testing {
namespace {

// One row of an input table: key (0 = NULL) and a tag.
struct Row {
  // A key of 0 is written as null, never as the number 0.
  int key;
  std::string tag;
};

class JoinTest : public EngineTest {
 protected:
  void CreateTable(const std::string& name, const std::string& key_name,
                   const std::vector<Row>& rows) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.FieldDefs().Add(key_name, ftInteger);
    // The tag column takes the table's name, such as "ATAG" for table "A", so left and right tags
    // never share a name.
    table.FieldDefs().Add(name + "TAG", ftString, 10);
    table.CreateTable();
    table.Open();
    for (const Row& row : rows) {
      table.Append();
      // Skipping the setter leaves the key null.
      if (row.key != 0) table.FieldByName(key_name)->SetAsInteger(row.key);
      table.FieldByName(name + "TAG")->SetAsString(row.tag);
      table.Post();
    }
    table.Close();
  }

  std::unique_ptr<TOrvelAO> Source(const std::string& name) {
    return std::make_unique<TOrvelAOTable>(name, "", false, "", "", dir_.path(), "");
  }

  static std::vector<std::string> Rows(TOrvelAO& op) { return ResultRows(op); }

  static std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

std::vector<Row> RandomRows(std::mt19937& random, const char* prefix, int count) {
  std::vector<Row> rows;
  // Keys 0..6 give about one null in seven and many duplicate keys, which exercise many-to-many
  // matches.
  std::uniform_int_distribution<int> key(0, 6);
  for (int i = 0; i < count; ++i) rows.push_back({key(random), prefix + std::to_string(i)});
  return rows;
}

// Nested loops over the two inputs: the meaning of each join type, NULL keys never equal.
std::vector<std::string> Reference(const std::vector<Row>& left, const std::vector<Row>& right,
                                   int32_t join_type) {
  // Null keys print as empty text, matching how the result rows show them.
  auto key_text = [](int key) { return key == 0 ? std::string() : std::to_string(key); };
  // Each line has four fields: left key, left tag, right key, right tag. A missing side prints as
  // "|", so an unmatched left row reads like "3|l0||".
  auto line = [&](const Row* l, const Row* r) {
    return (l ? key_text(l->key) + "|" + l->tag : "|") + "|" +
           (r ? key_text(r->key) + "|" + r->tag : "|");
  };
  std::vector<std::string> rows;
  std::vector<bool> right_matched(right.size(), false);
  for (const Row& l : left) {
    bool matched = false;
    for (size_t j = 0; j < right.size(); ++j) {
      const Row& r = right[j];
      // Except for cross joins, a pair is skipped when either key is null or the keys differ; a
      // null left key never matches even a null right key.
      if (join_type != jtCross && (l.key == 0 || r.key == 0 || l.key != r.key)) continue;
      rows.push_back(line(&l, &r));
      matched = true;
      right_matched[j] = true;
    }
    // An unmatched left row is emitted once, after the scan of the right side.
    if (!matched && (join_type == jtLeftOuter || join_type == jtFullOuter))
      rows.push_back(line(&l, nullptr));
  }
  // Unmatched right rows are added only after every left row has been scanned.
  if (join_type == jtRightOuter || join_type == jtFullOuter)
    for (size_t j = 0; j < right.size(); ++j)
      if (!right_matched[j]) rows.push_back(line(nullptr, &right[j]));
  return rows;
}

TEST_F(JoinTest, EveryJoinTypeMatchesNestedLoops) {
  // A fixed seed keeps every round reproducible.
  std::mt19937 random(20261213);
  const int32_t types[] = {jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter};
  for (int round = 0; round < 6; ++round) {
    // Round 0 joins one left row with an empty right table; later rounds grow left by 5 rows and
    // right by 4.
    const std::vector<Row> left = RandomRows(random, "l", 1 + round * 5);
    const std::vector<Row> right = RandomRows(random, "r", round * 4);
    const std::string l_name = "L" + std::to_string(round);
    const std::string r_name = "R" + std::to_string(round);
    // Each round gets new table names, since earlier tables stay in the directory.
    CreateTable(l_name, "K", left);
    CreateTable(r_name, "RK", right);
    for (int32_t type : types) {
      TOrvFields left_keys, right_keys;
      left_keys.AddField(l_name, "K");
      // The unqualified RK still resolves, because only the right table has a column of that name.
      right_keys.AddField("", "RK");
      TOrvelAOJoin join(Source(l_name), &left_keys, &right_keys, false, type, Source(r_name));
      TOrvFields all;
      join.SetSelectList(all, false);
      join.Prepare(true);
      EXPECT_EQ(Sorted(Rows(join)), Sorted(Reference(left, right, type)))
          << "round " << round << " type " << type;
      if (type == jtInner) {
        // Rows come out in ascending key order.
        std::vector<std::string> rows = Rows(join);
        std::vector<int> keys;
        // The first field is the left key, which is never null in an inner join, so stoi always
        // has digits to read.
        for (const std::string& row : rows) keys.push_back(std::stoi(row.substr(0, row.find('|'))));
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      }
    }
  }
}

// A join read by another join is not written out; the outer one merges through it. The last
// round's inner join has rows enough that the outer one reads its keys column by column.
TEST_F(JoinTest, NestedJoinsMatchNestedLoops) {
  std::mt19937 random(4242);
  for (int round = 0; round < 5; ++round) {
    // Round 4 gives A (3+16)*8 = 152 rows, the large inner join the comment above refers to.
    const std::vector<Row> a = RandomRows(random, "a", (3 + round * 4) * (round == 4 ? 8 : 1));
    const std::vector<Row> b = RandomRows(random, "b", 2 + round * 3);
    const std::vector<Row> c = RandomRows(random, "c", 2 + round * 3);
    const std::string suffix = std::to_string(round);
    CreateTable("NA" + suffix, "K", a);
    CreateTable("NB" + suffix, "BK", b);
    CreateTable("NC" + suffix, "CK", c);
    for (int32_t inner_type : {jtInner, jtLeftOuter, jtFullOuter}) {
      for (int32_t outer_type : {jtInner, jtLeftOuter, jtRightOuter}) {
        TOrvFields ab_left, ab_right, c_left, c_right;
        // K exists only in NA, so the outer join's unqualified K resolves to A's key inside the
        // inner join.
        ab_left.AddField("", "K");
        ab_right.AddField("", "BK");
        c_left.AddField("", "K");
        c_right.AddField("", "CK");
        auto ab = std::make_unique<TOrvelAOJoin>(Source("NA" + suffix), &ab_left, &ab_right, false,
                                                 inner_type, Source("NB" + suffix));
        TOrvelAOJoin abc(std::move(ab), &c_left, &c_right, false, outer_type,
                         Source("NC" + suffix));
        TOrvFields all;
        abc.SetSelectList(all, false);
        abc.Prepare(true);
        // The reference joins C to the rows of the inner join, keyed by A's K.
        std::vector<std::string> inner = Reference(a, b, inner_type);
        std::vector<Row> ab_rows;
        for (size_t i = 0; i < inner.size(); ++i) {
          const std::string key = inner[i].substr(0, inner[i].find('|'));
          // An empty key, from a null A key or from an unmatched B row, becomes 0 so it never
          // matches C.
          ab_rows.push_back({key.empty() ? 0 : std::stoi(key), inner[i]});
        }
        std::vector<std::string> expected;
        std::vector<bool> c_matched(c.size(), false);
        auto c_text = [](const Row& row) {
          return (row.key == 0 ? std::string() : std::to_string(row.key)) + "|" + row.tag;
        };
        for (const Row& left_row : ab_rows) {
          bool matched = false;
          for (size_t j = 0; j < c.size(); ++j) {
            if (left_row.key == 0 || c[j].key == 0 || left_row.key != c[j].key) continue;
            expected.push_back(left_row.tag + "|" + c_text(c[j]));
            matched = c_matched[j] = true;
          }
          // An unmatched left row gets "||" for C's two empty fields.
          if (!matched && outer_type == jtLeftOuter) expected.push_back(left_row.tag + "||");
        }
        if (outer_type == jtRightOuter)
          for (size_t j = 0; j < c.size(); ++j)
            if (!c_matched[j]) expected.push_back("||||" + c_text(c[j]));
        EXPECT_EQ(Sorted(Rows(abc)), Sorted(expected))
            << "round " << round << " types " << inner_type << "/" << outer_type;
      }
    }
  }
}

TEST_F(JoinTest, NaturalJoinPairsEqualNamesAndDuplicatesGetSuffixes) {
  CreateTable("A", "K", {{1, "a1"}, {2, "a2"}, {0, "an"}});
  CreateTable("B", "K", {{2, "b2"}, {2, "b2x"}, {3, "b3"}});
  // With null key lists and natural set, keys come from the column names both inputs share. B's K
  // is the third column, so it is renamed K_1.
  TOrvelAOJoin natural(Source("A"), nullptr, nullptr, true, jtInner, Source("B"));
  EXPECT_EQ(natural.Columns[2].Name, "K_1");
  TOrvFields all;
  natural.SetSelectList(all, false);
  natural.Prepare(true);
  // Only key 2 appears on both sides; A's null key matches nothing, and both B rows with key 2
  // pair with a2.
  EXPECT_EQ(Rows(natural), (std::vector<std::string>{"2|a2|2|b2", "2|a2|2|b2x"}));

  // A cross join of the two three-row tables gives 3 × 3 = 9 rows.
  TOrvelAOJoin cross(Source("A"), nullptr, nullptr, false, jtCross, Source("B"));
  TOrvFields bare;
  bare.AddField("", "K");
  // An unqualified K, while both inputs have a K, is rejected with native code 34.
  EXPECT_EQ(NativeErrorOf([&] { cross.SetSelectList(bare, false); }), 34);
  TOrvFields picked;
  picked.AddField("A", "K");
  // B's renamed key is picked by its new name.
  picked.AddField("", "K_1");
  cross.SetSelectList(picked, false);
  cross.Prepare(true);
  EXPECT_EQ(cross.RecordCount(), 9);
  EXPECT_EQ(cross.ResultTable->FieldCount(), 2);
  EXPECT_EQ(cross.ResultTable->Fields()[1]->FieldName(), "K_1");
}

TEST_F(JoinTest, KeyErrorsAndAliases) {
  CreateTable("A", "K", {{1, "a"}});
  CreateTable("B", "K", {{1, "b"}});
  // Only constructs the join, so these codes come from the constructor's key checks.
  auto error_of = [&](const TOrvFields& left, const TOrvFields& right, int32_t type) {
    return NativeErrorOf(
        [&] { TOrvelAOJoin join(Source("A"), &left, &right, false, type, Source("B")); });
  };
  TOrvFields none;
  TOrvFields a_k, b_k, b_k2, a_tag;
  a_k.AddField("A", "K");
  b_k.AddField("B", "K");
  b_k2.AddField("B", "K");
  b_k2.AddField("B", "BTAG");
  a_tag.AddField("A", "ATAG");
  // Native codes for key lists the constructor rejects: no keys at all give 22, and one left key
  // against two right keys gives 6.
  EXPECT_EQ(error_of(none, none, jtInner), 22);
  EXPECT_EQ(error_of(a_k, b_k2, jtLeftOuter), 6);
  TOrvFields missing;
  missing.AddField("B", "NOPE");
  // A missing field in the right list gives 20; with the lists swapped the code is 21, and two
  // keys from the same table A give 27.
  EXPECT_EQ(error_of(a_k, missing, jtInner), 20);
  EXPECT_EQ(error_of(missing, a_k, jtInner), 21);
  EXPECT_EQ(error_of(a_k, a_tag, jtInner), 27);
  EXPECT_EQ(error_of(b_k, a_k, jtInner), 0);  // a pair the wrong way round is swapped

  // Aliases "x" and "X", which differ only in case, are rejected by CheckAliases with 1093.
  auto join = std::make_unique<TOrvelAOJoin>(
      std::make_unique<TOrvelAOTable>("A", "", false, "", "", dir_.path(), "x"), &a_k, &b_k, false,
      jtInner, std::make_unique<TOrvelAOTable>("B", "", false, "", "", dir_.path(), "X"));
  EXPECT_EQ(NativeErrorOf([&] { CheckAliases(*join); }), 1093);
  auto unaliased =
      std::make_unique<TOrvelAOJoin>(Source("A"), &a_k, &b_k, false, jtInner, Source("B"));
  EXPECT_EQ(NativeErrorOf([&] { CheckAliases(*unaliased); }), 0);
  // The join reports the database directory of its inputs.
  EXPECT_EQ(GetDbInfo(*unaliased).DatabaseName, dir_.path());
}

TEST_F(JoinTest, ConditionsFilterTheJoinAndRerunsLeaveNoTables) {
  CreateTable("A", "K", {{1, "a1"}, {2, "a2"}, {3, "a3"}});
  CreateTable("B", "K", {{1, "b1"}, {2, "b2"}, {3, "b3"}});
  std::vector<std::string> temporaries;
  for (int run = 0; run < 3; ++run) {
    // A.K = B.K is extracted as the one key pair; the rest are moved into the join as filters. Of
    // the pairs on keys 1, 2 and 3, BTAG <> 'b2' drops key 2 and A.K + B.K < 6 drops key 3 (3 + 3
    // = 6), leaving key 1.
    TOrvelLexer lexer("A.K = B.K AND BTAG <> 'b2' AND A.K + B.K < 6", nullptr);
    lexer.NextCommand();
    TOrvExpression where(&lexer);
    where.ParseCondition();
    auto left = Source("A");
    auto right = Source("B");
    TOrvFields left_keys, right_keys;
    EXPECT_EQ(where.ExtractJoinFields(*left, *right, left_keys, right_keys), 1);
    TOrvelAOJoin join(std::move(left), &left_keys, &right_keys, false, jtInner, std::move(right));
    where.MoveConditionsTo(join);
    TOrvFields all;
    join.SetSelectList(all, false);
    join.Prepare(true);
    EXPECT_EQ(Rows(join), (std::vector<std::string>{"1|a1|1|b1"}));
    // The result table exists in memory while its join is alive.
    temporaries.push_back(join.ResultTable->TableName());
    TOrvelTable live;
    live.SetInMemory(true);
    live.SetDatabaseName("MEMORY");
    live.SetTableName(temporaries.back());
    EXPECT_TRUE(live.Exists());
  }
  // Once every join is destroyed, none of the three in-memory result tables remains.
  for (const std::string& name : temporaries) {
    TOrvelTable probe;
    probe.SetInMemory(true);
    probe.SetDatabaseName("MEMORY");
    probe.SetTableName(name);
    EXPECT_FALSE(probe.Exists()) << name;
  }
}

// Keys of different numeric types meet by value: integers of any width directly, an integer
// and a float through the general comparison.
TEST_F(JoinTest, KeysOfDifferentNumericTypesMeetByValue) {
  // -40000 lies outside the Smallint and Word ranges; the 0 key is null.
  CreateTable("L", "K", {{1, "a"}, {2, "b"}, {3, "c"}, {0, "n"}, {-40000, "w"}});
  const struct {
    TFieldType type;
    std::vector<double> keys;
    std::vector<std::string> rows;
  } cases[] = {
      {ftSmallint, {2, 3, -1}, {"2|b|2", "3|c|3"}},
      {ftLargeint, {-40000, 1, 5}, {"-40000|w|-40000", "1|a|1"}},
      {ftWord, {3, 65535}, {"3|c|3"}},
      {ftFloat, {2, 2.5, 3}, {"2|b|2", "3|c|3"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "R" + std::to_string(n++);
    {
      TOrvelTable table;
      table.SetDatabaseName(dir_.path());
      table.SetTableName(name);
      table.FieldDefs().Add("RK", c.type);
      table.CreateTable();
      table.Open();
      for (double key : c.keys) {
        table.Append();
        // Each key goes through the setter of its own field type, so Largeint values past the
        // 32-bit range survive.
        if (c.type == ftFloat)
          table.FieldByName("RK")->SetAsFloat(key);
        else if (c.type == ftLargeint)
          table.FieldByName("RK")->SetAsLargeInt(static_cast<int64_t>(key));
        else
          table.FieldByName("RK")->SetAsInteger(static_cast<int32_t>(key));
        table.Post();
      }
      table.Close();
    }
    TOrvFields left, right;
    left.AddField("L", "K");
    right.AddField(name, "RK");
    TOrvelAOJoin join(Source("L"), &left, &right, false, jtInner, Source(name));
    TOrvFields all;
    join.SetSelectList(all, false);
    join.Prepare(true);
    EXPECT_EQ(Sorted(Rows(join)), Sorted(c.rows)) << name;
  }
}

// Keys that cannot be brought to a common type fail with the join's own code, naming both.
TEST_F(JoinTest, IncomparableKeysRaiseTheJoinsCode) {
  CreateTable("L", "K", {{1, "a"}, {2, "b"}});
  {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("B");
    // A memo key cannot be compared with the integer key K.
    table.FieldDefs().Add("BK", ftMemo);
    table.CreateTable();
    table.Open();
    for (const char* text : {"x", "y"}) {
      table.Append();
      table.FieldByName("BK")->SetAsString(text);
      table.Post();
    }
    table.Close();
  }
  TOrvFields left, right;
  left.AddField("L", "K");
  right.AddField("B", "BK");
  TOrvelAOJoin join(Source("L"), &left, &right, false, jtInner, Source("B"));
  TOrvFields all;
  join.SetSelectList(all, false);
  try {
    join.Prepare(true);
    FAIL() << "the join compared an integer with a memo";
  } catch (const EOrvException& e) {
    // The code must be 26, and the message must name both key fields.
    EXPECT_EQ(e.NativeError(), 26);
    EXPECT_NE(std::string(e.what()).find("Field1 = 'K', Field2 = 'BK'"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace orv::testing
