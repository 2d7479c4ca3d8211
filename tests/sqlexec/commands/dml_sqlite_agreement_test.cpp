/*
 * Runs 400 pseudo-random INSERT, UPDATE and DELETE statements against the engine's table R and
 * against a matching SQLite table in memory. After each statement the test requires that both
 * accepted or both refused it, that the counts of changed rows agree for everything but INSERT,
 * and that the two tables hold the same rows in either order. SetUp creates both tables. Sqlite
 * and SqliteRows run a statement on the SQLite side and read its rows in the same "|"-joined form
 * that Contents uses. The free functions build the statements from a fixed-seed std::mt19937, so
 * every run replays the same sequence.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "tests/sqlexec/commands/dml_fixture.h"

namespace orv::testing {
namespace {

// The same random data changes go to our table and to an SQLite table; after every statement
// both must hold the same rows, and both must have refused or accepted it.
class DmlSqliteAgreementTest : public DmlTest {
 protected:
  // ID is an AutoInc field on the engine side and an INTEGER PRIMARY KEY AUTOINCREMENT on the
  // SQLite side, so that numbering and explicit-ID conflicts behave alike.
  void SetUp() override {
    DmlTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    CreateTable("R", {{"A", ftInteger}, {"S", ftString}, {"B", ftBlob}, {"ID", ftAutoInc}});
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE R (A INTEGER, S TEXT, B BLOB, "
                           "ID INTEGER PRIMARY KEY AUTOINCREMENT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    DmlTest::TearDown();
  }

  // Runs sql with :P bound to blob (NULL when empty); false when SQLite refuses it.
  bool Sqlite(const std::string& sql, const std::string& blob, int& changes) {
    // A prepare failure is recorded with SQLite's message, but the function goes on. That keeps
    // the statement pointer's state for the steps that follow.
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    // The index is 0 when the statement has no :P, and then nothing is bound. An empty blob binds
    // NULL, to match the NULL BLOB that the engine side receives.
    const int index = sqlite3_bind_parameter_index(statement, ":P");
    if (index > 0) {
      if (blob.empty())
        sqlite3_bind_null(statement, index);
      else
        sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_TRANSIENT);
    }
    // Anything other than SQLITE_DONE, such as a constraint failure, counts as a refusal. The
    // statement is finalized before the change count is read.
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    changes = sqlite3_changes(db_);
    return result == SQLITE_DONE;
  }

  std::vector<std::string> SqliteRows() {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT A, S, B, ID FROM R", -1, &statement, nullptr);
    std::vector<std::string> rows;
    // sqlite3_column_blob returns integers as their text, and NULL as a null pointer that leaves
    // the column empty. That is the same shape Contents produces.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < 4; ++c) {
        if (c > 0) line += '|';
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
        if (data != nullptr)
          line.append(data, static_cast<size_t>(sqlite3_column_bytes(statement, c)));
      }
      rows.push_back(line);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* db_ = nullptr;
};

// choices must be non-empty. The index is drawn uniformly from 0 to size - 1.
std::string Pick(std::mt19937& random, const std::vector<std::string>& choices) {
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
}

std::string Number(std::mt19937& random, int low, int high) {
  return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
}

std::string Value(std::mt19937& random) {
  // One value in five is NULL, and the rest are integers from -3 to 9.
  return random() % 5 == 0 ? "NULL" : Number(random, -3, 9);
}

std::string Text(std::mt19937& random) {
  return Pick(random, {"NULL", "'x'", "'y'", "'zz'"});
}

// Conditions the changed rows go on meeting (A > c with A growing) or stop meeting.
std::string Condition(std::mt19937& random) {
  // A single c is shared by the comparisons picked, so A > c and ID > c test the same bound.
  const std::string c = Number(random, -2, 8);
  const std::string simple = Pick(random, {"A > " + c, "A <= " + c, "A IS NULL", "S = 'x'",
                                           "S IS NOT NULL", "ID > " + c, "A + ID < " + c});
  // Two calls in three return the simple condition. The rest join it by OR or AND with A = n, for
  // n from 0 to 5.
  if (random() % 3 != 0) return simple;
  return "(" + simple + Pick(random, {" OR ", " AND "}) + "A = " + Number(random, 0, 5) + ")";
}

std::string Statement(std::mt19937& random) {
  // There are ten statement kinds. Kinds 2 and 7 write explicit IDs from 1 to 60, so some collide
  // with existing rows and both engines must refuse them.
  switch (random() % 10) {
    case 0:
      return "INSERT INTO R (A, S) VALUES (" + Value(random) + ", " + Text(random) + ")";
    case 1:
      return "INSERT INTO R (S, A, B) VALUES (" + Text(random) + ", " + Value(random) + ", :P)";
    case 2:
      return "INSERT INTO R (ID, A) VALUES (" + Number(random, 1, 60) + ", " + Value(random) + ")";
    case 3:
      return "INSERT INTO R (A, S) SELECT A + 1, S FROM R WHERE " + Condition(random);
    case 4:
      return "UPDATE R SET A = A + 1 WHERE " + Condition(random);
    case 5:
      return "UPDATE R SET A = " + Value(random) + ", S = " + Text(random) + " WHERE " +
             Condition(random);
    case 6:
      return "UPDATE R SET B = :P, A = ID WHERE " + Condition(random);
    case 7:
      return "UPDATE R SET ID = " + Number(random, 1, 60) + " WHERE ID = " + Number(random, 1, 30);
    case 8:
      return "DELETE FROM R WHERE " + Condition(random);
    default:
      // On this last branch one draw in eight empties the table and the others insert a lone A.
      return random() % 8 == 0 ? "DELETE FROM R"
                               : "INSERT INTO R (A) VALUES (" + Value(random) + ")";
  }
}

TEST_F(DmlSqliteAgreementTest, RandomChangesLeaveBothTablesAlike) {
  // The fixed seed makes a failing step reproduce at the same step number.
  std::mt19937 random(4242);
  for (int step = 0; step < 400; ++step) {
    const std::string sql = Statement(random);
    std::string blob;
    // Three draws in four give a blob of 1 to 300 random bytes, and the fourth leaves it empty so
    // that both sides get NULL.
    if (random() % 4 != 0) {
      blob.resize(std::uniform_int_distribution<size_t>(1, 300)(random));
      for (char& c : blob) c = static_cast<char>(random() % 256);
    }
    SCOPED_TRACE(std::to_string(step) + ": " + sql);
    TOrvValueParams params;
    TOrvValue value;
    if (blob.empty())
      value.SetNull(ftBlob);
    else
      value.SetData(ftBlob, blob.data(), static_cast<int32_t>(blob.size()));
    params.Set("P", value);
    int changes = 0;
    const bool sqlite_ok = Sqlite(sql, blob, changes);
    // RowsAffected is reset so that a statement that sets no count cannot pass on the value left
    // by the one before.
    query_.RowsAffected = -1;
    bool ours_ok = true;
    std::string error;
    try {
      Exec(sql, &params);
    } catch (const std::exception& e) {
      ours_ok = false;
      error = e.what();
    }
    ASSERT_EQ(ours_ok, sqlite_ok) << error;
    // INSERT is skipped because the engine leaves RowsAffected as the last non-insert change set
    // it.
    if (ours_ok && sql.rfind("INSERT", 0) != 0) EXPECT_EQ(query_.RowsAffected, changes);
    // ASSERT stops at the first step whose rows differ, and SCOPED_TRACE names that step and its
    // SQL.
    ASSERT_EQ(Sorted(Contents("R")), Sorted(SqliteRows()));
  }
}

}  // namespace
}  // namespace orv::testing
