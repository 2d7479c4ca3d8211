/*
 * Tests TSQLScriptProcessor. Constructing it parses the whole script, chooses a command for each
 * statement from its leading keywords, and raises a native error code for text it refuses. The
 * ScriptTest fixture writes table A with K 1, 2, 3 and points a query context at that directory.
 * Execute then runs the commands in order, and the last one supplies the result dataset.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/script/orv_sql_script_processor.h"
#include "platform/field.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

// Only the constructor runs, with a null second argument. The cases expect 0 wherever the text
// parses.
int ParseCode(const std::string& sql) {
  return NativeErrorOf([&] { TSQLScriptProcessor processor(sql, nullptr); });
}

// The script is checked as a whole during parsing. A parenthesized SELECT, lower-case keywords and
// a trailing semicolon are accepted, and a fault in a later statement is reported from the
// constructor.
TEST(ScriptDispatch, FirstKeywordsChooseTheCommandOrFail) {
  const std::pair<const char*, int> cases[] = {
      {"", 1001},
      {"-- only a comment\n/* and another */", 1001},
      {"SELECT a FROM t", 0},
      {"(SELECT a FROM t)", 0},
      {"select a from t; SELECT b FROM u;", 0},
      {"GRANT ALL ON t", 1003},
      {"5 SELECT", 1059},
      {"t", 1059},
      {"CREATE VIEW v AS SELECT a FROM t", 2002},
      {"CREATE", 2001},
      {"ALTER INDEX i", 2035},
      {"ALTER", 2036},
      {"DROP", 2036},
      {"DROP VIEW v", 2035},
      {"SELECT a FROM t x y", 1006},
      {"SELECT a FROM t; SELECT FROM", 1090},
      {"SELECT a FROM t; GRANT", 1003},
  };
  for (const auto& [sql, code] : cases) EXPECT_EQ(ParseCode(sql), code) << sql;
}

// Until the data-changing and DDL commands exist, their statements fail clearly when parsed.
TEST(ScriptDispatch, CommandsNotYetAvailableSaySo) {
  // Each of these texts is expected to fail during construction with a message containing "not
  // supported yet".
  for (const char* sql : {"INSERT INTO t VALUES (1)", "UPDATE t SET a = 1", "DELETE FROM t",
                          "CREATE TABLE t (a INTEGER)", "CREATE UNIQUE INDEX i ON t (a)",
                          "DROP TABLE t", "DROP INDEX t.i", "ALTER TABLE t DROP a"}) {
    const std::string message = MessageOf([&] { TSQLScriptProcessor processor(sql, nullptr); });
    EXPECT_NE(message.find("not supported yet"), std::string::npos) << sql << ": " << message;
  }
}

// A holds K 1, 2, 3, and context_ names the test directory for Execute.
class ScriptTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("A");
    table.FieldDefs().Add("K", ftInteger);
    table.CreateTable();
    table.Open();
    for (int k : {1, 2, 3}) {
      table.Append();
      table.FieldByName("K")->SetAsInteger(k);
      table.Post();
    }
    table.Close();
    // Without this, Execute would not know the directory in which A and R live.
    context_.DatabaseName = dir_.path();
  }

  bool TableExists(const std::string& name) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    return table.Exists();
  }

  TOrvQueryContext context_;
};

// The second statement is incomplete, so Execute fails with 1015 and the first statement never
// creates R.
TEST_F(ScriptTest, ASyntaxErrorAnywhereStopsTheScriptBeforeItRuns) {
  EXPECT_EQ(NativeErrorOf([&] {
              TSQLScriptProcessor processor("SELECT K INTO R FROM A; SELECT K FROM", nullptr);
              processor.Execute(context_);
            }),
            1015);
  EXPECT_FALSE(TableExists("R"));
}

// SELECT INTO creates R from A's K 2 and 3, and the second statement reads R. Two commands are
// counted, and the script yields rows because its last statement is a query.
TEST_F(ScriptTest, CommandsRunInOrderAndTheLastGivesTheResult) {
  TSQLScriptProcessor processor("SELECT K INTO R FROM A WHERE K > 1; SELECT K FROM R ORDER BY K",
                                nullptr);
  EXPECT_EQ(processor.CommandCount(), 2);
  EXPECT_TRUE(processor.YieldsRows());
  processor.Execute(context_);
  // After Execute the first command slot is expected to be null, while the result dataset and root
  // stay available.
  EXPECT_EQ(processor.Commands[0], nullptr);
  ASSERT_NE(processor.GetResultDataset(), nullptr);
  ASSERT_NE(processor.GetRoot(), nullptr);
  TOrvelTable& result = *processor.GetResultDataset();
  EXPECT_EQ(result.RecordCount(), 2);
}

}  // namespace
}  // namespace orv::testing
