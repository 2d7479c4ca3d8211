/*
 * Tests the set-operation, grouping and sorted table-expression operators against small integer
 * tables written into the fixture's directory. Each test builds tables with CreateTable, wraps
 * them as table operators, gives the operator a select list, calls Prepare(true) and reads the
 * materialised result as "value|value" lines through Rows. Randomised rounds compare union,
 * intersect, except and GROUP BY with HAVING against plain C++ reference computations over the
 * same rows. Fixed cases check column pairing, the native error codes of malformed setups, and
 * ORDER BY with a TOP range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao_group_by.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "engine/sqlexec/operators/orvel_ao_table_expr.h"
#include "engine/sqlexec/operators/orvel_ao_union.h"
#include "tests/components/engine_fixture.h"
#include "tests/sqlexec/operators/result_rows.h"

namespace orv::testing {
namespace {

// Key 0 stands for NULL.
class SetAndGroupTest : public EngineTest {
 protected:
  // Both columns are integers; a 0 in either slot skips the setter, so that field is left NULL,
  // matching how KeyText and the references read 0.
  void CreateTable(const std::string& name, const std::vector<std::pair<int, int>>& rows) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.FieldDefs().Add("K", ftInteger);
    table.FieldDefs().Add("V", ftInteger);
    table.CreateTable();
    table.Open();
    for (const auto& [key, value] : rows) {
      table.Append();
      if (key != 0) table.FieldByName("K")->SetAsInteger(key);
      if (value != 0) table.FieldByName("V")->SetAsInteger(value);
      table.Post();
    }
    table.Close();
  }

  // Restricts the scan to the named columns in the given order, which is the order the union
  // operator sees them in.
  std::unique_ptr<TOrvelAO> Select(const std::string& table, std::vector<std::string> fields) {
    auto source = std::make_unique<TOrvelAOTable>(table, "", false, "", "", dir_.path(), "");
    TOrvFields items;
    for (const std::string& field : fields) items.AddField("", field);
    source->SetSelectList(items, false);
    return source;
  }

  // Parses text such as "COUNT(*)" into an expression usable as a select-list item; the HAVING
  // condition below is built the same way but with ParseCondition.
  static std::unique_ptr<TOrvExpression> Value(const std::string& sql) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    auto expression = std::make_unique<TOrvExpression>(&lexer);
    expression->ParseValue();
    return expression;
  }

  static std::vector<std::string> Rows(TOrvelAO& op) { return ResultRows(op); }
};

// Keys come from 0..5 so duplicates and NULL keys (0) turn up often; values from 0..9, where 0
// again means NULL.
std::vector<std::pair<int, int>> RandomRows(std::mt19937& random, int count) {
  std::uniform_int_distribution<int> key(0, 5);
  std::uniform_int_distribution<int> value(0, 9);
  std::vector<std::pair<int, int>> rows;
  for (int i = 0; i < count; ++i) rows.emplace_back(key(random), value(random));
  return rows;
}

// The text Rows produces for a key: NULL gives an empty string.
std::string KeyText(int key) {
  return key == 0 ? std::string() : std::to_string(key);
}

// The set operations by their definitions over the key column; NULL equals NULL here.
std::vector<std::string> Reference(const std::vector<std::pair<int, int>>& left,
                                   const std::vector<std::pair<int, int>>& right, int operation,
                                   bool distinct) {
  // Union keeps every left row; intersect keeps left rows whose key occurs on the right, except
  // those whose key does not. Example: left keys {1,2,2}, right {2}: intersect gives 2,2, except
  // gives 1, union gives 1,2,2,2.
  std::vector<std::string> rows;
  std::multiset<int> right_keys;
  // Only presence is tested, so how often a key repeats on the right never changes the result.
  for (const auto& row : right) right_keys.insert(row.first);
  for (const auto& row : left) {
    const bool in_right = right_keys.count(row.first) > 0;
    if (operation == soUnion || (operation == soIntersect) == in_right)
      rows.push_back(KeyText(row.first));
  }
  if (operation == soUnion)
    for (const auto& row : right) rows.push_back(KeyText(row.first));
  // Sorting as text puts NULL ("") first; the test sorts the operator's rows the same way, so
  // operator output order is not checked here.
  std::sort(rows.begin(), rows.end());
  if (distinct) rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

TEST_F(SetAndGroupTest, SetOperationsMatchTheirDefinitions) {
  // A fixed seed keeps rounds repeatable; round 0 has an empty left table, covering empty input.
  std::mt19937 random(1213);
  for (int round = 0; round < 5; ++round) {
    const auto left = RandomRows(random, round * 6);
    const auto right = RandomRows(random, 3 + round * 3);
    const std::string l = "SL" + std::to_string(round);
    const std::string r = "SR" + std::to_string(round);
    CreateTable(l, left);
    CreateTable(r, right);
    for (int operation : {soUnion, soIntersect, soExcept}) {
      for (bool distinct : {false, true}) {
        // The second argument is the CORRESPONDING BY list and the fourth the CORRESPONDING flag,
        // both unused here.
        TOrvelAOUnion op(Select(l, {"K"}), nullptr, distinct, false, operation, Select(r, {"K"}));
        TOrvFields all;
        op.SetSelectList(all, false);
        op.Prepare(true);
        std::vector<std::string> rows = Rows(op);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, Reference(left, right, operation, distinct))
            << "round " << round << " operation " << operation << " distinct " << distinct;
      }
    }
  }
}

TEST_F(SetAndGroupTest, SpecExamplesAndPairing) {
  // A has keys 1,2 and B has 2,3; these rows are compared unsorted, so they also fix the output
  // order.
  CreateTable("A", {{1, 5}, {2, 6}});
  CreateTable("B", {{2, 7}, {3, 8}});
  const struct {
    int operation;
    bool distinct;
    std::vector<std::string> rows;
  } cases[] = {
      {soUnion, true, {"1", "2", "3"}},
      {soUnion, false, {"1", "2", "2", "3"}},
      {soIntersect, true, {"2"}},
      {soExcept, true, {"1"}},
  };
  for (const auto& c : cases) {
    TOrvelAOUnion op(Select("A", {"K"}), nullptr, c.distinct, false, c.operation,
                     Select("B", {"K"}));
    TOrvFields all;
    op.SetSelectList(all, false);
    op.Prepare(true);
    EXPECT_EQ(Rows(op), c.rows) << c.operation;
  }
  // CORRESPONDING pairs by name, CORRESPONDING BY by the listed names.
  TOrvelAOUnion by_name(Select("A", {"V", "K"}), nullptr, false, true, soUnion, Select("B", {"K"}));
  // Under CORRESPONDING only K is common to (V,K) and (K), giving one column pair.
  EXPECT_EQ(by_name.LeftColumns.size(), 1u);
  TOrvFields by_list;
  // The lower-case "v" still pairs V on both sides although they list it in different positions;
  // the result is A's values 5,6 then B's 7,8.
  by_list.AddField("", "v");
  TOrvelAOUnion listed(Select("A", {"K", "V"}), &by_list, false, false, soUnion,
                       Select("B", {"V", "K"}));
  TOrvFields all;
  listed.SetSelectList(all, false);
  listed.Prepare(true);
  EXPECT_EQ(Rows(listed), (std::vector<std::string>{"5", "6", "7", "8"}));

  TOrvFields empty_list;
  // Each malformed setup throws from the constructor; NativeErrorOf returns the expected code: an
  // empty BY list here, then unequal column counts, a BY name neither side has, and operation 7,
  // which is none of the three.
  EXPECT_EQ(NativeErrorOf([&] {
              TOrvelAOUnion op(Select("A", {"K"}), &empty_list, false, false, soUnion,
                               Select("B", {"K"}));
            }),
            37);
  EXPECT_EQ(NativeErrorOf([&] {
              TOrvelAOUnion op(Select("A", {"K", "V"}), nullptr, false, false, soUnion,
                               Select("B", {"K"}));
            }),
            35);
  TOrvFields nowhere;
  nowhere.AddField("", "NOPE");
  EXPECT_EQ(NativeErrorOf([&] {
              TOrvelAOUnion op(Select("A", {"K"}), &nowhere, false, false, soUnion,
                               Select("B", {"K"}));
            }),
            36);
  EXPECT_EQ(NativeErrorOf([&] {
              TOrvelAOUnion op(Select("A", {"K"}), nullptr, false, false, 7, Select("B", {"K"}));
            }),
            40);
}

// The reference groups NULL keys together under 0; std::map orders groups by key, so the expected
// rows come NULL group first and ascending, and the result is compared unsorted.
TEST_F(SetAndGroupTest, GroupingMatchesAReferenceAndHavingAccumulates) {
  std::mt19937 random(77);
  for (int round = 0; round < 4; ++round) {
    const auto rows = RandomRows(random, round * 9);
    const std::string name = "G" + std::to_string(round);
    CreateTable(name, rows);
    struct Group {
      int count = 0;
      // SUM stays empty when every value in the group is NULL, while COUNT(*) counts those rows:
      // values (0,0) under key 2 give "2|2|".
      std::optional<long> sum;
    };
    std::map<int, Group> reference;
    for (const auto& [key, value] : rows) {
      Group& group = reference[key];
      ++group.count;
      if (value != 0) group.sum = group.sum.value_or(0) + value;
    }
    std::vector<std::string> expected;
    // HAVING COUNT(*) > 1 drops single-row groups.
    for (const auto& [key, group] : reference)
      if (group.count > 1)
        expected.push_back(KeyText(key) + "|" + std::to_string(group.count) + "|" +
                           (group.sum ? std::to_string(*group.sum) : std::string()));

    TOrvFields group_fields;
    group_fields.AddField("", "K");
    TOrvelAOGroupBy group(std::make_unique<TOrvelAOTable>(name, "", false, "", "", dir_.path(), ""),
                          &group_fields);
    TOrvFields items;
    items.AddField("", "K");
    TOrvSelectListItem count;
    count.IsExpression = true;
    count.Expression = Value("COUNT(*)");
    count.Alias = "N";
    items.Items.push_back(std::move(count));
    TOrvSelectListItem sum;
    sum.IsExpression = true;
    sum.Expression = Value("SUM(V)");
    items.Items.push_back(std::move(sum));
    group.SetSelectList(items, false);
    // The condition is set before Prepare so it filters groups while the result is built.
    TOrvelLexer lexer("COUNT(*) > 1", nullptr);
    lexer.NextCommand();
    auto having = std::make_unique<TOrvExpression>(&lexer);
    having->ParseCondition();
    group.SetCondition(std::move(having));
    group.Prepare(true);
    EXPECT_EQ(Rows(group), expected) << "round " << round;
  }
}

TEST_F(SetAndGroupTest, WholeInputIsOneGroupAndPlainFieldsMustBeGrouped) {
  // With no group fields the whole input is one group, so an empty table still yields one row with
  // count 0.
  CreateTable("E", {});
  TOrvelAOGroupBy group(std::make_unique<TOrvelAOTable>("E", "", false, "", "", dir_.path(), ""),
                        nullptr);
  TOrvFields items;
  TOrvSelectListItem count;
  count.IsExpression = true;
  count.Expression = Value("COUNT(*)");
  items.Items.push_back(std::move(count));
  group.SetSelectList(items, false);
  group.Prepare(true);
  EXPECT_EQ(Rows(group), (std::vector<std::string>{"0"}));

  CreateTable("F", {{1, 2}});
  TOrvFields by_k;
  by_k.AddField("", "K");
  TOrvelAOGroupBy grouped(std::make_unique<TOrvelAOTable>("F", "", false, "", "", dir_.path(), ""),
                          &by_k);
  TOrvFields plain;
  plain.AddField("", "V");
  // V is neither grouped nor aggregated, so SetSelectList itself rejects it.
  EXPECT_EQ(NativeErrorOf([&] { grouped.SetSelectList(plain, false); }), 49);
  TOrvFields unknown;
  unknown.AddField("", "NOPE");
  // An unknown group field fails already at construction.
  EXPECT_EQ(NativeErrorOf([&] {
              TOrvelAOGroupBy bad(
                  std::make_unique<TOrvelAOTable>("F", "", false, "", "", dir_.path(), ""),
                  &unknown);
            }),
            46);

  // Group values that cannot be compared fail with the grouping's own code.
  {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("M");
    table.FieldDefs().Add("NOTE", ftMemo);
    table.CreateTable();
    table.Open();
    for (const char* text : {"x", "y"}) {
      table.Append();
      table.FieldByName("NOTE")->SetAsString(text);
      table.Post();
    }
    table.Close();
  }
  TOrvFields by_note;
  by_note.AddField("", "NOTE");
  TOrvelAOGroupBy notes(std::make_unique<TOrvelAOTable>("M", "", false, "", "", dir_.path(), ""),
                        &by_note);
  TOrvFields note;
  note.AddField("", "NOTE");
  notes.SetSelectList(note, false);
  // The memo column passes construction and SetSelectList; the failure comes only when Prepare
  // compares group values.
  EXPECT_EQ(NativeErrorOf([&] { notes.Prepare(true); }), 51);
}

// ORDER BY over computed columns sorts the materialised result through an index, and a TOP
// range then counts rows in that order.
TEST_F(SetAndGroupTest, ComputedColumnsSortAndTopRange) {
  // K*2 sorts the rows descending here: 5,4,3,2,1. A first of 2 starts at the second of those rows
  // and max 2 takes two, giving 4 and 3; -1 leaves a bound unset.
  CreateTable("C", {{3, 1}, {1, 2}, {4, 3}, {2, 4}, {5, 0}});
  const struct {
    int32_t first;
    int32_t max;
    std::vector<std::string> rows;
  } cases[] = {
      {-1, -1, {"5|10", "4|8", "3|6", "2|4", "1|2"}},
      {2, 2, {"4|8", "3|6"}},
      {-1, 1, {"5|10"}},
  };
  for (const auto& c : cases) {
    TOrvelAOTableExpr op(std::make_unique<TOrvelAOTable>("C", "", false, "", "", dir_.path(), ""));
    TOrvFields items;
    items.AddField("", "K");
    TOrvSelectListItem twice;
    twice.IsExpression = true;
    twice.Expression = Value("K * 2");
    twice.Alias = "D";
    items.Items.push_back(std::move(twice));
    op.SetSelectList(items, false);
    op.SetSortFields("D", "D", "");
    op.SetRange(c.first, c.max);
    op.Prepare(true);
    EXPECT_EQ(Rows(op), c.rows) << c.first << " " << c.max;
  }
}

}  // namespace
}  // namespace orv::testing
