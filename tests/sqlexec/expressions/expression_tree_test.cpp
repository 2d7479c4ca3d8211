/*
 * Tests expression trees beyond single values: aggregates accumulated over groups, result types
 * and sizes, DumpTree shapes, the rereading of lone literals, text and alias rewriting, join-field
 * extraction and condition pushing, sub-queries served through a factory, and limits on nesting
 * and list length. Parsed bundles a lexer with the expression built on it. StubRowSource supplies
 * whichever row SetRow selects. The SubQueries fixture installs a factory whose FakeSubQuery rows
 * are chosen by the sub-query's text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/expressions/orv_expr_node_sub_query.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_select_list.h"
#include "engine/sqlexec/expressions/orv_sub_query.h"
#include "tests/sqlexec/expressions/stub_row_source.h"

namespace orv {
namespace {

using testing::StubJoinSource;
using testing::StubRowSource;

// Keeps the lexer next to the expression built with a pointer to it, so both share one lifetime.
// The flag picks ParseCondition or ParseValue.
struct Parsed {
  explicit Parsed(const std::string& sql, bool condition = true) : lexer(sql, nullptr) {
    lexer.NextCommand();
    // Created in the body, not the initializer list, so the lexer has already moved to its first
    // command.
    expression = std::make_unique<TOrvExpression>(&lexer);
    if (condition)
      expression->ParseCondition();
    else
      expression->ParseValue();
  }
  TOrvelLexer lexer;
  std::unique_ptr<TOrvExpression> expression;
};

TOrvValue Int(int32_t v) {
  TOrvValue value;
  value.SetInteger(v);
  return value;
}
TOrvValue Str(const char* v) {
  TOrvValue value;
  value.SetString(v);
  return value;
}
TOrvValue Null(uint8_t type) {
  TOrvValue value;
  value.SetNull(type);
  return value;
}

// Three rows with QTY null in the second, so aggregates over QTY must skip one row.
StubRowSource Items() {
  StubRowSource source("t", {{"ID", ftInteger, 4}, {"NAME", ftString, 20}, {"QTY", ftInteger, 4}});
  source.AddRow({Int(1), Str("pear"), Int(5)});
  source.AddRow({Int(2), Str("apple"), Null(ftInteger)});
  source.AddRow({Int(3), Str("quince"), Int(7)});
  return source;
}

// Null keeps its type here, for example Integer:NULL. Boolean prints True or False, and LargeInt
// goes through to_string.
std::string Show(const TOrvValue& value) {
  if (value.IsNull()) return std::string(TypeName(value.DataType())) + ":NULL";
  if (value.DataType() == ftBoolean) return value.AsBoolean() ? "Boolean:True" : "Boolean:False";
  if (value.DataType() == ftLargeint) return "LargeInt:" + std::to_string(value.AsLargeint());
  return std::string(TypeName(value.DataType())) + ":" + value.AsString();
}

TEST(ExpressionAggregates, AccumulatePerGroup) {
  struct Case {
    const char* sql;
    const char* expected;
    uint8_t type;
    int32_t size;
  };
  // SUM(QTY) = 5 + 7 = 12 with the null ignored. AVG(QTY) = 12 / 2 = 6, as the null row is left
  // out of the divisor. COUNT(QTY) is 2 while COUNT(*) is 3, and MAX(ID) - MIN(ID) = 3 - 1 = 2.
  // SUM results are LargeInt of size 0, while MIN and MAX of NAME keep its size 20.
  const Case cases[] = {
      {"SUM(ID)", "LargeInt:6", ftLargeint, 0},
      {"SUM(QTY)", "LargeInt:12", ftLargeint, 0},
      {"AVG(ID)", "Float:2", ftFloat, 0},
      {"AVG(QTY)", "Float:6", ftFloat, 0},
      {"COUNT(*)", "Integer:3", ftInteger, 0},
      {"COUNT(QTY)", "Integer:2", ftInteger, 0},
      {"MIN(NAME)", "String:apple", ftString, 20},
      {"MAX(NAME)", "String:quince", ftString, 20},
      {"MIN(QTY)", "Integer:5", ftInteger, 0},
      {"MAX(ID) - MIN(ID)", "Integer:2", ftInteger, 0},
      {"COUNT(DISTINCT ID)", "Integer:3", ftInteger, 0},
      {"COUNT DISTINCT (ID)", "Integer:3", ftInteger, 0},
  };
  for (const Case& c : cases) {
    StubRowSource source = Items();
    Parsed parsed(c.sql, false);
    TOrvExpression& e = *parsed.expression;
    e.Bind(&source);
    EXPECT_TRUE(e.IsAggregate()) << c.sql;
    EXPECT_EQ(e.GetDataType(), c.type) << c.sql;
    EXPECT_EQ(e.GetDataSize(), c.size) << c.sql;
    // Two groups in a row: the second must not see the first one's rows.
    for (int group = 0; group < 2; ++group) {
      // Totals are reset before each group. The second group matching the first shows nothing is
      // carried over.
      e.ResetAggregates();
      for (size_t row = 0; row < source.RowCount(); ++row) {
        // SetRow positions the source, so Accumulate reads that row's fields.
        source.SetRow(row);
        e.Accumulate();
      }
      TOrvValue value;
      e.GetValue(nullptr, value);
      EXPECT_EQ(Show(value), c.expected) << c.sql << " group " << group;
    }
  }
}

TEST(ExpressionAggregates, EmptyGroupAndTypeErrors) {
  StubRowSource source = Items();
  // Without any Accumulate call, SUM, AVG and MIN return null.
  for (const char* sql : {"SUM(ID)", "AVG(ID)", "MIN(NAME)"}) {
    Parsed parsed(sql, false);
    parsed.expression->Bind(&source);
    parsed.expression->ResetAggregates();
    TOrvValue value;
    parsed.expression->GetValue(nullptr, value);
    EXPECT_TRUE(value.IsNull()) << sql;
  }
  // COUNT(*) yields 0 on an empty group, and it is evaluated here without any Bind.
  Parsed count("COUNT(*)", false);
  count.expression->ResetAggregates();
  TOrvValue value;
  count.expression->GetValue(nullptr, value);
  EXPECT_EQ(Show(value), "Integer:0");
  // SUM over a string column passes Bind and fails only when a row is accumulated, with 2109.
  Parsed sum("SUM(NAME)", false);
  sum.expression->Bind(&source);
  sum.expression->ResetAggregates();
  try {
    sum.expression->Accumulate();
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 2109);
  }
}

TEST(ExpressionTypes, TypesAndSizes) {
  struct Case {
    const char* sql;
    uint8_t type;
    int32_t size;
  };
  // Concatenation sizes add up: NAME || 'abc' is 20 + 3 = 23, and NAME || ID is 20 + 11 = 31,
  // matching the 11 that CAST(ID AS VARCHAR) gives alone. TOSTRING takes its format's length,
  // which is 10 for 'YYYY-MM-DD', and non-string results report size 0.
  const Case cases[] = {
      {"ID + 1", ftInteger, 0},        {"ID / 2", ftFloat, 0},
      {"NAME || 'abc'", ftString, 23}, {"NAME || ID", ftString, 31},
      {"UPPER(NAME)", ftString, 20},   {"SUBSTRING(NAME FROM 2)", ftString, 20},
      {"LENGTH(NAME)", ftInteger, 0},  {"CAST(ID AS VARCHAR)", ftString, 11},
      {"'hello'", ftString, 5},        {"TOSTRING(NOW, 'YYYY-MM-DD')", ftString, 10},
      {"CURRENT_DATE", ftDate, 0},     {"CURRENT_TIME", ftTime, 0},
      {"SYSDATE", ftDateTime, 0},
  };
  for (const Case& c : cases) {
    StubRowSource source = Items();
    Parsed parsed(c.sql, false);
    parsed.expression->Bind(&source);
    EXPECT_EQ(parsed.expression->GetDataType(), c.type) << c.sql;
    EXPECT_EQ(parsed.expression->GetDataSize(), c.size) << c.sql;
  }
}

TEST(ExpressionTree, DumpShowsTheParsedShape) {
  // Each level of the dump indents two more spaces. AND binds tighter than OR, and NOT applies to
  // the whole IS NULL test.
  Parsed parsed("a = 1 AND (b > 2 AND c LIKE 'x%') OR NOT d IS NULL");
  EXPECT_EQ(parsed.expression->DumpTree(),
            "(OR) TOrvExprNodeBoolean\n"
            "  (AND) TOrvExprNodeBoolean\n"
            "    (=) TOrvExprNodeComparison\n"
            "      (a)  [field]\n"
            "      (1)  Integer  <const>\n"
            "    (AND) TOrvExprNodeBoolean\n"
            "      (>) TOrvExprNodeComparison\n"
            "        (b)  [field]\n"
            "        (2)  Integer  <const>\n"
            "      (LIKE) TOrvExprNodeBoolean\n"
            "        (c)  [field]\n"
            "        (x%)  String  <const>\n"
            "  (NOT) TOrvExprNodeBoolean\n"
            "    (IS NULL) TOrvExprNodeBoolean\n"
            "      (d)  [field]\n");
  Parsed flat("a = 1 AND (b = 2 AND c = 3)");
  EXPECT_EQ(flat.expression->Root->Children.size(), 3u);
  Parsed value("UPPER(t.a) || 'x' - 1", false);
  EXPECT_EQ(value.expression->DumpTree(),
            "(||) TOrvExprNodeStringFunction  <string function>\n"
            "  (UPPER) TOrvExprNodeStringFunction  <string function>\n"
            "    (t.a)  [field]\n"
            "  (x)  String  <const>\n");
}

// A value that is one literal before a comma or ")" is read directly; it must come out as the
// rules make it where nothing follows it, and leave the same token current.
TEST(ExpressionTree, LoneLiteralsComeOutAsTheRulesMakeThem) {
  // The parsed tree, its value and the token current afterwards, from token `first` on.
  auto outcome = [](const std::string& sql, int32_t first) {
    // Parsing starts at token `first`. The token current afterwards is appended, or nothing once
    // input is exhausted.
    try {
      TOrvelLexer lexer(sql, nullptr);
      lexer.NextCommand();
      TToken token;
      lexer.SetPosition(first, token);
      TOrvExpression expression(&lexer);
      expression.ParseValue();
      TOrvValue value;
      expression.GetValue(nullptr, value);
      const std::string next = lexer.GetCurrentToken(token) ? token.Text : "";
      return expression.DumpTree() + Show(value) + " next:" + next;
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  // Each literal must give the same tree and value whether read alone, before ", 7", or inside
  // parentheses from token 1; only the following token differs. For "5", the three outcomes end in
  // next:, next:, and next:) respectively. An error must match word for word, with nothing
  // appended.
  for (const std::string literal : {"5", "1.5", ".5", "1e3", "2147483648", "99999999999", "''",
                                    "'x'", "'+'", "'||'", "'5'", "99999999999999999999"}) {
    const std::string alone = outcome(literal, 0);
    const bool failed = alone.starts_with("error");
    EXPECT_EQ(outcome(literal + ", 7", 0), alone + (failed ? "" : ",")) << literal;
    EXPECT_EQ(outcome("(" + literal + ")", 1), alone + (failed ? "" : ")")) << literal;
  }
}

TEST(ExpressionTree, TextAliasesAndFieldQueries) {
  StubRowSource source("m", {{"Model Name", ftString, 20}, {"ID", ftInteger, 4}});
  Parsed parsed("[model name] = 'O''Neil' AND id > 2");
  std::string text;
  // Field names come out in the source's own spelling, bracketed when they hold a space. Literals
  // get their quotes doubled again, and the operators are left out. Lookup ignores case, so [model
  // name] and id both match, while an unknown field gives 1052.
  parsed.expression->GetText(source, text);
  EXPECT_EQ(text, "  [Model Name] 'O''Neil'  ID 2");
  Parsed unknown("nosuch = 1");
  try {
    unknown.expression->GetText(source, text);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1052);
  }

  TOrvFields select;
  select.AddField("m", "ID");
  // The alias Num matches the expression NUM regardless of case, and ApplyAliases turns it into
  // the aliased field m.ID.
  select.Items[0].Alias = "Num";
  Parsed aliased("NUM", false);
  aliased.expression->ApplyAliases(select);
  std::string table, field;
  ASSERT_TRUE(aliased.expression->IsField());
  aliased.expression->GetFieldName(table, field);
  EXPECT_EQ(table + "." + field, "m.ID");

  Parsed computed("ID + 1", false);
  EXPECT_FALSE(computed.expression->IsField());
  EXPECT_FALSE(computed.expression->IsConstant());
  // GetFieldName works only on a field expression, so ID + 1 gives 1062.
  try {
    computed.expression->GetFieldName(table, field);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1062);
  }
  // Built from literals only, so IsConstant is true.
  Parsed constant("1 + 2 * 3", false);
  EXPECT_TRUE(constant.expression->IsConstant());
}

class JoinHelpers : public ::testing::Test {
 protected:
  StubRowSource left_{"t", {{"ID", ftInteger, 4}, {"NAME", ftString, 20}}};
  StubRowSource right_{"u", {{"ID", ftInteger, 4}, {"TID", ftInteger, 4}, {"NAME", ftString, 9}}};
};

TEST_F(JoinHelpers, ExtractJoinFieldsTakesEqualitiesAcrossTheSides) {
  Parsed parsed("u.TID = t.ID AND t.NAME = 'x' AND u.ID > 2 AND t.ID = u.ID");
  TOrvFields left_fields, right_fields;
  // Equalities with one side in each source are taken out and ordered so that left_fields holds
  // t's field: "u.TID = t.ID" yields t.ID and u.TID. t.NAME = 'x' and u.ID > 2 stay, leaving two
  // children.
  EXPECT_EQ(parsed.expression->ExtractJoinFields(left_, right_, left_fields, right_fields), 2);
  ASSERT_EQ(left_fields.Count(), 2);
  EXPECT_EQ(left_fields.Items[0].TableName + "." + left_fields.Items[0].FieldName, "t.ID");
  EXPECT_EQ(right_fields.Items[0].TableName + "." + right_fields.Items[0].FieldName, "u.TID");
  EXPECT_EQ(right_fields.Items[1].FieldName, "ID");
  EXPECT_EQ(parsed.expression->Root->Children.size(), 2u);

  // Unqualified TID exists only in u, so it resolves there. Taking out the only condition leaves
  // the expression empty.
  Parsed single("TID = t.ID");
  TOrvFields l2, r2;
  EXPECT_EQ(single.expression->ExtractJoinFields(left_, right_, l2, r2), 1);
  EXPECT_TRUE(single.expression->IsEmpty());

  // Both fields are in t, so nothing is extracted and the condition stays.
  Parsed same_side("t.ID = t.NAME");
  EXPECT_EQ(same_side.expression->ExtractJoinFields(left_, right_, l2, r2), 0);
  EXPECT_FALSE(same_side.expression->IsEmpty());

  // NAME is in both sources, so resolving it fails: 1054 when it is the first operand, 1055 when
  // it is the second.
  Parsed ambiguous("NAME = TID");
  try {
    ambiguous.expression->ExtractJoinFields(left_, right_, l2, r2);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1054);
  }
  Parsed ambiguous_second("TID = NAME");
  try {
    ambiguous_second.expression->ExtractJoinFields(left_, right_, l2, r2);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1055);
  }
}

TEST_F(JoinHelpers, MoveConditionsToSendsEachPartToItsSource) {
  // Parts naming only t go to left_, parts naming only u go to right_, and parts naming both go to
  // the join. 1 = 1 names neither and lands with t's parts, and nothing remains in the parsed
  // expression.
  StubJoinSource join(left_, right_, false);
  Parsed parsed("t.NAME = 'x' AND u.ID > 2 AND t.ID < u.ID AND TID = 4 AND 1 = 1");
  parsed.expression->MoveConditionsTo(join);
  ASSERT_NE(left_.Condition, nullptr);
  ASSERT_NE(right_.Condition, nullptr);
  ASSERT_NE(join.Condition, nullptr);
  EXPECT_EQ(left_.Condition->Root->Children.size(), 2u);   // t.NAME = 'x', 1 = 1
  EXPECT_EQ(right_.Condition->Root->Children.size(), 2u);  // u.ID > 2, TID = 4
  // The join condition's dump starts with "(<)", so it holds only t.ID < u.ID.
  EXPECT_EQ(join.Condition->DumpTree().find("(<)"), 0u);
  EXPECT_TRUE(parsed.expression->IsEmpty());

  StubRowSource left2{"t", {{"ID", ftInteger, 4}}};
  StubRowSource right2{"u", {{"ID", ftInteger, 4}}};
  // With the join constructed with true, t.ID = 1 is not pushed into left2 and stays on the join.
  StubJoinSource outer(left2, right2, true);
  Parsed outer_condition("t.ID = 1");
  outer_condition.expression->MoveConditionsTo(outer);
  EXPECT_EQ(left2.Condition, nullptr);
  ASSERT_NE(outer.Condition, nullptr);
}

// A sub-query that serves fixed rows of one column.
class FakeSubQuery : public TOrvSubQuery {
 public:
  // Serves the given rows as one string column of size 40 and counts Open calls through the
  // caller's counter.
  explicit FakeSubQuery(std::vector<TOrvValue> rows, int* opened)
      : rows_(std::move(rows)), opened_(opened) {}
  void Open() override { ++*opened_; }
  void Close() override {}
  void First() override { at_ = 0; }
  void Next() override { ++at_; }
  bool Eof() override { return at_ >= rows_.size(); }
  // at() throws std::out_of_range when read past the last row.
  void FirstColumnValue(TOrvValue& value) override { value = rows_.at(at_); }
  uint8_t FirstColumnType() override { return ftString; }
  int32_t FirstColumnSize() override { return 40; }
  // Compares string forms and skips null rows, so a null row never matches a key.
  bool LocateFirstColumn(const Variant& key) override {
    for (const TOrvValue& row : rows_)
      if (!row.IsNull() && row.AsString() == key.AsString()) return true;
    return false;
  }

 private:
  std::vector<TOrvValue> rows_;
  int* opened_;
  size_t at_ = 0;
};

class SubQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each sub-query text and chooses rows by substring: "one" gives one row, "two" gives
    // two, and anything else gives none. "one" is checked last, so it wins when both appear.
    SetSubQueryFactory([this](const TOrvSubQueryPlace& place) -> std::unique_ptr<TOrvSubQuery> {
      places_.push_back(place.SQLText);
      std::vector<TOrvValue> rows;
      if (place.SQLText.find("two") != std::string::npos) rows = {Str("a"), Str("b")};
      if (place.SQLText.find("one") != std::string::npos) rows = {Str("pear")};
      return std::make_unique<FakeSubQuery>(rows, &opened_);
    });
    // The source reports a database; the orphan case below shows that a source without one fails
    // with 55.
    source_.HasDatabase = true;
  }
  // The factory is set through a free function, so it is cleared here to keep it out of later
  // tests.
  void TearDown() override { SetSubQueryFactory(nullptr); }

  std::string Evaluate(const std::string& sql, bool condition) {
    try {
      Parsed parsed(sql, condition);
      parsed.expression->Bind(&source_);
      TOrvValue value;
      std::string out;
      // Evaluates once per row and joins the shown results with commas, so each case yields three
      // values.
      for (size_t row = 0; row < source_.RowCount(); ++row) {
        source_.SetRow(row);
        parsed.expression->GetValue(nullptr, value);
        out += (out.empty() ? "" : ",") + Show(value);
      }
      return out;
    } catch (const EOrvException& e) {
      return "error " + std::to_string(e.NativeError());
    }
  }

  StubRowSource source_ = Items();
  std::vector<std::string> places_;
  int opened_ = 0;
};

TEST_F(SubQueries, ScalarInAndExistsThroughTheStandIn) {
  struct Case {
    const char* sql;
    bool condition;
    const char* expected;
  };
  // A scalar sub-query needs exactly one row: one row gives pear on every outer row, two rows give
  // 57, and none gives 56. In the last case only row 1 has ID = 1, and the empty EXISTS makes even
  // that false.
  const Case cases[] = {
      {"(SELECT name FROM one)", false, "String:pear,String:pear,String:pear"},
      {"(SELECT name FROM two)", false, "error 57"},
      {"(SELECT name FROM nothing)", false, "error 56"},
      {"NAME IN (SELECT name FROM one)", true, "Boolean:True,Boolean:False,Boolean:False"},
      {"NAME NOT IN (SELECT name FROM one)", true, "Boolean:False,Boolean:True,Boolean:True"},
      {"EXISTS (SELECT 1 FROM two)", true, "Boolean:True,Boolean:True,Boolean:True"},
      {"NOT EXISTS (SELECT 1 FROM nothing)", true, "Boolean:True,Boolean:True,Boolean:True"},
      {"ID = 1 AND EXISTS (SELECT 1 FROM nothing)", true,
       "Boolean:False,Boolean:False,Boolean:False"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(c.sql, c.condition), c.expected) << c.sql;
}

TEST_F(SubQueries, TextRunsOnceAndReportsItsColumn) {
  Parsed parsed("x = (SELECT t.name, 'O''Neil' FROM [my one] WHERE f(1) > 2.5)");
  auto* comparison = parsed.expression->Root.get();
  auto* query = dynamic_cast<TOrvExprNodeSubQuery*>(comparison->Child(1));
  ASSERT_NE(query, nullptr);
  // The text is rebuilt from tokens, each preceded by one space, with quotes doubled again and
  // brackets kept.
  EXPECT_EQ(query->SQLText, " SELECT t.name , 'O''Neil' FROM [my one] WHERE f ( 1 ) > 2.5");

  Parsed value("(SELECT name FROM one)", false);
  value.expression->Bind(&source_);
  EXPECT_EQ(value.expression->GetDataType(), ftString);
  EXPECT_EQ(value.expression->GetDataSize(), 40);
  TOrvValue result;
  // Three evaluations open the sub-query once, so its result is kept after the first call.
  for (int i = 0; i < 3; ++i) value.expression->GetValue(nullptr, result);
  EXPECT_EQ(opened_, 1);

  StubRowSource nowhere = Items();
  Parsed orphan("(SELECT name FROM one)", false);
  // This source lacks HasDatabase, so evaluation fails with 55.
  orphan.expression->Bind(&nowhere);
  try {
    orphan.expression->GetValue(nullptr, result);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 55);
  }
}

// Deep or long input either works or ends in a clear error; nothing may exhaust the stack.
TEST(ExpressionLimits, DeepNestingEndsInAnError) {
  // Five inputs, each ten thousand levels deep: bare parentheses, parentheses right of a
  // comparison, NOT chains, nested function calls, and a flat chain of multiplications. Each must
  // raise an Exception whose text contains "nested too deeply".
  const int depth = 10000;
  const std::string cases[] = {
      std::string(depth, '(') + "1" + std::string(depth, ')'),
      "x = " + std::string(depth, '(') + "1" + std::string(depth, ')'),
      [&] {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "NOT (";
        return s + "x = 1" + std::string(depth, ')');
      }(),
      [&] {
        std::string s = "x = ";
        for (int i = 0; i < depth; ++i) s += "UPPER(";
        return s + "'a'" + std::string(depth, ')');
      }(),
      [&] {
        std::string s = "x = 1";
        for (int i = 0; i < depth; ++i) s += " * 1";
        return s;
      }(),
  };
  for (const std::string& sql : cases) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvExpression expression(&lexer);
    try {
      expression.ParseCondition();
      ADD_FAILURE() << sql.substr(0, 40);
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
    }
  }
}

TEST(ExpressionLimits, ModerateNestingParsesWithoutBlowUp) {
  // Each level is offered to several alternatives; without remembering atoms this would take
  // exponential time.
  const int depth = 60;
  StubRowSource source = Items();
  std::string sql = "ID + 0 = ";
  // Each level adds "(UPPER(" and later ")) || 'b'", so the function call and concatenation
  // alternate 60 deep.
  for (int i = 0; i < depth; ++i) sql += "(UPPER(";
  sql += "'a'";
  for (int i = 0; i < depth; ++i) sql += ")) || 'b'";
  Parsed parsed(sql);
  parsed.expression->Bind(&source);
  // No SetRow is called, and the expected 2 is the first row's ID 1 doubled through 60
  // parentheses.
  std::string value_sql = std::string(depth, '(') + "ID" + std::string(depth, ')') + " * 2";
  Parsed value(value_sql, false);
  value.expression->Bind(&source);
  TOrvValue result;
  value.expression->GetValue(nullptr, result);
  EXPECT_EQ(result.AsInteger(), 2);
}

TEST(ExpressionLimits, LongListsStayLinear) {
  StubRowSource source = Items();
  auto in_list = [](int n) {
    std::string sql = "ID IN (";
    for (int i = 0; i < n; ++i) sql += std::to_string(i + 10) + ", ";
    return sql + "3)";
  };
  auto or_list = [](int n) {
    std::string sql = "ID = 3";
    for (int i = 0; i < n; ++i) sql += " OR ID = " + std::to_string(i + 10);
    return sql;
  };
  // One list holds 100000 IN items from 10 upward, then 3; the other puts ID = 3 first, then 50000
  // OR terms. Row 2 with ID 3 matches. Row 0 with ID 1 matches nothing, and with no null in either
  // list it gives false rather than null.
  for (const std::string& sql : {in_list(100000), or_list(50000)}) {
    Parsed parsed(sql);
    parsed.expression->Bind(&source);
    TOrvValue value;
    source.SetRow(2);
    parsed.expression->GetValue(nullptr, value);
    EXPECT_TRUE(value.AsBoolean());
    source.SetRow(0);
    parsed.expression->GetValue(nullptr, value);
    EXPECT_FALSE(value.AsBoolean());
  }
}

}  // namespace
}  // namespace orv
