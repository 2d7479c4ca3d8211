/*
 * Evaluates single expressions against a one-row stub source and checks two things: the result,
 * shown as "Type:text", and that parsing used every token. EvaluateCase drives each case through
 * lexing, ParseCondition or ParseValue, Bind and GetValue, and turns engine errors into "error N"
 * text. The kCases table pairs each input with an expected result or a native code. Further tests
 * check four things: the decimal separator stays put while float literals are read, empty input
 * fails, a missing operand is reported at the right position, and a condition stops before
 * trailing clauses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "platform/value_text.h"
#include "tests/sqlexec/expressions/stub_row_source.h"

namespace orv {
namespace {

using testing::StubRowSource;

// "Type:text" of a value, or "NULL".
std::string Show(const TOrvValue& value) {
  // Null prints without its type, so nulls of any type look alike here.
  if (value.IsNull()) return "NULL";
  std::string text;
  switch (value.DataType()) {
    case ftBoolean:
      text = value.AsBoolean() ? "true" : "false";
      break;
    case ftLargeint:
      text = IntToStr(value.AsLargeint());
      break;
    case ftSmallint:
      text = IntToStr(value.AsSmallint());
      break;
    // Currency goes through AsFloat, so it prints the way a float would.
    case ftCurrency:
      text = FloatToStr(value.AsFloat());
      break;
    case ftWideString:
      // An empty wide string prints as the word wide rather than nothing after the colon.
      text = value.AsString().empty() ? "wide" : value.AsString();
      break;
    default:
      text = value.AsString();
  }
  return std::string(TypeName(value.DataType())) + ":" + text;
}

// The catalogue-like row every case is evaluated against.
StubRowSource MakeSource() {
  // One row whose QTY and NOTE are null drives the three-valued cases. "Model Year" contains a
  // space, so expressions must bracket it.
  StubRowSource source("m", {{"ID", ftInteger, 4},
                             {"NAME", ftString, 20},
                             {"PRICE", ftFloat, 8},
                             {"QTY", ftInteger, 4},
                             {"NOTE", ftString, 30},
                             {"Model Year", ftSmallint, 2}});
  TOrvValue id, name, price, qty, note, year;
  id.SetInteger(7);
  name.SetString("Volga GAZ-21");
  price.SetFloat(12.5);
  qty.SetNull(ftInteger);
  note.SetNull(ftString);
  year.SetSmallint(1962);
  source.AddRow({id, name, price, qty, note, year});
  return source;
}

enum Kind { kCondition, kValue };

struct Case {
  Kind kind;
  const char* sql;
  const char* expected;  // Show() of the result, or "" when error is set
  int error = 0;         // engine native code expected from parsing, binding or evaluation
};

// Parses, binds and evaluates; "error N" for an engine error.
std::string EvaluateCase(Kind kind, const std::string& sql, StubRowSource& source, bool* consumed) {
  // Any engine error sets consumed to true, so error cases are not also reported as leaving tokens
  // unparsed.
  try {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvExpression expression(&lexer);
    if (kind == kCondition)
      expression.ParseCondition();
    else
      expression.ParseValue();
    // The token check comes before Bind, so consumed reflects only what the parser read. A false
    // return from GetCurrentToken is taken as no token left.
    TToken rest;
    *consumed = !lexer.GetCurrentToken(rest);
    expression.Bind(&source);
    TOrvValue value;
    expression.GetValue(nullptr, value);
    return Show(value);
  } catch (const EOrvException& e) {
    *consumed = true;
    return "error " + std::to_string(e.NativeError());
  }
}

// With ID 7 and QTY null, QTY = 1 AND ID = 8 is false because one false operand decides AND, while
// QTY = 1 AND ID = 7 stays NULL. QTY = 1 OR ID = 8 is NULL for the same reason. ID BETWEEN 8 AND
// NULL is false since 7 < 8 already fails, but BETWEEN 1 AND NULL is NULL. ID IN (1, NULL) is
// NULL, yet IN (7, NULL) is true. ID / 2 gives Float 3.5, and concatenating the null NOTE leaves
// NAME as it is.
const Case kCases[] = {
    // Comparisons and three-valued logic.
    {kCondition, "ID = 7", "Boolean:true"},
    {kCondition, "ID <> 7", "Boolean:false"},
    {kCondition, "ID >= 7 AND ID <= 7", "Boolean:true"},
    {kCondition, "ID = NULL", "NULL"},
    {kCondition, "QTY = 1", "NULL"},
    {kCondition, "NOT (QTY = 1)", "NULL"},
    {kCondition, "QTY = 1 AND ID = 8", "Boolean:false"},
    {kCondition, "ID = 8 AND QTY = 1", "Boolean:false"},
    {kCondition, "NOT (QTY = 1 AND ID = 8)", "Boolean:true"},
    {kCondition, "QTY = 1 AND ID = 7", "NULL"},
    {kCondition, "QTY = 1 OR ID = 7", "Boolean:true"},
    {kCondition, "QTY = 1 OR ID = 8", "NULL"},
    {kCondition, "ID = 8 OR ID = 9 OR ID = 7", "Boolean:true"},
    {kCondition, "TRUE", "Boolean:true"},
    {kCondition, "(ID = 7) IS TRUE", "Boolean:true"},
    {kCondition, "(QTY = 1) IS TRUE", "Boolean:false"},
    {kCondition, "(QTY = 1) IS NOT TRUE", "Boolean:true"},
    {kCondition, "(QTY = 1) IS FALSE", "Boolean:false"},
    {kCondition, "(QTY = 1) IS NOT FALSE", "Boolean:true"},
    {kCondition, "(ID = 8) IS NOT FALSE", "Boolean:false"},
    {kCondition, "(QTY = 1) IS UNKNOWN", "Boolean:true"},
    {kCondition, "(ID = 7) IS NOT UNKNOWN", "Boolean:true"},
    {kCondition, "ID = 7 IS SELECT", "", 1044},
    {kCondition, "ID = 7 IS MAYBE", "", 1042},
    {kCondition, "ID = 7 IS 5", "", 1042},
    {kCondition, "ID = 7 IS NOT 5", "", 1043},
    // Null tests, IN, BETWEEN, LIKE.
    {kCondition, "QTY IS NULL", "Boolean:true"},
    {kCondition, "NAME IS NOT NULL", "Boolean:true"},
    {kCondition, "ID IN (1, NULL)", "NULL"},
    {kCondition, "ID IN (7, NULL)", "Boolean:true"},
    {kCondition, "ID NOT IN (1, 2)", "Boolean:true"},
    {kCondition, "ID NOT IN (1, NULL)", "NULL"},
    {kCondition, "ID IN (1 2 7)", "Boolean:true"},
    {kCondition, "QTY IN (1, 2)", "NULL"},
    {kCondition, "ID BETWEEN 1 AND 10", "Boolean:true"},
    {kCondition, "ID BETWEEN 8 AND NULL", "Boolean:false"},
    {kCondition, "ID BETWEEN 1 AND NULL", "NULL"},
    {kCondition, "ID NOT BETWEEN 1 AND 5", "Boolean:true"},
    {kCondition, "'abc' LIKE 'a_c'", "Boolean:true"},
    {kCondition, "'ABC' LIKE 'a%'", "Boolean:false"},
    {kCondition, "NULL LIKE '%'", "Boolean:true"},
    {kCondition, "'ab' LIKE 'ab%'", "Boolean:true"},
    {kCondition, "'ab' LIKE 'ab%%'", "Boolean:false"},
    {kCondition, "NAME NOT LIKE 'Volga%'", "Boolean:false"},
    {kCondition, "ID LIKE 7", "", 2114},
    // Arithmetic and precedence.
    {kValue, "1 + 2 * 3", "Integer:7"},
    {kValue, "10 - 2 - 3", "Integer:5"},
    {kValue, "ID / 2", "Float:3.5"},
    {kValue, "-ID + 1", "Integer:-6"},
    {kValue, "2 * (ID + 1)", "Integer:16"},
    {kValue, "PRICE * 2", "Float:25"},
    {kValue, "QTY + 1", "NULL"},
    {kValue, "1.5 + 1", "Float:2.5"},
    {kValue, "2147483647 + 1", "Integer:-2147483648"},
    {kValue, "PRICE - 0.5", "Float:12"},
    {kValue, "1 - PRICE", "Float:-11.5"},
    {kValue, "-(2 - 5)", "Integer:3"},
    {kValue, "3000000000", "LargeInt:3000000000"},
    {kValue, "ID *", "", 1090},
    {kValue, "ID / FROM", "", 1090},
    {kValue, "1 + 2 / ", "", 1090},
    {kCondition, "ID * = 3", "", 1090},
    {kCondition, "ID + 1 = 8", "Boolean:true"},
    {kCondition, "8 = (ID + 1)", "Boolean:true"},
    {kCondition, "(ID + 1) = 8", "", 1041},
    {kCondition, "ID = ", "", 1041},
    {kCondition, "ID = 1 AND", "", 1041},
    // Strings.
    {kValue, "'a' || 'b' || 'c'", "String:abc"},
    {kValue, "'a' + 'b'", "String:ab"},
    {kValue, "NAME || NOTE", "String:Volga GAZ-21"},
    {kValue, "UPPER('abc')", "String:ABC"},
    {kValue, "LOWER(NAME)", "String:volga gaz-21"},
    {kValue, "TRIM('  x  ')", "String:x"},
    {kValue, "LTRIM('  x  ')", "String:x  "},
    {kValue, "RTRIM('  x  ')", "String:  x"},
    {kValue, "TRIM('   ')", "NULL"},
    {kValue, "UPPER(ID)", "String:7"},
    {kValue, "SUBSTRING('abcdef' FROM 2 FOR 3)", "String:bcd"},
    {kValue, "SUBSTRING('abc', 2)", "String:bc"},
    {kValue, "SUBSTRING('abc', 0, 2)", "String:ab"},
    {kValue, "SUBSTRING('abc', 2, 100)", "String:bc"},
    {kValue, "SUBSTRING('abc', 5)", "NULL"},
    {kValue, "POS('c', 'abc')", "Integer:3"},
    {kValue, "POSITION('z' IN 'abc')", "Integer:0"},
    {kValue, "LENGTH('')", "Integer:0"},
    {kValue, "LENGTH(NAME)", "Integer:12"},
    {kValue, "LENGTH(NOTE)", "Integer:0"},
    {kValue, "LENGTH(ID)", "", 2121},
    {kValue, "POS(ID, 'abc')", "", 2122},
    {kValue, "POS('a', ID)", "", 2124},
    {kValue, "SUBSTRING(ID, 1)", "", 2125},
    {kValue, "SUBSTRING('abc', 1.5)", "", 2107},
    {kValue, "UPPER 'a'", "", 2094},
    {kValue, "UPPER('a' 'b')", "", 2095},
    {kValue, "UPPER()", "", 2096},
    {kValue, "SUBSTRING 'a'", "", 2126},
    {kValue, "SUBSTRING()", "", 2127},
    {kValue, "SUBSTRING('a' 1)", "", 2128},
    {kValue, "SUBSTRING('a', )", "", 2129},
    {kValue, "SUBSTRING('a', 1 2)", "", 2130},
    {kValue, "SUBSTRING('a', 1, 2 3)", "", 2131},
    {kValue, "POS 'a'", "", 2132},
    {kValue, "POS('a', 'b' 'c')", "", 2133},
    {kValue, "POS()", "", 2134},
    {kValue, "POS('a' 'b')", "", 2135},
    {kValue, "POS('a', )", "", 2136},
    {kValue, "LENGTH 'a'", "", 2137},
    {kValue, "LENGTH()", "", 2138},
    {kValue, "LENGTH('a' 'b')", "", 2139},
    // Casts and literals.
    {kValue, "CAST('12' AS INTEGER)", "Integer:12"},
    {kValue, "CAST(ID, VARCHAR)", "String:7"},
    {kValue, "CAST(NULL AS INTEGER)", "NULL"},
    {kValue, "CAST(ID AS AUTOINC)", "", 2115},
    {kValue, "CAST(ID AS NOSUCHTYPE)", "", 2115},
    {kValue, "CAST(ID AS INTEGER 1)", "", 2116},
    {kValue, "(ID + 1 2)", "", 2111},
    {kValue, "NULL", "NULL"},
    {kValue, "[Model Year] + 1", "Integer:1963"},
    {kValue, "m.ID", "Integer:7"},
    {kValue, "x.ID", "", 2108},
    {kValue, "NOSUCH", "", 2108},
    // Dates.
    {kValue, "TOSTRING(TODATE('05.03.2024', 'DD.MM.YYYY'), 'YYYY-MM-DD')", "String:2024-03-05"},
    {kValue, "TOSTRING(NULL, 'YYYY')", "NULL"},
    {kValue, "TODATE 'x'", "", 2142},
    {kValue, "TODATE()", "", 2141},
    {kValue, "TODATE('x' 'y')", "", 2143},
    {kValue, "TODATE('x', 1)", "", 2144},
    {kValue, "TODATE('x', 'YYYY' 1)", "", 2145},
    {kValue, "TOSTRING 'x'", "", 2147},
    {kValue, "TOSTRING()", "", 2148},
    {kValue, "TOSTRING(ID 'x')", "", 2149},
    {kValue, "TOSTRING(ID, 'YYYY' 1)", "", 2131},
    // Aggregate syntax.
    {kValue, "COUNT(* 1)", "", 2103},
    {kValue, "SUM ID", "", 2104},
    {kValue, "SUM()", "", 2105},
    {kValue, "SUM(ID 1)", "", 2106},
    {kValue, "LASTAUTOINC 'x'", "", 2155},
    {kValue, "LASTAUTOINC(t 1)", "", 2154},
    {kValue, "LASTAUTOINC(MEMORY ,)", "", 2152},
    {kValue, "LASTAUTOINC(t PASSWORD ,)", "", 2153},
};

TEST(ExpressionEval, CasesAgainstOneRow) {
  for (const Case& c : kCases) {
    StubRowSource source = MakeSource();
    bool consumed = false;
    const std::string got = EvaluateCase(c.kind, c.sql, source, &consumed);
    // A nonzero error takes precedence over expected, which is empty for those cases.
    const std::string want = c.error != 0 ? "error " + std::to_string(c.error) : c.expected;
    EXPECT_EQ(got, want) << c.sql;
    EXPECT_TRUE(consumed) << c.sql << " left tokens unparsed";
  }
}

// Float literals are read with "." while the user's format keeps ","; another thread never sees
// the separator change under it.
TEST(ExpressionEval, FloatLiteralsLeaveTheNumberFormatAlone) {
  // The separator is set to ',' while literals use '.'. Getting Float:5 from 2.5 * 2 shows the
  // parser does not read by the user's format. The saved value is restored at the end.
  const char saved = DecimalSeparator();
  SetDecimalSeparator(',');
  std::atomic<bool> done{false};
  std::atomic<int> changed{0};
  // The watcher polls the separator while the main thread parses and counts every read that is not
  // ','. A temporary swap during parsing would leave a nonzero count.
  std::thread watcher([&] {
    while (!done)
      if (DecimalSeparator() != ',') ++changed;
  });
  StubRowSource source = MakeSource();
  // Two thousand evaluations give the watcher many windows in which to see a change, and each must
  // still yield Float:5.
  for (int i = 0; i < 2000; ++i) {
    bool consumed = false;
    ASSERT_EQ(EvaluateCase(kValue, "2.5 * 2", source, &consumed), "Float:5");
  }
  done = true;
  watcher.join();
  EXPECT_EQ(changed, 0);
  // Besides no change being seen, the separator must still be ',' before the saved one is put
  // back.
  EXPECT_EQ(DecimalSeparator(), ',');
  SetDecimalSeparator(saved);
}

TEST(ExpressionEval, ParseNeedsAToken) {
  // With empty text there is no token at all. ParseCondition fails with 1039, a bare Parse throws
  // the base Exception, and GetValue on the never-parsed expression fails with 1070.
  TOrvelLexer lexer("", nullptr);
  lexer.NextCommand();
  TOrvExpression expression(&lexer);
  try {
    expression.ParseCondition();
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1039);
  }
  EXPECT_THROW(expression.Parse(), Exception);
  TOrvValue value;
  try {
    expression.GetValue(nullptr, value);
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1070);
  }
}

// The half-parsed multiplication is reported where the operand is missing.
TEST(ExpressionEval, MissingOperandNamesTheOperator) {
  TOrvelLexer lexer("SELECT a FROM t WHERE x = a *\n FROM", nullptr);
  lexer.NextCommand();
  TToken token;
  // Token 5 is x, the first token after WHERE, so parsing starts inside the condition.
  lexer.SetPosition(5, token);
  TOrvExpression expression(&lexer);
  try {
    expression.ParseCondition();
    FAIL();
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 1090);
    EXPECT_NE(std::string(e.what()).find("'FROM' found at line 1, column 29"), std::string::npos)
        << e.what();
  }
}

TEST(ExpressionEval, ConditionLeavesFollowingTokens) {
  // ParseCondition stops at ORDER and leaves it current, so a caller can go on with the next
  // clause.
  TOrvelLexer lexer("ID = 7 ORDER BY ID", nullptr);
  lexer.NextCommand();
  TOrvExpression expression(&lexer);
  expression.ParseCondition();
  TToken rest;
  ASSERT_TRUE(lexer.GetCurrentToken(rest));
  EXPECT_TRUE(TOrvelLexer::IsReservedWord(rest, rwORDER));
}

}  // namespace
}  // namespace orv
