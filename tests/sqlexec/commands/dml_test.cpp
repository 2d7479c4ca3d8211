/*
 * Tests the engine's INSERT, UPDATE and DELETE through DmlTest::Exec, which parses every statement
 * of a script before any of them runs. DmlCasesTest creates T with three rows and binds :P, :E and
 * :N. A table of Case entries is run one per parameterized test, and each entry gives the
 * statement, its native error code, T's contents afterwards and the rows affected. The remaining
 * tests cover the order in which scripts fail, unique indexes, in-memory and encrypted tables, and
 * the agreement between the record-image shortcuts and the general expression tree: Stored and
 * Contents are compared between twin tables F and G that differ only in which path a statement
 * takes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orv_command_table.h"
#include "tests/sqlexec/commands/dml_fixture.h"

namespace orv::testing {
namespace {

// An empty string gives a NULL BLOB, so :E binds NULL and not zero bytes.
TOrvValue Blob(const std::string& bytes) {
  TOrvValue value;
  if (bytes.empty())
    value.SetNull(ftBlob);
  else
    value.SetData(ftBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
  return value;
}

// T holds A, S, B and the visible AutoInc identifier ID.
class DmlCasesTest : public DmlTest {
 protected:
  // The three inserts get IDs 1, 2 and 3, and the third leaves A NULL. That yields kInitial.
  void SetUp() override {
    DmlTest::SetUp();
    CreateTable("T", {{"A", ftInteger}, {"S", ftString}, {"B", ftBlob}, {"ID", ftAutoInc}});
    Exec(
        "INSERT INTO T (A, S) VALUES (10, 'x'); INSERT INTO T (A, S) VALUES (20, 'y');"
        "INSERT INTO T (S) VALUES ('z')");
    // The literal is split after \x02 so that "abc" is not read as more hex digits of the escape.
    // The explicit length 5 keeps all five bytes.
    params_.Set("P", Blob(std::string("\x01\x02"
                                      "abc",
                                      5)));
    params_.Set("E", Blob(""));
    params_.Set("N", [] {
      TOrvValue value;
      value.SetInteger(7);
      return value;
    }());
  }

  TOrvValueParams params_;
};

// Rows are A|S|B|ID, with an empty slot for NULL.
const std::vector<std::string> kInitial = {"10|x||1", "20|y||2", "|z||3"};

// Appends the rows that a successful INSERT adds after the three starting ones.
std::vector<std::string> With(std::vector<std::string> rows) {
  std::vector<std::string> all = kInitial;
  all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

// An entry with a nonzero code expects T to stay at kInitial, whatever rows it lists.
struct Case {
  std::string sql;
  int code;                       // 0: runs
  std::vector<std::string> rows;  // T afterwards; an error leaves it as it was
  // The -1 default matches the value the test presets, so it also covers a statement that fails
  // before it sets any count.
  int affected = -1;
};

const std::string kBlob(
    "\x01\x02"
    "abc",
    5);

const std::vector<Case> kCases = {
    {"INSERT INTO T (A, S) VALUES (5, 'q')", 0, With({"5|q||4"})},
    {"INSERT INTO T VALUES (7, 'w')", 0, With({"7|w||4"})},
    {"INSERT INTO T (S, A) VALUES ('r', 1 + 2)", 0, With({"3|r||4"})},
    {"INSERT INTO T (A, ID) VALUES (1, 9)", 0, With({"1|||9"})},
    {"INSERT INTO T (A, B) VALUES (:N, :P)", 0, With({"7||" + kBlob + "|4"})},
    {"INSERT INTO T (A, B) VALUES (1, :E)", 0, With({"1|||4"})},
    {"INSERT INTO T (S, B) VALUES ('$Blob$Marker$Q', 'a$Blob$Marker$P')", 0,
     With({"|$Blob$Marker$Q|a$Blob$Marker$P|4"})},
    {"INSERT INTO T (A) SELECT K FROM A WHERE V > 20", 0, With({"3|||4", "|||5", "2|||6"})},
    {"INSERT INTO T (A) SELECT TOP 2 V FROM A WHERE V > 10", 0, With({"20|||4", "30|||5"})},
    {"INSERT INTO T (S, A) SELECT 'n', COUNT(*) FROM A WHERE V > 20", 0, With({"3|n||4"})},
    {"INSERT INTO T (A) SELECT B.W FROM A JOIN B ON A.K = B.K WHERE A.V = 30", 0, With({"2|||4"})},
    {"INSERT INTO T (A, S) SELECT A, S FROM T WHERE A IS NOT NULL", 0,
     With({"10|x||4", "20|y||5"})},
    {"INSERT INTO T (A, ID) VALUES (1, 2)", 2158, {}},
    {"INSERT INTO T (A, ID) VALUES (1, NULL)", 2107, {}},
    {"INSERT INTO T SELECT * FROM T", 2159, {}},
    {"INSERT INTO T (A, ID) SELECT K, NULL FROM A", 2107, {}},
    {"INSERT INTO T (A, S, B) VALUES (1)", 6, {}},
    {"INSERT INTO T (A, S) SELECT V FROM A", 6, {}},
    {"INSERT INTO T VALUES (1, 'a', NULL, 8, 9)", 6, {}},
    {"INSERT INTO T (A) foo", 2068, {}},
    {"INSERT INTO T (A) VALUES (1) x", 2068, {}},
    {"INSERT INTO T (A) VALUES (,)", 1090, {}},
    {"INSERT INTO T (A) VALUES (1 2)", 2074, {}},
    {"INSERT INTO T (nosuch) VALUES (1)", 33, {}},
    {"INSERT INTO T (A) VALUES ('abc')", 2093, {}},
    {"INSERT T VALUES (1)", 2071, {}},
    {"INSERT", 2071, {}},
    {"INSERT INTO", 2072, {}},
    {"INSERT INTO MEMORY", 2150, {}},
    {"INSERT INTO T", 2075, {}},
    {"INSERT INTO T PASSWORD x", 2080, {}},
    {"INSERT INTO T PASSWORD 'x'", 2079, {}},
    {"INSERT INTO T (A B) VALUES (1)", 2074, {}},
    {"INSERT INTO T (1) VALUES (1)", 2156, {}},
    {"INSERT INTO T (A)", 2076, {}},
    {"INSERT INTO T VALUES 1", 2077, {}},
    {"INSERT INTO T VALUES (1,", 1, {}},

    {"UPDATE T SET A = A + 1 WHERE A > 5", 0, {"11|x||1", "21|y||2", "|z||3"}, 2},
    {"UPDATE T SET A = 0 WHERE A > 5", 0, {"0|x||1", "0|y||2", "|z||3"}, 2},
    {"UPDATE T SET A = 5 WHERE A IS NULL", 0, {"10|x||1", "20|y||2", "5|z||3"}, 1},
    {"UPDATE T SET S = NULL, A = ID", 0, {"1|||1", "2|||2", "3|||3"}, 3},
    {"UPDATE T SET A = A * 2, S = A", 0, {"20|10||1", "40|20||2", "|||3"}, 3},
    {"UPDATE T SET B = :P WHERE ID = 2", 0, {"10|x||1", "20|y|" + kBlob + "|2", "|z||3"}, 1},
    {"UPDATE T SET ID = 1 WHERE ID = 1", 0, kInitial, 1},
    {"UPDATE T SET ID = 7 WHERE ID = 1", 0, {"20|y||2", "|z||3", "10|x||7"}, 1},
    {"UPDATE T SET ID = ID + 10", 0, {"10|x||11", "20|y||12", "|z||13"}, 3},
    {"UPDATE T SET A = 1 WHERE A > 100", 0, kInitial, 0},
    {"UPDATE T SET ID = 2 WHERE ID = 1", 2157, {}, -1},
    {"UPDATE T SET A = NULL, ID = NULL WHERE ID = 1", 2107, {}, 0},
    {"UPDATE T SET nosuch = 1", 33, {}, 0},
    {"UPDATE T SET A = 'abc'", 2093, {}, 0},
    {"UPDATE T SET A = 1 WHERE A > 5 ORDER BY A", 2069, {}},
    {"UPDATE", 2083, {}},
    {"UPDATE MEMORY", 2151, {}},
    {"UPDATE T PASSWORD x SET A = 1", 2084, {}},
    {"UPDATE T A = 1", 2085, {}},
    {"UPDATE T SET A 1", 2086, {}},
    {"UPDATE T SET A = 1,", 2087, {}},
    {"UPDATE T SET A =", 2087, {}},
    {"UPDATE T SET A = 1 S = 2", 2088, {}},
    {"UPDATE T SET A = 1 WHERE", 1090, {}},

    {"DELETE FROM T WHERE A >= 20 OR A IS NULL", 0, {"10|x||1"}, 2},
    {"DELETE FROM T", 0, {}, 3},
    {"DELETE FROM T WHERE A > 100", 0, kInitial, 0},
    {"DELETE FROM T, A", 1094, {}},
    {"DELETE FROM T JOIN A ON T.A = A.V", 1094, {}},
    {"DELETE FROM T GROUP BY A", 1094, {}},
    {"DELETE FROM T WHERE A = 1 x", 2067, {}},
    {"DELETE T", 1014, {}},
};

// gtest prints a failing parameter through this, so a report shows the case's SQL.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.sql;
}

class DmlCaseTest : public DmlCasesTest, public ::testing::WithParamInterface<Case> {};

// Every case starts from a fresh fixture, so each sees exactly kInitial.
TEST_P(DmlCaseTest, ChangesTheTableOrFailsWithItsCodeLeavingItAsItWas) {
  const Case& c = GetParam();
  query_.RowsAffected = -1;
  int code = 0;
  try {
    Exec(c.sql, &params_);
  } catch (const EOrvException& e) {
    // Any other exception is a failure in itself, because each case expects either success or an
    // EOrvException code.
    code = e.NativeError();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(code, c.code);
  // A failed statement must leave no partial change behind.
  EXPECT_EQ(Contents("T"), c.code == 0 ? c.rows : kInitial);
  // RowsAffected is checked only for UPDATE and DELETE, since INSERT does not set it.
  if (c.sql.rfind("INSERT", 0) != 0) {
    EXPECT_EQ(query_.RowsAffected, c.affected);
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, DmlCaseTest, ::testing::ValuesIn(kCases));

// Exec parses the whole script before it executes anything, so a parse error in the second
// statement means the first never changes T.
TEST_F(DmlCasesTest, AFailingStatementOfAScriptStopsItBeforeAnythingRuns) {
  EXPECT_EQ(ExecCode("UPDATE T SET A = 1; INSERT INTO T (A) VALUES (2, )"), 1090);
  EXPECT_EQ(ExecCode("DELETE FROM T; INSERT INTO T (A) VALUES (1) (2)"), 2068);
  EXPECT_EQ(ExecCode("DELETE FROM T; UPDATE T SET A = 1 WHERE A = 2 GROUP BY A"), 2069);
  EXPECT_EQ(Contents("T"), kInitial);
}

// The empty lexer makes each constructor fail as it parses, each with its own code.
TEST(DmlBlankTest, CommandsWithoutTokensAreRefused) {
  TOrvelLexer lexer("", nullptr);
  EXPECT_EQ(NativeErrorOf([&] { TOrvelSQLInsert command(&lexer); }), 2070);
  EXPECT_EQ(NativeErrorOf([&] { TOrvelSQLUpdate command(&lexer); }), 2082);
  EXPECT_EQ(NativeErrorOf([&] { TOrvelSQLDelete command(&lexer); }), 2081);
}

// The UPDATE sets 3, and each INSERT after it leaves that count in place, even when it adds rows.
TEST_F(DmlCasesTest, InsertLeavesTheRowsAffectedOfTheLastChange) {
  EXPECT_EQ(Exec("UPDATE T SET A = 1; INSERT INTO T (A) VALUES (2)"), 3);
  EXPECT_EQ(Exec("INSERT INTO T (A) SELECT A FROM T"), 3);
}

// A copies each of its five rows once, which gives ten. The temporary table TMavrinInsert that
// MakeCommandTable names must be gone afterwards, checked with both values of its last argument.
TEST_F(DmlCasesTest, InsertSelectFromItsOwnTableCopiesEachRowOnceAndDropsTheCopy) {
  // No statement in this fixture has set a count, and INSERT sets none, so -1 remains.
  EXPECT_EQ(Exec("INSERT INTO A SELECT * FROM A"), -1);
  EXPECT_EQ(Sorted(Run("SELECT K, V FROM A")),
            Sorted({"1|10", "2|20", "3|30", "|40", "2|50", "1|10", "2|20", "3|30", "|40", "2|50"}));
  EXPECT_FALSE(MakeCommandTable(query_, "TMavrinInsert", "", true)->Exists());
  EXPECT_FALSE(MakeCommandTable(query_, "TMavrinInsert", "", false)->Exists());
}

TEST_F(DmlCasesTest, SetValuesAreComputedFromTheRowBeforeItChanges) {
  // Both values come from the row before it changes. The rows (1,10) and (2,20) swap to (10,1) and
  // (20,2); they do not become (1,1) and (2,2).
  EXPECT_EQ(Exec("UPDATE A SET K = V, V = K WHERE V < 30"), 2);
  EXPECT_EQ(Run("SELECT K, V FROM A"),
            (std::vector<std::string>{"10|1", "20|2", "3|30", "|40", "2|50"}));
}

// A unique index other than the identifier's: an edit that keeps its key passes, one that
// takes another row's key fails there, after the rows before it changed.
TEST_F(DmlCasesTest, UniqueKeysHoldThroughUpdates) {
  // U starts with K values 1, 2 and 4.
  CreateTable("U", {{"K", ftInteger}, {"V", ftInteger}});
  Exec("INSERT INTO U VALUES (1, 10); INSERT INTO U VALUES (2, 20); INSERT INTO U VALUES (4, 40)");
  {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("U");
    table.Open();
    table.AddIndex("UK", "K", "", "", ixUnique);
  }
  EXPECT_EQ(Exec("UPDATE U SET V = V + 1"), 3);
  // Keys 2 and 4 become 20 and 40, and neither clashes with another key.
  EXPECT_EQ(Exec("UPDATE U SET K = K * 10 WHERE K > 1"), 2);
  // The first row's 1 becomes 20, which the second row still holds, so the statement fails before
  // any row changes and the count is 0.
  EXPECT_NE(ExecCode("UPDATE U SET K = K + 19"), 0);
  EXPECT_EQ(query_.RowsAffected, 0);
  EXPECT_EQ(Contents("U"), (std::vector<std::string>{"1|11", "20|21", "40|41"}));
  // 20 becomes 5, and then 40 also becomes 5 and fails. The first change stays, so 1 row counts.
  EXPECT_NE(ExecCode("UPDATE U SET K = 5 WHERE K >= 20"), 0);
  EXPECT_EQ(query_.RowsAffected, 1);
  EXPECT_EQ(Contents("U"), (std::vector<std::string>{"1|11", "5|21", "40|41"}));
}

// The records byte for byte, and the identifiers in the order of the index IX.
std::pair<std::vector<std::vector<uint8_t>>, std::vector<std::string>> Stored(
    const std::string& folder, const std::string& name) {
  TOrvelTable table;
  table.SetDatabaseName(folder);
  table.SetTableName(name);
  table.SetIndexName("IX");
  table.Open();
  TOrvelDataManager& manager = *table.DataManager();
  // Copies every record's raw bytes in record-number order, and then reads the identifiers in the
  // order of index IX, so that a difference in the index shows up as well.
  const auto size = static_cast<size_t>(manager.Table().Geometry().RecordSize);
  std::pair<std::vector<std::vector<uint8_t>>, std::vector<std::string>> stored;
  for (int32_t r = 0; r < manager.RecordCount(); ++r) {
    const uint8_t* image = manager.GetRecordPtr(r);
    stored.first.emplace_back(image, image + size);
  }
  for (table.First(); !table.Eof(); table.Next()) {
    TOrvValue identifier;
    table.GetFieldValue(identifier, -1, true);
    stored.second.push_back(identifier.AsString());
  }
  return stored;
}

// Simple SET values are worked straight on the record images; a string assignment added to
// the same list makes it go through the expression tree. Both must leave the same bytes, NULLs
// and wrapped Integer sums included, with the index on a changed field in step.
TEST_F(DmlCasesTest, SetValuesWorkedOnRecordImagesMatchTheExpressionTree) {
  for (const char* name : {"F", "G"}) {
    CreateTable(name, {{"I", ftInteger},
                       {"J", ftInteger},
                       {"X", ftFloat},
                       {"Y", ftFloat},
                       {"S", ftString},
                       {"ID", ftAutoInc}});
    for (const char* row : {"(1, 2, 1.25, -3.5, 'a')", "(2147483647, NULL, NULL, 0.1, NULL)",
                            "(NULL, -5, 123456.789, NULL, 'b')", "(-2147483647, 0, 0, 2, 'c')"})
      Exec(std::string("INSERT INTO ") + name + " (I, J, X, Y, S) VALUES " + row);
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.Open();
    table.AddIndex("IX", "I", "", "", TIndexOptions{});
  }
  const char* const assignments[] = {
      "I = I + 1",
      "I = 1 + I",
      "I = I - 3",
      "J = J + -2",
      "X = X + 1",
      "X = X - 2.5",
      "Y = 0.5 + Y",
      "X = I + 0.5",
      "Y = J - 1.5",
      "I = J",
      "X = Y",
      "I = 7",
      "X = -2.5",
      "J = -3",
      "I = I + 1, I = I + 2",
      "I = J, J = I",
      "X = X + 1, Y = X",
  };
  // The assignments run one after another on the same tables, so each starts from the values left
  // by the one before. WHERE ID <> 2 leaves the second row untouched in both.
  for (const char* assignment : assignments) {
    const std::string set = assignment;
    // The added S = S changes no data. It only makes G's statement take the expression-tree path,
    // so the counts and the bytes must match F's.
    EXPECT_EQ(Exec("UPDATE F SET " + set + " WHERE ID <> 2"),
              Exec("UPDATE G SET " + set + ", S = S WHERE ID <> 2"))
        << set;
    EXPECT_EQ(Stored(dir_.path(), "F"), Stored(dir_.path(), "G")) << set;
  }
}

// Deleting renumbers records: the last one takes a deleted one's number, its BLOB value with it.
TEST_F(DmlCasesTest, DeletedRowsLeaveTheOthersWithTheirValues) {
  // Row 3 (A NULL) gets the blob, and a new row 4 with A 40 gets it too.
  Exec("UPDATE T SET B = :P WHERE ID = 3; INSERT INTO T (A, B) VALUES (40, :P)", &params_);
  // Rows 1 and 2 have A 10 and 20 and are deleted. Row 3's NULL A does not meet A < 30, so it
  // stays.
  EXPECT_EQ(Exec("DELETE FROM T WHERE A < 30"), 2);
  EXPECT_EQ(Contents("T"), (std::vector<std::string>{"|z|" + kBlob + "|3", "40||" + kBlob + "|4"}));
  // The count is the last statement's, which is the DELETE of one row.
  EXPECT_EQ(Exec("UPDATE T SET A = 1 WHERE ID = 4; DELETE FROM T WHERE ID = 3"), 1);
  EXPECT_EQ(Contents("T"), (std::vector<std::string>{"1||" + kBlob + "|4"}));
}

// Simple integer comparisons are decided on the stored records; an OR that never holds makes
// the same condition go through the expression tree, and both must pick the same rows.
TEST_F(DmlCasesTest, SimpleConditionsPickTheRowsTheExpressionTreePicks) {
  // The fields cover a signed Smallint, an unsigned Word with its maximum 65535, an Integer, and
  // NULLs in each. M starts NULL and is the only field written.
  for (const char* name : {"F", "G"}) {
    CreateTable(
        name,
        {{"S", ftSmallint}, {"W", ftWord}, {"I", ftInteger}, {"M", ftInteger}, {"ID", ftAutoInc}});
    for (const char* row : {"(-3, 0, -100000)", "(0, 5, 0)", "(2, 65535, 7)", "(NULL, NULL, NULL)",
                            "(2, NULL, 7)", "(NULL, 5, -1)"})
      Exec(std::string("INSERT INTO ") + name + " (S, W, I) VALUES " + row);
  }
  const char* const conditions[] = {
      "S < 0",
      "S >= -3",
      "0 > S",
      "W = 65535",
      "W <> 5",
      "65535 > W",
      "I <= 7",
      "I > -100000",
      "7 = I",
      "ID > 3",
      "ID <= 2 AND I = 0",
      "S < 1 AND W > 0",
      "I >= 0 AND S <> 2 AND W < 10",
      "2 <= ID AND S = 2",
  };
  for (const char* condition : conditions) {
    const std::string where = condition;
    const int fast = Exec("UPDATE F SET M = 1 WHERE " + where);
    const int general = Exec("UPDATE G SET M = 1 WHERE (" + where + ") OR I = 99999");
    EXPECT_EQ(fast, general) << where;
    EXPECT_EQ(Contents("F"), Contents("G")) << where;
    // Resetting M on both tables affects all six rows each. The count is the second UPDATE's, 6.
    EXPECT_EQ(Exec("UPDATE F SET M = NULL; UPDATE G SET M = NULL"), 6);
  }
  // Only (0,5,0) and (2,65535,7) pass. (2,NULL,7) fails W > 0 because W is NULL.
  EXPECT_EQ(Exec("DELETE FROM F WHERE S >= 0 AND W > 0"), 2);
  EXPECT_EQ(Exec("DELETE FROM G WHERE (S >= 0 AND W > 0) OR I = 99999"), 2);
  EXPECT_EQ(Contents("F"), Contents("G"));
}

// The records are tested a page of the cache at a time: in a table of several pages, with
// rows that pass and fail on both sides of the pages' ends, the same rows as the expression tree.
TEST_F(DmlCasesTest, SimpleConditionsPickTheSameRowsOverSeveralCachePages) {
  for (const std::string name : {"F", "G"}) {
    CreateTable(name, {{"I", ftInteger}, {"M", ftInteger}, {"ID", ftAutoInc}});
    Exec("INSERT INTO " + name + " (I) VALUES (0)");
    for (int rows = 1; rows < 4096; rows *= 2)
      Exec("INSERT INTO " + name + " (I) SELECT I + " + std::to_string(rows) + " FROM " + name);
  }
  const char* const conditions[] = {"I < 1000", "I >= 999 AND I < 2001", "I <> 2000",
                                    "ID > 1001 AND ID <= 3999"};
  for (const std::string where : conditions) {
    const int fast = Exec("UPDATE F SET M = I WHERE " + where);
    EXPECT_EQ(fast, Exec("UPDATE G SET M = I WHERE (" + where + ") OR I = 99999")) << where;
    EXPECT_EQ(Contents("F"), Contents("G")) << where;
    EXPECT_EQ(Exec("UPDATE F SET M = NULL; UPDATE G SET M = NULL"), 4096);
  }
  EXPECT_EQ(Exec("DELETE FROM F WHERE I >= 999 AND I < 3001"), 2002);
  EXPECT_EQ(Exec("DELETE FROM G WHERE (I >= 999 AND I < 3001) OR I = 99999"), 2002);
  EXPECT_EQ(Contents("F"), Contents("G"));
}

TEST_F(DmlCasesTest, UpdateWithPasswordOpensAnEncryptedTable) {
  // The table is encrypted under "secret". Both inserts name the password, or they could not open
  // it.
  CreateTable("P", {{"A", ftInteger}}, "secret");
  Exec("INSERT INTO P PASSWORD 'secret' VALUES (1); INSERT INTO P PASSWORD 'secret' VALUES (2)");
  // Leaving out the password or giving a wrong one must fail.
  EXPECT_NE(ExecCode("UPDATE P SET A = 5"), 0);
  EXPECT_NE(ExecCode("UPDATE P PASSWORD 'wrong' SET A = 5"), 0);
  // Only the row with A 2 passes, and it becomes 7.
  EXPECT_EQ(Exec("UPDATE P PASSWORD 'secret' SET A = A + 5 WHERE A > 1"), 1);
  EXPECT_EQ(Contents("P", "secret"), (std::vector<std::string>{"1", "7"}));
}

TEST_F(DmlCasesTest, RowsInMemoryTablesChangeLikeStoredOnes) {
  TOrvelTable table;
  table.SetDatabaseName(dir_.path());
  table.SetInMemory(true);
  table.SetTableName("M");
  table.FieldDefs().Add("A", ftInteger);
  table.CreateTable();
  table.Open();
  // The SELECT adds A + 1 for the one row present, so M holds 1 and 2.
  Exec("INSERT INTO MEMORY M VALUES (1); INSERT INTO MEMORY M SELECT A + 1 FROM MEMORY M");
  EXPECT_EQ(Exec("UPDATE MEMORY M SET A = A * 10 WHERE A > 1"), 1);
  EXPECT_EQ(Run("SELECT A FROM MEMORY M"), (std::vector<std::string>{"1", "20"}));
  EXPECT_EQ(Exec("DELETE FROM MEMORY M"), 2);
  EXPECT_TRUE(Run("SELECT A FROM MEMORY M").empty());
}

}  // namespace
}  // namespace orv::testing
