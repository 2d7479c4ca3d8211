/*
 * Runs whole queries against the fixture tables A, B and C. It checks their rows, their plans,
 * their errors and their side effects. QueriesGiveTheirRows compares each result with
 * hand-computed rows, sorted unless the query orders them. Other tests inspect the operator tree
 * for a comma list and map planning failures to native codes. Others check that INTO writes a
 * readable table, read display names from the root's columns, and check when a live result is
 * granted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "engine/sqlexec/operators/orvel_ao_join.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "tests/sqlexec/commands/query_fixture.h"

namespace orv::testing {
namespace {

using SelectPlanTest = QueryTest;

struct QueryCase {
  const char* sql;
  std::vector<std::string> rows;  // in any order unless the query sorts
  bool ordered = false;
};

TEST_F(SelectPlanTest, QueriesGiveTheirRows) {
  // A holds (1,10),(2,20),(3,30),(NULL,40),(2,50) and B holds (2,1),(2,5),(3,2),(4,7),(NULL,9). On
  // A.K = B.K each K=2 row of A meets both K=2 rows of B, and K=3 meets one, giving five pairs;
  // NULL keys never match. For A, C, C.W * 2 is 2, 10 and 14, so only V = 10 is below a value,
  // giving 10|700. In the grouped case the NULL key forms its own group and sorts first, while K =
  // 1 (sum 10) fails HAVING.
  const QueryCase cases[] = {
      {"SELECT K, V FROM A WHERE V > 20", {"3|30", "|40", "2|50"}},
      {"SELECT V FROM A WHERE K = 2 ORDER BY V DESC", {"50", "20"}, true},
      {"SELECT TOP 2, 2 V FROM A ORDER BY V", {"20", "30"}, true},
      {"SELECT V + 1 AS P FROM A WHERE K = 1", {"11"}},
      {"SELECT A.V, B.W FROM A, B WHERE A.K = B.K", {"20|1", "20|5", "50|1", "50|5", "30|2"}},
      {"SELECT A.V, C.X FROM A, C WHERE A.V < C.W * 2", {"10|700"}},
      {"SELECT A.V, B.W FROM A JOIN B ON A.K = B.K AND B.W > 1", {"20|5", "50|5", "30|2"}},
      {"SELECT A.V, B.W FROM A JOIN B USING (K) WHERE A.V < 30", {"20|1", "20|5"}},
      {"SELECT A.V, B.W FROM A LEFT JOIN B ON A.K = B.K",
       {"10|", "20|1", "20|5", "30|2", "40|", "50|1", "50|5"}},
      // The rest of the ON condition decides matching: rows of A without a passing match stay.
      {"SELECT A.V, B.W FROM A LEFT JOIN B ON A.K = B.K AND B.W > 3",
       {"10|", "20|5", "30|", "40|", "50|5"}},
      {"SELECT A.V, B.W FROM A RIGHT JOIN B ON A.K = B.K AND A.V > 20",
       {"50|1", "50|5", "30|2", "|7", "|9"}},
      // WHERE comes after the outer join: it drops padded rows, its equalities match nothing.
      {"SELECT A.V, B.W FROM A LEFT JOIN B ON A.K = B.K WHERE B.W = 1", {"20|1", "50|1"}},
      {"SELECT A.V, B.W FROM A LEFT JOIN B ON A.K = B.K WHERE A.V = B.W", {}},
      {"SELECT A.V, B.W FROM A FULL JOIN B ON A.K = B.K WHERE A.V IS NULL", {"|7", "|9"}},
      {"SELECT A.V, B.W, C.X FROM A JOIN B ON A.K = B.K JOIN C ON B.W = C.W",
       {"20|1|100", "20|5|500", "50|1|100", "50|5|500"}},
      {"SELECT A.V, C.X FROM A JOIN B USING (K) JOIN C USING (W)",
       {"20|100", "20|500", "50|100", "50|500"}},
      {"SELECT X.V, Y.W FROM A X JOIN B Y USING (K) WHERE Y.W > 4", {"20|5", "50|5"}},
      {"SELECT A.V FROM A U WHERE U.K = 1", {"10"}},
      {"SELECT A.V, C.X FROM A LEFT JOIN B ON A.K = B.K LEFT JOIN C ON B.W = C.W WHERE A.V < 40",
       {"10|", "20|100", "20|500", "30|"}},
      {"SELECT K, COUNT(*) AS N, SUM(V) AS S FROM A GROUP BY K HAVING S > 20 ORDER BY K",
       {"|1|40", "2|2|70", "3|1|30"},
       true},
      {"SELECT COUNT(*) AS N FROM A WHERE V > 100", {"0"}},
      {"SELECT DISTINCT K FROM B WHERE K > 0", {"2", "3", "4"}},
  };
  // Exceptions are caught per case, so a failing statement is reported with its SQL and the
  // remaining cases still run.
  for (const QueryCase& c : cases) {
    try {
      std::vector<std::string> rows = Run(c.sql);
      if (c.ordered)
        EXPECT_EQ(rows, c.rows) << c.sql;
      else
        EXPECT_EQ(Sorted(rows), Sorted(c.rows)) << c.sql;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
}

TEST_F(SelectPlanTest, CommaListJoinsOnWhereEqualities) {
  TOrvelLexer lexer("SELECT * FROM A, B WHERE A.K = B.K", nullptr);
  lexer.NextCommand();
  TOrvelSQLSelect select(&lexer);
  select.Execute(query_, true);
  // A comma list with an equality in WHERE is planned as an inner join. The root must be a join
  // operator with no residual Condition, and the select's WHERE is left empty.
  auto* join = dynamic_cast<TOrvelAOJoin*>(select.GetRoot());
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->IsInner);
  EXPECT_EQ(join->Condition, nullptr);
  EXPECT_TRUE(select.Where->IsEmpty());
}

TEST_F(SelectPlanTest, PlanErrors) {
  const std::pair<const char*, int> cases[] = {
      {"SELECT V FROM A ORDER BY Z", 1051},
      {"SELECT * FROM A X, B X", 1093},
      {"SELECT Z.V FROM A", 14},
      {"SELECT A.V FROM A, B WHERE A.V > B.W OR B.X = 1", 1052},
      // ON terms on a kept side cannot be filtered after an outer join without losing rows.
      {"SELECT A.V FROM A LEFT JOIN B ON A.K = B.K AND A.V > 20", 1069},
      {"SELECT A.V FROM A FULL JOIN B ON A.K = B.K AND B.W > 1", 1069},
  };
  // An exception other than EOrvException escapes RunCode and fails the test instead of yielding a
  // code.
  for (const auto& [sql, code] : cases) EXPECT_EQ(RunCode(sql), code) << sql;
}

TEST_F(SelectPlanTest, IntoCopiesOnlyTheSelectedRows) {
  // In the stored order, V > 10 keeps 20, 30, 40 and 50, and TOP 2 takes the first two, so R1 must
  // hold exactly 2|20 and 3|30.
  Run("SELECT TOP 2 K, V INTO R1 FROM A WHERE V > 10");
  // Only the two A rows with K = 2 pair with W = 5, so R2 holds 20|5 and 50|5.
  Run("SELECT A.V, B.W INTO R2 FROM A JOIN B ON A.K = B.K WHERE B.W = 5");
  EXPECT_EQ(Run("SELECT * FROM R1 ORDER BY V"), (std::vector<std::string>{"2|20", "3|30"}));
  EXPECT_EQ(Sorted(Run("SELECT * FROM R2")), (std::vector<std::string>{"20|5", "50|5"}));
}

// The name a query shows for a column: its alias, else the column's own name.
TEST_F(SelectPlanTest, AliasesNameColumns) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SELECT V N, K FROM A", {"N", "K"}},
      {"SELECT V + 1 AS P FROM A", {"P"}},
      {"SELECT A.V AS X, B.W FROM A JOIN B ON A.K = B.K", {"X", "W"}},
  };
  for (const auto& [sql, names] : cases) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvelSQLUnion query(&lexer);
    query.Execute(query_, true);
    TOrvelAO& root = *query.GetRoot();
    std::vector<std::string> shown;
    for (int32_t index : root.SelectedColumns) {
      // SelectedColumns indexes into Columns; an empty DisplayName means no alias was given, so
      // the column's own name is shown.
      const TOrvFieldLink& column = root.Columns[static_cast<size_t>(index)];
      shown.push_back(column.DisplayName.empty() ? column.Name : column.DisplayName);
    }
    EXPECT_EQ(shown, names) << sql;
  }
}

// An editable result is possible only for a plain single-table query.
TEST_F(SelectPlanTest, LiveOnlyForPlainTable) {
  // RequestLive asks for an editable result, and after each Run the context's ReadOnly shows
  // whether it was granted; only the plain SELECT * leaves it false.
  query_.RequestLive = true;
  Run("SELECT * FROM A");
  EXPECT_FALSE(query_.ReadOnly);
  Run("SELECT V + 1 FROM A");
  EXPECT_TRUE(query_.ReadOnly);
  Run("SELECT A.V FROM A, B WHERE A.K = B.K");
  EXPECT_TRUE(query_.ReadOnly);
}

}  // namespace
}  // namespace orv::testing
