/*
 * Exercises the SELECT-block parser without executing anything. ParseCode parses one block and
 * runs CheckAllTokensUsed, mapping any EOrvException to its native code and message. A table of
 * statements pins accepted grammar to 0 and each malformed form to its expected code. Further
 * tests inspect the clause fields recorded for a full statement and walk the left-nested tree
 * built from a chain of joins. Others check that error messages carry the token and its position,
 * and that parsing stops before UNION.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"

namespace orv::testing {
namespace {

// Parses one SELECT block and requires every token to be used; returns the native error code
// raised, or 0.
int ParseCode(const std::string& sql, std::string* message = nullptr) {
  try {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    // The constructor does the parsing; CheckAllTokensUsed then rejects any tokens left after the
    // block.
    TOrvelSQLSelect select(&lexer);
    select.CheckAllTokensUsed();
    return 0;
  } catch (const EOrvException& e) {
    if (message != nullptr) *message = e.what();
    return e.NativeError();
  }
}

struct ParseCase {
  const char* sql;
  int code;
};

TEST(SelectParse, GrammarAndErrorCodes) {
  // Each entry pairs a statement with the code ParseCode must return, where 0 means it parsed and
  // used every token. Some forms differ only in where the bad token sits and are expected to give
  // different codes. A non-number after TOP and one after TOP's comma differ, and so do a bad
  // first FROM table and a bad table after a comma.
  const ParseCase cases[] = {
      {"SELECT * FROM t", 0},
      {"SELECT ALL a, b FROM t", 0},
      {"SELECT DISTINCT a FROM t", 0},
      {"SELECT TOP 10 a FROM t", 0},
      {"SELECT TOP 10, 5 * FROM t", 0},
      {"SELECT a + 1 AS x, b y, c [z], d 'w' FROM t", 0},
      {"SELECT t.*, u.a FROM t, u", 0},
      {"SELECT COUNT(*) n, SUM(a) FROM t GROUP BY b, t.c HAVING n > 1", 0},
      {"SELECT a INTO r FROM t", 0},
      {"SELECT a INTO MEMORY db.r FROM t", 0},
      {"SELECT a FROM MEMORY db.t AS x PASSWORD 'secret'", 0},
      {"SELECT a FROM t x, [u v] y", 0},
      {"SELECT * FROM (t)", 0},
      {"SELECT * FROM ((t JOIN u ON t.a = u.a))", 0},
      {"SELECT * FROM t CROSS JOIN u", 0},
      {"SELECT * FROM t NATURAL JOIN u", 0},
      {"SELECT * FROM t NATURAL LEFT OUTER JOIN u", 0},
      {"SELECT * FROM t INNER JOIN u ON t.a = u.b AND u.c > 3", 0},
      {"SELECT * FROM t LEFT JOIN u USING (a, b) RIGHT OUTER JOIN v ON v.a = t.a", 0},
      {"SELECT * FROM t FULL JOIN u USING ([a])", 0},
      {"SELECT * FROM t WHERE a = 1 OR b IS NULL ORDER BY a DESC, t.b ASC, c", 0},
      {"SELECT a FROM t ORDER BY [t].[a]", 0},
      {"", 1004},
      {"UPDATE t SET a = 1", 1005},
      {"SELECT", 1090},
      {"SELECT FROM t", 1090},
      {"SELECT a, FROM t", 1090},
      {"SELECT a AS 5 FROM t", 1010},
      {"SELECT TOP x a FROM t", 1091},
      {"SELECT TOP 1, x a FROM t", 1092},
      {"SELECT TOP 99999999999 a FROM t", 1091},
      {"SELECT TOP 1, 99999999999 a FROM t", 1092},
      {"SELECT a FROM MEMORY", 1015},
      {"SELECT a FROM d.", 1015},
      {"SELECT a INTO 5 FROM t", 1012},
      {"SELECT a", 1014},
      {"SELECT a WHERE a = 1", 1014},
      {"SELECT a FROM 5", 1015},
      {"SELECT a FROM t, 5", 1016},
      {"SELECT a FROM (5)", 1022},
      {"SELECT a FROM t AS 5", 1018},
      {"SELECT a FROM t PASSWORD secret", 1058},
      {"SELECT a FROM t CROSS u", 1026},
      {"SELECT a FROM t NATURAL u", 1025},
      {"SELECT a FROM t INNER u", 1027},
      {"SELECT a FROM t LEFT u", 1028},
      {"SELECT a FROM t RIGHT u", 1029},
      {"SELECT a FROM t FULL u", 1030},
      {"SELECT a FROM t LEFT OUTER u", 1031},
      {"SELECT a FROM t LEFT WHERE a = 1", 1024},
      {"SELECT a FROM t JOIN 5", 1032},
      {"SELECT a FROM t JOIN", 1032},
      {"SELECT a FROM t JOIN u USING a", 1033},
      {"SELECT a FROM t JOIN u USING (a, 5)", 1034},
      {"SELECT a FROM t JOIN u USING ()", 1035},
      {"SELECT a FROM t GROUP a", 1063},
      {"SELECT a FROM t GROUP BY a + 1", 1066},
      {"SELECT a FROM t GROUP BY a, 5", 1046},
      {"SELECT a FROM t ORDER a", 1045},
      {"SELECT a FROM t ORDER BY 5", 1049},
      {"SELECT a FROM t ORDER BY t., a", 1050},
      {"SELECT a FROM t ORDER BY a, 5", 1046},
      {"SELECT a FROM t ORDER BY a b", 1006},
      {"SELECT a FROM t) ", 2},
  };
  for (const ParseCase& c : cases) {
    std::string message;
    // The engine's message is streamed with the statement so a failing case shows both.
    EXPECT_EQ(ParseCode(c.sql, &message), c.code) << c.sql << "\n" << message;
  }
}

// Syntax errors name the offending token and where it stands.
TEST(SelectParse, ErrorsNameTokenAndPosition) {
  std::string message;
  ASSERT_EQ(ParseCode("SELECT a\n  FROM t LEFT u", &message), 1028);
  EXPECT_NE(message.find("'u'"), std::string::npos) << message;
  EXPECT_NE(message.find("line 2, column 15"), std::string::npos) << message;
  ASSERT_EQ(ParseCode("SELECT a FROM t GROUP a", &message), 1063);
  // When a required keyword is missing, the message names the keyword that was expected, BY.
  EXPECT_NE(message.find("'BY'"), std::string::npos) << message;
}

// Advances the caller's lexer to the first command and returns the parsed block after checking
// that every token was used, so a test can inspect its fields.
std::unique_ptr<TOrvelSQLSelect> Parse(TOrvelLexer& lexer) {
  lexer.NextCommand();
  auto select = std::make_unique<TOrvelSQLSelect>(&lexer);
  select->CheckAllTokensUsed();
  return select;
}

TEST(SelectParse, ClausesAreRecorded) {
  TOrvelLexer lexer(
      "SELECT DISTINCT TOP 10, 5 t.a, b + 1 AS s, c n, u.* INTO MEMORY db.r "
      "FROM MEMORY d.t x PASSWORD 'p', u WHERE a > 1 GROUP BY t.a, c HAVING s > 2 "
      "ORDER BY x.a DESC, n",
      nullptr);
  std::unique_ptr<TOrvelSQLSelect> select = Parse(lexer);
  EXPECT_TRUE(select->Distinct);
  // With two TOP numbers, the first becomes TopCount and the second TopStart. In the plan test,
  // TOP 2, 2 over V values 10 to 50 returns 20 and 30, so the start counts from 1.
  EXPECT_EQ(select->TopCount, 10);
  EXPECT_EQ(select->TopStart, 5);
  // The four items are a qualified column, an aliased expression, a bare alias after a column and
  // a table star. They set TableName and FieldName, IsExpression with Alias, Alias alone, and
  // AllFields in turn.
  ASSERT_EQ(select->SelectList.Count(), 4);
  const auto& items = select->SelectList.Items;
  EXPECT_EQ(items[0].TableName, "t");
  EXPECT_EQ(items[0].FieldName, "a");
  EXPECT_FALSE(items[0].IsExpression);
  EXPECT_TRUE(items[1].IsExpression);
  EXPECT_EQ(items[1].Alias, "s");
  EXPECT_EQ(items[2].FieldName, "c");
  EXPECT_EQ(items[2].Alias, "n");
  EXPECT_TRUE(items[3].AllFields);
  EXPECT_EQ(items[3].TableName, "u");
  EXPECT_TRUE(select->IntoInMemory);
  EXPECT_EQ(select->IntoDatabase, "db");
  EXPECT_EQ(select->IntoTable, "r");
  ASSERT_EQ(select->From.size(), 2u);
  // MEMORY before a qualified name sets InMemory and the part before the dot becomes DatabaseName.
  // The alias and the quoted password are kept on the same reference.
  const TOrvTableReference& t = *select->From[0];
  EXPECT_TRUE(t.InMemory);
  EXPECT_EQ(t.DatabaseName, "d");
  EXPECT_EQ(t.TableName, "t");
  EXPECT_EQ(t.Alias, "x");
  EXPECT_EQ(t.Password, "p");
  EXPECT_FALSE(select->Where->IsEmpty());
  ASSERT_EQ(select->GroupBy.Count(), 2);
  EXPECT_EQ(select->GroupBy.Items[0].TableName, "t");
  EXPECT_EQ(select->GroupBy.Items[1].FieldName, "c");
  EXPECT_FALSE(select->Having->IsEmpty());
  // ORDER BY keeps the qualifier as written, here the alias x rather than the table t, and a term
  // without DESC is ascending.
  ASSERT_EQ(select->OrderBy.size(), 2u);
  EXPECT_EQ(select->OrderBy[0].TableName, "x");
  EXPECT_EQ(select->OrderBy[0].FieldName, "a");
  EXPECT_TRUE(select->OrderBy[0].Descending);
  EXPECT_FALSE(select->OrderBy[1].Descending);
}

TEST(SelectParse, JoinsChainToTheLeft) {
  TOrvelLexer lexer(
      "SELECT * FROM a NATURAL FULL JOIN b LEFT JOIN c USING (k, [m]) CROSS JOIN d "
      "JOIN e ON e.k = a.k",
      nullptr);
  std::unique_ptr<TOrvelSQLSelect> select = Parse(lexer);
  EXPECT_TRUE(select->SelectAll);
  // All the joins fold into one FROM entry whose tree leans left: the last join written is the
  // root, and each LeftRef steps back one join.
  ASSERT_EQ(select->From.size(), 1u);
  const TOrvTableReference* ref = select->From[0].get();
  struct Expected {
    const char* right;
    uint8_t type;
    bool natural;
  };
  // Steps run from the outermost join inward. They give each right table with the JoinType value
  // and Natural flag recorded for its form: JOIN with ON, CROSS JOIN, LEFT JOIN with USING, and
  // NATURAL FULL JOIN.
  const Expected chain[] = {{"e", 1, false}, {"d", 0, false}, {"c", 3, false}, {"b", 5, true}};
  for (const Expected& step : chain) {
    ASSERT_TRUE(ref->IsJoin) << step.right;
    EXPECT_EQ(ref->RightRef->TableName, step.right);
    EXPECT_EQ(ref->JoinType, step.type) << step.right;
    EXPECT_EQ(ref->Natural, step.natural) << step.right;
    if (std::string(step.right) == "e") {
      EXPECT_NE(ref->OnCondition, nullptr);
    }
    if (std::string(step.right) == "c") {
      // Bracketed names in USING are stored without their brackets, so [m] becomes m.
      EXPECT_EQ(ref->UsingList, (std::vector<std::string>{"k", "m"}));
    }
    ref = ref->LeftRef.get();
  }
  // After the four steps, the innermost left side is the plain table a.
  EXPECT_FALSE(ref->IsJoin);
  EXPECT_EQ(ref->TableName, "a");
}

// The block stops at the first token it has no use for, so a query expression can go on.
TEST(SelectParse, StopsBeforeSetOperator) {
  TOrvelLexer lexer("SELECT a FROM t UNION SELECT b FROM u", nullptr);
  lexer.NextCommand();
  // CheckAllTokensUsed is not called here, so UNION may stay unread; the lexer's current token
  // shows where the block stopped.
  TOrvelSQLSelect select(&lexer);
  TToken token;
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_TRUE(TOrvelLexer::IsReservedWord(token, rwUNION));
}

}  // namespace
}  // namespace orv::testing
