/*
 * Exercises TOrvelQuery against two small tables that the fixture writes into the test directory
 * before each test. Prepare sets the database and the SQL text. Run opens a fresh query, and Rows
 * flattens each record into a "v|v" string so that whole results compare as string vectors. The
 * tests cover selected rows, field naming, native error codes on failure, parameters parsed from
 * the text, repeated ExecSQL runs, live editing, master–detail re-runs, temporary results and
 * container databases. Parameter values, request-live flags and data sources are set between
 * Prepare and Open or ExecSQL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/orvel_database.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/query/orv_query_params.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/data_source.h"
#include "platform/field.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

// Every expectation below depends on these rows: A has K = 2 twice (V 20 and 40, both S "two"),
// and B has only K 2 and 3.
class QueryTest : public EngineTest {
 protected:
  // The base setup runs before any table is written under dir_.
  void SetUp() override {
    EngineTest::SetUp();
    // A: K, V, S; B: K, W.
    CreateTable("A", {{"K", ftInteger, 0}, {"V", ftInteger, 0}, {"S", ftString, 10}},
                {{"1", "10", "one"}, {"2", "20", "two"}, {"3", "30", "three"}, {"2", "40", "two"}});
    // B matches A on K 2 and 3 only, so a join drops A's K = 1 row and pairs both of A's K = 2
    // rows with W = 5.
    CreateTable("B", {{"K", ftInteger, 0}, {"W", ftInteger, 0}}, {{"2", "5"}, {"3", "7"}});
  }

  // One field definition; size goes straight to FieldDefs().Add, where the integer columns pass 0
  // and S passes 10.
  struct Column {
    std::string name;
    TFieldType type;
    int size;
  };

  // The table is created, opened, filled one Append/Post per row with values set by column
  // position from strings, and closed so that queries find it on disk.
  void CreateTable(const std::string& name, const std::vector<Column>& columns,
                   const std::vector<std::vector<std::string>>& rows) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    for (const Column& c : columns) table.FieldDefs().Add(c.name, c.type, c.size);
    table.CreateTable();
    table.Open();
    for (const auto& row : rows) {
      table.Append();
      // An empty string skips SetAsString and leaves that field unset; a row shorter than the
      // column list leaves its trailing fields unset in the same way.
      for (size_t f = 0; f < row.size(); ++f)
        if (!row[f].empty()) table.Fields()[static_cast<int>(f)]->SetAsString(row[f]);
      table.Post();
    }
    table.Close();
  }

  // Opening is left to the caller, so parameters, ParamCheck, RequestLive or a data source can be
  // set after the text is in place.
  void Prepare(TOrvelQuery& query, const std::string& sql) {
    query.SetDatabaseName(dir_.path());
    query.SQL().SetText(sql);
  }

  // The rows of an open dataset as "v|v" lines, NULL empty.
  static std::vector<std::string> Rows(TDataSet& data) {
    std::vector<std::string> rows;
    // The loop starts from First, so a dataset that was already scrolled is read in full, and it
    // ends with the cursor at Eof; A's first row reads "1|10|one".
    for (data.First(); !data.Eof(); data.Next()) {
      std::string line;
      for (int f = 0; f < data.FieldCount(); ++f) {
        if (f > 0) line += '|';
        line += data.Fields()[f]->AsString();
      }
      rows.push_back(line);
    }
    return rows;
  }

  // The query is local and is destroyed on return, so only the collected strings outlive it.
  std::vector<std::string> Run(const std::string& sql) {
    TOrvelQuery query;
    Prepare(query, sql);
    query.Open();
    return Rows(query);
  }

  // Field names in dataset order, used to check aliases and the renaming of duplicate names.
  static std::vector<std::string> Names(TDataSet& data) {
    std::vector<std::string> names;
    for (int f = 0; f < data.FieldCount(); ++f) names.push_back(data.Fields()[f]->FieldName());
    return names;
  }
};

using Lines = std::vector<std::string>;

// A table root leaves its condition, range, DISTINCT, order and visible fields to the query.
TEST_F(QueryTest, OpenShowsWhatTheStatementSelects) {
  // Each case pairs a statement with its rows in order. With V ordered 10, 20, 30, 40, "TOP 2, 2"
  // gives 20 and 30, the two rows from the second on. DISTINCT folds A's two (2, two) rows into
  // one. In the two-statement text only the last statement's rows (B's W) are shown.
  const std::pair<const char*, Lines> cases[] = {
      {"SELECT * FROM A", {"1|10|one", "2|20|two", "3|30|three", "2|40|two"}},
      {"SELECT V FROM A WHERE K = 2", {"20", "40"}},
      {"SELECT S, K FROM A ORDER BY V DESC", {"two|2", "three|3", "two|2", "one|1"}},
      {"SELECT DISTINCT K, S FROM A", {"1|one", "2|two", "3|three"}},
      {"SELECT TOP 2 V FROM A WHERE V > 10 ORDER BY V", {"20", "30"}},
      {"SELECT TOP 2, 2 V FROM A ORDER BY V", {"20", "30"}},
      {"SELECT V + 1 FROM A WHERE K <> 2", {"11", "31"}},
      {"SELECT A.V, B.W FROM A JOIN B ON A.K = B.K ORDER BY A.V", {"20|5", "30|7", "40|5"}},
      {"SELECT TOP 1 A.V FROM A JOIN B ON A.K = B.K ORDER BY A.V DESC", {"40"}},
      {"SELECT K, COUNT(*) FROM A GROUP BY K", {"1|1", "2|2", "3|1"}},
      {"SELECT K FROM A UNION SELECT K FROM B", {"1", "2", "3"}},
      {"SELECT V FROM A WHERE K IN (SELECT K FROM B WHERE W > 6)", {"30"}},
      {"SELECT V FROM A WHERE V = (SELECT MAX(V) FROM A)", {"40"}},
      {"select 1 from A where K = 1; SELECT W FROM B", {"5", "7"}},
  };
  // Each case is wrapped on its own, so an exception is reported with its statement and the
  // remaining cases still run.
  for (const auto& [sql, rows] : cases) {
    try {
      EXPECT_EQ(Run(sql), rows) << sql;
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
}

// Both "AS Amount" and the bare "Title" rename their column. The open query sits on A's first
// record, so Title reads "one".
TEST_F(QueryTest, FieldsTakeTheSelectListsNames) {
  TOrvelQuery query;
  Prepare(query, "SELECT V AS Amount, S Title, K FROM A");
  query.Open();
  EXPECT_EQ(Names(query), (Lines{"Amount", "Title", "K"}));
  EXPECT_EQ(query.FieldByName("Title")->AsString(), "one");

  TOrvelQuery join;
  Prepare(join, "SELECT A.K, B.K, B.W AS Weight FROM A JOIN B ON A.K = B.K");
  join.Open();
  // The second K from the join becomes K_1, so every field name is unique.
  EXPECT_EQ(Names(join), (Lines{"K", "K_1", "Weight"}));

  // A materialised text column is as wide as the one it comes from.
  TOrvelQuery sized;
  Prepare(sized, "SELECT A.S, B.W FROM A JOIN B ON A.K = B.K");
  sized.Open();
  // S is 10 wide in A, and the joined result keeps that width.
  EXPECT_EQ(sized.FieldByName("S")->Size(), 10);
}

// The empty text and the text holding only a comment expect the same code. Every case also expects
// Active to stay false after the failed Open.
TEST_F(QueryTest, ErrorsLeaveTheQueryClosed) {
  const std::pair<const char*, int> cases[] = {
      {"", 1001},
      {"  -- nothing\n", 1001},
      {"SELECT V FROM A ORDER BY Z", 1051},
      {"SELECT V FROM A; SELECT FROM", 1090},
      {"GRANT ALL", 1003},
      {"SELECT V FROM A x y", 1006},
  };
  for (const auto& [sql, code] : cases) {
    TOrvelQuery query;
    Prepare(query, sql);
    EXPECT_EQ(NativeErrorOf([&] { query.Open(); }), code) << sql;
    EXPECT_FALSE(query.Active()) << sql;
  }
}

// Prepare scans the text for :k and :s, so both parameters exist before Open.
TEST_F(QueryTest, ParamsComeFromTheTextAndKeepSurvivingValues) {
  TOrvelQuery query;
  Prepare(query, "SELECT V FROM A WHERE K = :k AND S = :s");
  ASSERT_EQ(query.Params().Count(), 2);
  query.ParamByName("k")->SetAsInteger(2);
  query.ParamByName("s")->SetAsString("two");
  query.Open();
  EXPECT_EQ(Rows(query), (Lines{"20", "40"}));

  query.SQL().Put(0, "SELECT V FROM A WHERE K = :k AND V > :least");
  EXPECT_FALSE(query.Active());
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.ParamByName("k")->AsInteger(), 2);
  EXPECT_TRUE(query.ParamByName("least")->IsNull());
  query.ParamByName("least")->SetAsInteger(25);
  query.Open();
  // K = 2 gives V values 20 and 40, and only 40 passes V > 25.
  EXPECT_EQ(Rows(query), (Lines{"40"}));

  TOrvelQuery unchecked;
  // ParamCheck is turned off before the text is set, so :k never becomes a parameter.
  unchecked.SetParamCheck(false);
  Prepare(unchecked, "SELECT V FROM A WHERE K = :k");
  EXPECT_EQ(unchecked.Params().Count(), 0);
}

// The text is scanned once; every run must still see its own values, and a changed text.
TEST_F(QueryTest, ExecSqlRunsTheSameTextWithEachRunsValues) {
  TOrvelQuery query;
  Prepare(query, "INSERT INTO A (K, V, S) VALUES (:k, :v, :s)");
  // The first run inserts 5, 50, five.
  query.ParamByName("k")->SetAsInteger(5);
  query.ParamByName("v")->SetAsInteger(50);
  query.ParamByName("s")->SetAsString("five");
  query.ExecSQL();
  query.ParamByName("k")->SetAsInteger(6);
  // Clear makes V null, which Rows shows as an empty field in "6||six's".
  query.ParamByName("v")->Clear();
  // The embedded quote must reach the table unchanged.
  query.ParamByName("s")->SetAsString("six's");
  query.ExecSQL();
  // The parameter types differ from the previous runs (float K, string V, integer S), and each run
  // uses the current value, which gives "7|70|7".
  query.ParamByName("k")->SetAsFloat(7);
  query.ParamByName("v")->SetAsString("70");
  query.ParamByName("s")->SetAsInteger(7);
  query.ExecSQL();
  EXPECT_EQ(Run("SELECT K, V, S FROM A WHERE K >= 5"), (Lines{"5|50|five", "6||six's", "7|70|7"}));

  // The new text still names :k, so k keeps its last value 7. v takes 80, and B gains the row
  // "7|80".
  query.SQL().SetText("INSERT INTO B (K, W) VALUES (:k, :v)");
  query.ParamByName("v")->SetAsInteger(80);
  query.ExecSQL();
  EXPECT_EQ(Run("SELECT K, W FROM B WHERE K >= 5"), (Lines{"7|80"}));

  // With ParamCheck off, the next texts are not scanned for parameters.
  query.SetParamCheck(false);
  query.SQL().SetText("INSERT INTO B (K, W) VALUES (12ab, :v)");
  // The literal 12ab fails with the same code on both runs.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(NativeErrorOf([&] { query.ExecSQL(); }), 44);
  // No parameter w is created for :w, so both runs throw.
  query.SQL().SetText("INSERT INTO B (K, W) VALUES (9, :w)");
  for (int run = 0; run < 2; ++run) EXPECT_THROW(query.ExecSQL(), Exception) << "no parameter w";
  // Neither failing text added a row to B.
  EXPECT_EQ(Run("SELECT K, W FROM B WHERE K >= 5"), (Lines{"7|80"}));
}

// The TOrvQueryParams adapter is checked directly. "I" finds the parameter i, so lookup ignores
// case; blob bytes keep their embedded NUL; a parameter created without a value reads as null; an
// unknown name yields nullptr.
TEST(QueryParams, ValuesKeepTheirTypesAndBlobBytes) {
  TParams params;
  params.CreateParam(ftInteger, "i", ptInput)->SetAsInteger(7);
  params.CreateParam(ftString, "s", ptInput)->SetAsString("text");
  // The length constructor keeps the NUL at index 1, where a plain literal would stop after "a".
  params.CreateParam(ftBlob, "b", ptInput)->SetAsBlob(std::string("a\0b", 3));
  params.CreateParam(ftFloat, "f", ptInput)->SetAsFloat(2.5);
  params.CreateParam(ftUnknown, "u", ptInput);
  TOrvQueryParams adapted(params);
  EXPECT_EQ(adapted.FindParam("I")->AsInteger(), 7);
  EXPECT_EQ(adapted.FindParam("s")->AsString(), "text");
  const TOrvValue* blob = adapted.FindParam("b");
  ASSERT_EQ(blob->DataType(), ftBlob);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->Data()), blob->DataSize()),
            std::string("a\0b", 3));
  EXPECT_DOUBLE_EQ(adapted.FindParam("f")->AsFloat(), 2.5);
  EXPECT_TRUE(adapted.FindParam("u")->IsNull());
  EXPECT_EQ(adapted.FindParam("missing"), nullptr);
}

// Only a live request on a single table gives a modifiable result whose Post writes into A. A
// plain query and a live join both report CanModify false.
TEST_F(QueryTest, OnlyASingleTableResultIsLive) {
  TOrvelQuery live;
  live.SetRequestLive(true);
  Prepare(live, "SELECT K, V FROM A WHERE K = 3");
  live.Open();
  ASSERT_TRUE(live.CanModify());
  live.Edit();
  live.FieldByName("V")->SetAsInteger(33);
  live.Post();
  live.Close();
  // The edit is read back through a separate query after the live one is closed.
  EXPECT_EQ(Run("SELECT V FROM A WHERE K = 3"), (Lines{"33"}));

  TOrvelQuery plain;
  Prepare(plain, "SELECT K, V FROM A");
  plain.Open();
  EXPECT_FALSE(plain.CanModify());

  TOrvelQuery join;
  join.SetRequestLive(true);
  Prepare(join, "SELECT A.V FROM A JOIN B ON A.K = B.K");
  join.Open();
  EXPECT_FALSE(join.CanModify());
}

// The detail's :K takes field K from the current record of master table B. B's first record (K 2)
// gives 20 and 40, and Next moves to K 3, which gives 30.
TEST_F(QueryTest, MasterScrollRunsTheQueryAgain) {
  TOrvelTable master;
  master.SetDatabaseName(dir_.path());
  master.SetTableName("B");
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);

  TOrvelQuery detail;
  Prepare(detail, "SELECT V FROM A WHERE K = :K ORDER BY V");
  detail.SetDataSource(&source);
  detail.Open();
  EXPECT_EQ(Rows(detail), (Lines{"20", "40"}));
  // Moving the master re-runs the detail, and Rows reads it again from First.
  master.Next();
  EXPECT_EQ(Rows(detail), (Lines{"30"}));
  // The value comes from the master, so the parameter is not marked Bound.
  EXPECT_FALSE(detail.ParamByName("K")->Bound());
  EXPECT_TRUE(detail.DetailLinkParams().empty()) << "K is no field of the detail";

  TOrvelQuery keyed;
  Prepare(keyed, "SELECT K, V FROM A WHERE K = :K");
  keyed.SetDataSource(&source);
  keyed.Open();
  // This detail selects K itself, so K is listed as a detail link parameter.
  ASSERT_EQ(keyed.DetailLinkParams().size(), 1u);
  EXPECT_EQ(keyed.DetailLinkParams()[0]->Name(), "K");
  keyed.Close();

  TDataSource own;
  own.SetDataSet(&detail);
  // A query cannot take a data source whose dataset is the query itself.
  EXPECT_EQ(NativeErrorOf([&] { detail.SetDataSource(&own); }), 1056);
  detail.Close();
}

// The grouped result lives in an in-memory table named by query.TableName(). The probe looks it up
// under the MEMORY database, and after Close both the table and the temporary flag are gone.
TEST_F(QueryTest, TemporaryResultIsDeletedOnClose) {
  TOrvelQuery query;
  Prepare(query, "SELECT K, SUM(V) FROM A GROUP BY K");
  query.Open();
  ASSERT_TRUE(query.IsTemporaryTable());
  const std::string name = query.TableName();
  TOrvelTable probe;
  probe.SetDatabaseName("MEMORY");
  probe.SetInMemory(true);
  probe.SetTableName(name);
  EXPECT_TRUE(probe.Exists());
  query.Close();
  EXPECT_FALSE(probe.Exists());
  EXPECT_FALSE(query.IsTemporaryTable());
}

// The application's queries name a database component whose tables live in one container file.
TEST_F(QueryTest, RunsOnTheTablesOfAContainerDatabase) {
  // The test is skipped when ContainersAvailable reports false for a probe file in the test
  // directory.
  if (!ContainersAvailable(dir_.File("probe.ovb"))) GTEST_SKIP() << "no containers in this build";
  // The database component is known by the alias DBase, and the tables and queries below name that
  // alias instead of a directory.
  TOrvelDatabase database;
  database.SetDatabaseName("DBase");
  database.SetDatabaseFileName(dir_.File("Scalora.ovb"));
  database.Open();
  for (const char* name : {"P", "Q"}) {
    TOrvelTable table;
    table.SetDatabaseName("DBase");
    table.SetTableName(name);
    table.FieldDefs().Add("K", ftInteger);
    table.FieldDefs().Add("N", ftString, 8);
    table.CreateTable();
    table.Open();
    for (int k : {1, 2, 3}) {
      table.Append();
      table.FieldByName("K")->SetAsInteger(k);
      // N holds the table name followed by K, for example "P2" or "Q3".
      table.FieldByName("N")->SetAsString(std::string(name) + std::to_string(k));
      table.Post();
    }
    table.Close();
  }
  TOrvelQuery join;
  join.SetDatabaseName("DBase");
  // Q.K > 1 keeps K 2 and 3, and ORDER BY P.N puts P2 before P3.
  join.SQL().SetText("SELECT P.N, Q.N FROM P JOIN Q ON P.K = Q.K WHERE Q.K > 1 ORDER BY P.N");
  join.Open();
  EXPECT_EQ(Rows(join), (Lines{"P2|Q2", "P3|Q3"}));
  join.Close();

  TOrvelQuery live;
  live.SetDatabaseName("DBase");
  live.SetRequestLive(true);
  live.SQL().SetText("SELECT * FROM P WHERE K = 2");
  live.Open();
  live.Edit();
  live.FieldByName("N")->SetAsString("changed");
  live.Post();
  live.Close();
  // The query is reopened without the live request to read back the posted change.
  live.SetRequestLive(false);
  live.Open();
  EXPECT_EQ(Rows(live), (Lines{"2|changed"}));
  live.Close();
}

// ExecSQL on a SELECT leaves no open dataset and reports -1 rows affected.
TEST_F(QueryTest, ExecSqlRunsWithoutAResult) {
  TOrvelQuery query;
  Prepare(query, "SELECT V FROM A");
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), -1);
}

}  // namespace
}  // namespace orv::testing
