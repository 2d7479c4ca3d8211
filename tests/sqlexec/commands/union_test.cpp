/*
 * Checks the set-operation query command in three ways. ParseCode turns a statement into 0 or the
 * engine's native error code. One test reads the parsed tree and the INTO target. The fixture test
 * runs statements against tables A, B and C and compares the sorted rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "tests/sqlexec/commands/query_fixture.h"

namespace orv::testing {
namespace {

using UnionTest = QueryTest;

// Builds the lexer, moves to the first command and parses it. CheckAllTokensUsed makes trailing
// text an error, so a statement scores 0 only when it is read to the end. Exceptions other than
// EOrvException reach the test unchanged.
int ParseCode(const std::string& sql) {
  try {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvelSQLUnion query(&lexer);
    query.CheckAllTokensUsed();
    return 0;
  } catch (const EOrvException& e) {
    return e.NativeError();
  }
}

TEST(UnionParse, GrammarAndErrorCodes) {
  const std::pair<const char*, int> cases[] = {
      {"SELECT a FROM t", 0},
      {"(SELECT a FROM t)", 0},
      {"SELECT a FROM t UNION ALL SELECT b FROM u MINUS SELECT c FROM v", 0},
      {"(SELECT a FROM t EXCEPT SELECT a FROM u) INTERSECT CORRESPONDING SELECT a FROM v", 0},
      {"SELECT a, b FROM t UNION CORRESPONDING BY (a, [b]) SELECT b, a FROM u", 0},
      {"(SELECT a FROM t) UNION (SELECT a FROM u) ORDER BY a", 1006},
      {"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u", 1060},
      {"SELECT a FROM t UNION UPDATE u", 1061},
      {"SELECT a FROM t UNION", 1061},
      {"SELECT a FROM t INTERSECT CORRESPONDING BY () SELECT a FROM u", 1035},
      {"SELECT a FROM t UNION SELECT", 1090},
  };
  for (const auto& [sql, code] : cases) EXPECT_EQ(ParseCode(sql), code) << sql;
}

TEST(UnionParse, IntersectBindsTighterAndIntoIsTheBlocks) {
  TOrvelLexer lexer("SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v", nullptr);
  lexer.NextCommand();
  TOrvelSQLUnion query(&lexer);
  // The root joins the first SELECT with a right subtree, so the INTERSECT of u and v is grouped
  // before the UNION applies.
  ASSERT_EQ(query.Tree->Operation, 1);
  EXPECT_EQ(query.Tree->Left->Operation, 0);
  EXPECT_EQ(query.Tree->Right->Operation, 3);

  // "d.r" splits into database d and table r, and MEMORY sets the in-memory flag.
  TOrvelLexer into("SELECT a INTO MEMORY d.r FROM t", nullptr);
  into.NextCommand();
  TOrvelSQLUnion single(&into);
  EXPECT_EQ(single.IntoTable, "r");
  EXPECT_EQ(single.IntoDatabase, "d");
  EXPECT_TRUE(single.IntoInMemory);
}

TEST_F(UnionTest, SetOperationsGiveTheirRows) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // A.K: 1 2 3 NULL 2; B.K: 2 2 3 4 NULL; C.W: 1 5 7.
  const Case cases[] = {
      {"SELECT K FROM A UNION SELECT K FROM B", {"", "1", "2", "3", "4"}},
      {"SELECT K FROM A UNION ALL SELECT W FROM C", {"1", "2", "3", "", "2", "1", "5", "7"}},
      {"SELECT K FROM A INTERSECT SELECT K FROM B WHERE K > 0", {"2", "3"}},
      {"SELECT K FROM A EXCEPT SELECT K FROM B", {"1"}},
      {"SELECT K FROM A MINUS SELECT W FROM C", {"", "2", "3"}},
      {"SELECT W FROM C UNION SELECT K FROM A INTERSECT SELECT K FROM B WHERE K > 2",
       {"1", "3", "5", "7"}},
      {"(SELECT W FROM C UNION SELECT K FROM A) INTERSECT SELECT K FROM B", {"", "2", "3"}},
  };
  // NULL counts as a matching value in set operations: A EXCEPT B drops A's NULL because B has
  // one, while A MINUS C keeps it. A WHERE belongs only to the last SELECT. B filtered by K > 2 is
  // {3, 4}, its INTERSECT with A is {3}, and the union with C gives 1, 3, 5, 7.
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Sorted(Run(c.sql)), Sorted(c.rows)) << c.sql;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace orv::testing
