/*
 * Cross-checks the engine against SQLite. Each test loads the same seeded random integer rows into
 * engine tables and into an in-memory SQLite database, generates queries from fixed templates,
 * runs them on both and compares the rows. Joins with random WHERE trees, comma lists with ORDER
 * BY, GROUP BY with aggregates, and set operations each have their own test. Both sides render a
 * row as fields joined by '|' with NULL empty, so results compare as strings, sorted unless the
 * query orders them. Fixed seeds make every run generate the same queries.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "tests/sqlexec/commands/query_fixture.h"

namespace orv::testing {
namespace {

// The same random rows in our tables and in an SQLite database; queries from both must give
// the same rows.
class SqliteAgreementTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // The ":memory:" name gives each test its own database, which TearDown closes before the
    // fixture's own teardown.
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    QueryTest::TearDown();
  }

  void Load(const std::string& name, const std::vector<std::string>& fields, std::mt19937& random,
            int count) {
    // Values run from 0 to 6, and 0 is written as NULL in both stores, since TableSpec uses the
    // same zero convention for the engine table.
    std::uniform_int_distribution<int> value(0, 6);
    TableSpec spec{name, fields, {}};
    std::string ddl = "CREATE TABLE " + name + " (";
    // This builds, for example, "CREATE TABLE R (K INTEGER, V INTEGER)".
    for (size_t f = 0; f < fields.size(); ++f) ddl += (f ? ", " : "") + fields[f] + " INTEGER";
    Exec(ddl + ")");
    for (int i = 0; i < count; ++i) {
      std::vector<int> row;
      std::string values;
      for (size_t f = 0; f < fields.size(); ++f) {
        row.push_back(value(random));
        values +=
            (f ? ", " : "") + (row.back() == 0 ? std::string("NULL") : std::to_string(row.back()));
      }
      spec.rows.push_back(row);
      Exec("INSERT INTO " + name + " VALUES (" + values + ")");
    }
    // The engine table is created from the same spec after all rows are drawn, so both stores hold
    // identical rows in the same order.
    Create(spec);
  }

  void Exec(const std::string& sql) {
    // Inside this void helper, ASSERT only returns from Exec; the failure is recorded, but the
    // calling test goes on.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  std::vector<std::string> Sqlite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) line += '|';
        const unsigned char* text = sqlite3_column_text(statement, c);
        // sqlite3_column_text gives a null pointer for SQL NULL, which is left as an empty field,
        // matching how Run shows NULL.
        if (text != nullptr) line += reinterpret_cast<const char*>(text);
      }
      rows.push_back(line);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* db_ = nullptr;
};

std::string Pick(std::mt19937& random, const std::vector<std::string>& choices) {
  // Draws a uniform index over the whole list.
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
}

// A WHERE tree over R.V, S.W and constants, with NULL tests, AND, OR and NOT.
std::string Condition(std::mt19937& random, int depth) {
  const std::string c = std::to_string(std::uniform_int_distribution<int>(1, 6)(random));
  // A leaf is chosen at depth 0, and otherwise with one chance in three, so depth 2 yields at most
  // two levels of AND, OR or NOT above the comparisons.
  if (depth == 0 || random() % 3 == 0) {
    return Pick(random, {"R.V > " + c, "S.W <= " + c, "R.V = S.W", "S.W IS NULL", "R.V IS NOT NULL",
                         "R.V + S.W > " + c, "R.K <> " + c});
  }
  const std::string a = Condition(random, depth - 1);
  const std::string b = Condition(random, depth - 1);
  // Both subtrees are built before the combinator is picked, so a NOT still draws b and the random
  // sequence advances the same way whichever form wins.
  return Pick(random, {"(" + a + " AND " + b + ")", "(" + a + " OR " + b + ")", "NOT (" + a + ")"});
}

TEST_F(SqliteAgreementTest, JoinsAndWhereTrees) {
  std::mt19937 random(1213);
  Load("R", {"K", "V"}, random, 14);
  Load("S", {"K", "W"}, random, 12);
  const std::vector<std::string> joins = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  for (int i = 0; i < 120; ++i) {
    const std::string join = Pick(random, joins);
    std::string on = "R.K = S.K";
    // Extra ON terms only on the side an outer join does not keep.
    if (random() % 3 == 0) {
      if (join == "JOIN" || join == "LEFT JOIN") on += " AND S.W > 2";
      if (join == "RIGHT JOIN") on += " AND R.V < 5";
    }
    std::string sql = "SELECT R.K, R.V, S.W FROM R " + join + " S ON " + on;
    // Three queries in four get a WHERE tree up to two levels deep.
    if (random() % 4 != 0) sql += " WHERE " + Condition(random, 2);
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(Sqlite(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqliteAgreementTest, CommaListsAndOrderBy) {
  std::mt19937 random(77);
  Load("R", {"K", "V"}, random, 15);
  Load("S", {"K", "W"}, random, 10);
  for (int i = 0; i < 60; ++i) {
    const std::string c = std::to_string(std::uniform_int_distribution<int>(1, 6)(random));
    const std::string sql =
        Pick(random, {
                         "SELECT R.V, S.W FROM R, S WHERE R.K = S.K AND S.W > " + c,
                         "SELECT R.V, S.W FROM R, S WHERE R.V < S.W AND R.K > " + c,
                         "SELECT V, K FROM R WHERE V > " + c + " ORDER BY V, K",
                         "SELECT V, K FROM R WHERE K < " + c + " ORDER BY V DESC, K",
                     });
    SCOPED_TRACE(sql);
    try {
      // Ordered queries are compared in sequence; their sort keys V and K make up the whole row,
      // so tied rows are identical strings and the expected order is fully defined.
      if (sql.find("ORDER") != std::string::npos)
        EXPECT_EQ(Run(sql), Sqlite(sql));
      else
        EXPECT_EQ(Sorted(Run(sql)), Sorted(Sqlite(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqliteAgreementTest, GroupByWithAggregates) {
  std::mt19937 random(4242);
  Load("R", {"K", "V"}, random, 40);
  Load("S", {"K", "W"}, random, 25);
  for (int i = 0; i < 60; ++i) {
    const std::string c = std::to_string(std::uniform_int_distribution<int>(1, 6)(random));
    const std::string aggregates =
        Pick(random, {"COUNT(*), COUNT(V)", "SUM(V), MIN(V), MAX(V)", "COUNT(V), MAX(V)"});
    std::string sql = "SELECT K, " + aggregates + " FROM R";
    if (random() % 2 == 0) sql += " WHERE V <> " + c;
    sql += " GROUP BY K";
    if (random() % 3 == 0) sql += " HAVING COUNT(*) > 1";
    // One time in four the built query is replaced by a fixed join aggregate, so COUNT and SUM
    // over joined rows with NULL W are compared too. The draws for WHERE and HAVING have already
    // been used by then.
    if (random() % 4 == 0)
      sql = "SELECT R.K, COUNT(S.W), SUM(S.W) FROM R JOIN S ON R.K = S.K GROUP BY R.K";
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(Sqlite(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqliteAgreementTest, SetOperations) {
  std::mt19937 random(9001);
  Load("R", {"K", "V"}, random, 30);
  Load("S", {"K", "W"}, random, 30);
  for (int i = 0; i < 60; ++i) {
    const std::string c = std::to_string(std::uniform_int_distribution<int>(1, 6)(random));
    // UNION, INTERSECT and EXCEPT remove duplicate rows while UNION ALL keeps them, so the sorted
    // comparison also checks how many copies each side returns.
    const std::string op = Pick(random, {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"});
    std::string left = "SELECT K, V FROM R";
    if (random() % 2 == 0) left += " WHERE V > " + c;
    std::string right = "SELECT K, W FROM S";
    if (random() % 2 == 0) right += " WHERE K < " + c;
    const std::string sql = left + " " + op + " " + right;
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(Sqlite(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
}  // namespace orv::testing
