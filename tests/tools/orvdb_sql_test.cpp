/*
 * Tests the orvdb sql command: the statement splitter on its own, display width of UTF-8 text, and
 * the shell. Most shell tests go through RunOrvdbSql with FakeRunner in place of the query engine,
 * so they can see which statements ran and how a prepared result prints. Tests calling RunOrvdb
 * run the real engine against tables made through TableTest. Statements and parameters travel in
 * code page 1251, which FakeRunner converts to UTF-8 before recording them in ran_.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/orvel_table.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "tests/components/table_fixture.h"
#include "tools/orvdb_cli.h"
#include "tools/sql_result_printer.h"
#include "tools/sql_shell.h"
#include "tools/sql_statement_splitter.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Binary mode keeps "\r\n" and a byte order mark exactly as given.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Finish returns what is left after the last semicolon, if anything.
std::vector<std::string> SplitWhole(const std::string& text) {
  TSqlStatementSplitter splitter;
  splitter.Add(text);
  std::vector<std::string> statements;
  for (std::string s; splitter.Next(s);) statements.push_back(s);
  if (auto rest = splitter.Finish()) statements.push_back(*rest);
  return statements;
}

// The same text given one character at a time, as a slow reader would.
std::vector<std::string> SplitByCharacter(const std::string& text) {
  // Next is drained after every character and must give the same statements as whole-text
  // splitting, so no state may depend on how the input is cut.
  TSqlStatementSplitter splitter;
  std::vector<std::string> statements;
  for (char c : text) {
    splitter.Add(std::string(1, c));
    for (std::string s; splitter.Next(s);) statements.push_back(s);
  }
  if (auto rest = splitter.Finish()) statements.push_back(*rest);
  return statements;
}

TEST(SqlStatementSplitterTest, SplitsAtSemicolonsOutsideQuotesAndComments) {
  const struct {
    std::string text;
    std::vector<std::string> statements;
  } cases[] = {
      {"select 1; select 2;", {"select 1", "select 2"}},
      {"select 1;\nselect\n  2\n", {"select 1", "select\n  2"}},
      {"select 'a;b''c;' from t; x", {"select 'a;b''c;' from t", "x"}},
      {"select \"a;\"\"b\" from t;", {"select \"a;\"\"b\" from t"}},
      {"select [x;y] from t;", {"select [x;y] from t"}},
      {"-- one; two\nselect 1; /* ; */ select 2 /* ; */;", {"select 1", "select 2 /* ; */"}},
      {"select 1 - -1; select 4/2;", {"select 1 - -1", "select 4/2"}},
      {"select 1 --; not here\n;", {"select 1 --; not here"}},
      {";; ;\n\t;", {}},
      {"-- just a comment;\n/* and; another */", {}},
      {"/* never closed; select 1;", {}},
      {"select 'never closed; select 1;", {"select 'never closed; select 1;"}},
      {"", {}},
  };
  // From the cases: a semicolon inside quotes, brackets or a comment does not split, and comments
  // before a statement are dropped while one inside it is kept. Empty statements vanish. An
  // unclosed block comment yields nothing, while an unclosed string yields the rest verbatim.
  for (const auto& c : cases) {
    EXPECT_EQ(SplitWhole(c.text), c.statements) << c.text;
    EXPECT_EQ(SplitByCharacter(c.text), c.statements) << c.text;
  }
}

TEST(SqlStatementSplitterTest, KnowsTheLineEachStatementStartsOnAndWhetherOneIsOpen) {
  TSqlStatementSplitter splitter;
  splitter.Add("\n-- c\nselect 1;\n\nselect\n");
  std::string statement;
  ASSERT_TRUE(splitter.Next(statement));
  EXPECT_EQ(splitter.StatementLine(), 3);
  EXPECT_FALSE(splitter.Next(statement));
  EXPECT_TRUE(splitter.Pending());
  splitter.Add("2;\n");
  ASSERT_TRUE(splitter.Next(statement));
  EXPECT_EQ(statement, "select\n2");
  EXPECT_EQ(splitter.StatementLine(), 5);
  EXPECT_FALSE(splitter.Pending());
  splitter.Add("/* open\n");
  EXPECT_TRUE(splitter.Pending()) << "a line inside a comment is not a shell command";
}

TEST(SqlResultPrinterTest, DisplayWidthCountsCharactersNotBytes) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("Жук"), 3u);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u);  // e with a combining acute accent
  // A wide CJK character takes two columns.
  EXPECT_EQ(DisplayWidth("車"), 2u);
}

// Hands out what a test prepared: a table as the rows of statements starting with "select",
// a count for "update", the error of a statement starting with "fail".
class FakeRunner : public TSqlRunner {
 public:
  // ran and params point into the test and must outlive the runner; params may be null.
  FakeRunner(std::string folder, std::vector<std::string>* ran, TParams* params)
      : folder_(std::move(folder)), ran_(ran), params_(params) {}

  // Any statement starting with "select" yields the whole table T of the folder, whatever it
  // names, so "select 1" prints all the goods. Statements matching no prefix get an empty result.
  TSqlResult Run(const std::string& sql, const TParams& params) override {
    ran_->push_back(Cp1251ToUtf8(sql));
    if (params_ != nullptr) params_->Assign(params);
    TSqlResult result;
    if (sql.rfind("select", 0) == 0) {
      auto table = std::make_unique<TOrvelTable>();
      table->SetDatabaseName(folder_);
      table->SetTableName("T");
      table->Open();
      result.Rows = std::move(table);
    } else if (sql.rfind("update", 0) == 0) {
      result.RowsAffected = 3;
    } else if (sql.rfind("fail", 0) == 0) {
      // The message is built in UTF-8 and converted back to 1251, the form in which the shell
      // receives it.
      throw Exception(Utf8ToCp1251("ошибка в \"" + Cp1251ToUtf8(sql) + "\""));
    }
    return result;
  }

 private:
  std::string folder_;
  std::vector<std::string>* ran_;
  TParams* params_;
};

class OrvdbSqlTest : public testing::TableTest {
 protected:
  // Each test starts with the two password variables unset.
  OrvdbSqlTest() {
    ::unsetenv("ORVDB_PASSWORD");
    ::unsetenv("ORVDB_TABLE_PASSWORD");
  }

  std::string Db() const { return dir_.path(); }

  // NAME string(20), QTY integer, PRICE float, NOTE memo, with a Cyrillic name, a name with a
  // comma and quotes, and NULLs.
  void CreateGoods() {
    auto table = NewTable();
    table->FieldDefs().Add("NAME", ftString, 20);
    table->FieldDefs().Add("QTY", ftInteger);
    table->FieldDefs().Add("PRICE", ftFloat);
    table->FieldDefs().Add("NOTE", ftMemo);
    table->CreateTable();
    table->Open();
    table->Append();
    table->FieldByName("NAME")->SetAsString(Utf8ToCp1251("Жук"));
    table->FieldByName("QTY")->SetAsInteger(7);
    table->FieldByName("PRICE")->SetAsFloat(1.5);
    table->FieldByName("NOTE")->SetAsString("abc");
    table->Post();
    table->Append();
    table->FieldByName("NAME")->SetAsString("Al, \"x\"");
    table->FieldByName("PRICE")->SetAsFloat(-20.25);
    table->Post();
    table->Append();
    table->FieldByName("QTY")->SetAsInteger(1234);
    table->Post();
    table->Close();
  }

  // Prepends the subcommand name and gives RunOrvdbSql a factory that makes a FakeRunner, so no
  // real engine runs. interactive selects the mode that keeps going after errors.
  Result Sql(std::vector<std::string> args, const std::string& input = "", bool interactive = false,
             TParams* params = nullptr) {
    args.insert(args.begin(), "sql");
    std::istringstream in(input);
    std::ostringstream out, err;
    const std::string folder = Db();
    const int status = RunOrvdbSql(
        args, in, out, err, interactive, nullptr,
        [&](const TSqlConnection&) { return std::make_unique<FakeRunner>(folder, &ran_, params); });
    return {status, out.str(), err.str()};
  }

  Result Orvdb(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunOrvdb(args, out, err);
    return {status, out.str(), err.str()};
  }

  std::vector<std::string> ran_;
};

// Numbers align right and text left, NULL marks empty fields, and a memo shows its size and
// checksum instead of its text.
constexpr const char* kGoodsTable =
    "NAME      QTY   PRICE  NOTE\n"
    "-------  ----  ------  ------------------------\n"
    "Жук         7     1.5  3 bytes, CRC-32 352441c2\n"
    "Al, \"x\"  NULL  -20.25  NULL\n"
    "NULL     1234    NULL  NULL\n";

// Rows end in CRLF, a field with a comma or quote is quoted with doubled quotes, and NULL is an
// empty field.
constexpr const char* kGoodsCsv =
    "NAME,QTY,PRICE,NOTE\r\n"
    "Жук,7,1.5,\"3 bytes, CRC-32 352441c2\"\r\n"
    "\"Al, \"\"x\"\"\",,-20.25,\r\n"
    ",1234,,\r\n";

TEST_F(OrvdbSqlTest, QueryRowsPrintAsAnAlignedTableOrAsCsv) {
  CreateGoods();
  Result table = Sql({Db(), "select * from T"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, kGoodsTable);

  Result csv = Sql({Db(), "select * from T", "--csv"});
  EXPECT_EQ(csv.out, kGoodsCsv);

  // Traced: select 1 prints the full table. After .mode csv, select 2 prints CSV with a header,
  // and .headers off drops the header from select 3. .mode table keeps headers off, so select 4
  // prints the rows from "Жук" on.
  Result switched = Sql({Db()},
                        "select 1;\n.mode csv\nselect 2;\n.headers off\nselect 3;\n"
                        ".mode table\nselect 4;\n");
  EXPECT_EQ(switched.status, 0) << switched.err;
  const std::string csv_rows = std::string(kGoodsCsv).substr(std::string(kGoodsCsv).find('\n') + 1);
  const std::string table_rows =
      std::string(kGoodsTable).substr(std::string(kGoodsTable).find("Жук"));
  EXPECT_EQ(switched.out, std::string(kGoodsTable) + kGoodsCsv + csv_rows + table_rows);
}

TEST_F(OrvdbSqlTest, WideTextAndLineBreaksKeepTheTableAlignedAndTheCsvQuoted) {
  auto table = NewTable();
  table->FieldDefs().Add("W", ftWideString, 20);
  table->FieldDefs().Add("S", ftString, 20);
  table->CreateTable();
  table->Open();
  table->Append();
  table->FieldByName("W")->SetAsWideString(u"Ωмега");
  table->FieldByName("S")->SetAsString("a\r\nb");
  table->Post();
  table->Append();
  table->FieldByName("W")->SetAsWideString(u"漢字");
  table->FieldByName("S")->SetAsString("tab\there");
  table->Post();
  table->Close();

  // 漢字 counts as four columns, so it gets three spaces of padding where Ωмега gets two. CR, LF and
  // tab print as escapes in the table but stay raw in CSV, where only the field with the line
  // break is quoted.
  EXPECT_EQ(Sql({Db(), "select * from T"}).out,
            "W      S\n"
            "-----  ---------\n"
            "Ωмега  a\\r\\nb\n"
            "漢字   tab\\there\n");
  EXPECT_EQ(Sql({Db(), "select * from T", "--csv"}).out,
            "W,S\r\n"
            "Ωмега,\"a\r\nb\"\r\n"
            "漢字,tab\there\r\n");
}

TEST_F(OrvdbSqlTest, DataChangingStatementsPrintTheRowsAffectedOnOneLine) {
  CreateGoods();
  Result r = Sql({Db()}, "update T set QTY = 1;\ninsert into T values (1)");
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the update's count prints; the insert, which needs no closing semicolon, gets an empty
  // result and prints nothing.
  EXPECT_EQ(r.out, "3 rows affected\n");
  EXPECT_THAT(ran_, ElementsAre("update T set QTY = 1", "insert into T values (1)"));
}

TEST_F(OrvdbSqlTest, NonInteractiveInputStopsAtTheFirstErrorAndInteractiveGoesOn) {
  CreateGoods();
  const std::string input = "update a;\nfail б; update c;\nupdate d\n";
  Result batch = Sql({Db()}, input);
  EXPECT_EQ(batch.status, 1);
  EXPECT_THAT(ran_, ElementsAre("update a", "fail б"));
  // The error names the line on which the failing statement starts.
  EXPECT_EQ(batch.err, "orvdb: sql: line 2: ошибка в \"fail б\"\n");
  EXPECT_EQ(batch.out, "3 rows affected\n");

  ran_.clear();
  // Interactive mode reports the error, runs the rest and exits 0.
  Result person = Sql({Db()}, input, true);
  EXPECT_EQ(person.status, 0);
  EXPECT_THAT(ran_, ElementsAre("update a", "fail б", "update c", "update d"));
  EXPECT_THAT(person.err, HasSubstr("ошибка"));
}

TEST_F(OrvdbSqlTest, ResultCursorIsReleasedBeforeShellCommandsOpenTheDatabase) {
  CreateGoods();
  Result r = Sql({Db()}, "select * from T;\n.tables\nselect * from T;\n.schema T\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string schema = Orvdb({"schema", Db(), "T"}).out;
  // Both selects and both dot commands print in input order, and .schema T prints what "orvdb
  // schema" does.
  EXPECT_EQ(r.out, std::string(kGoodsTable) + "T\n" + kGoodsTable + schema);
}

TEST_F(OrvdbSqlTest, DotCommandsListAndDescribeTablesAsOrvdbDoes) {
  CreateGoods();
  CreatePeople(Utf8ToCp1251("Люди"));
  const std::string tables = Orvdb({"tables", Db()}).out;
  const std::string goods = Orvdb({"schema", Db(), "T"}).out;
  const std::string people = Orvdb({"schema", Db(), "Люди"}).out;
  ASSERT_EQ(tables, "T\nЛюди\n");

  // Traced: .tables lists both tables, and .schema with leading spaces and a quoted name prints
  // Люди. A bare .schema prints every table in listed order, .help prints usage, and .quit stops
  // before "update x" runs.
  Result r = Sql({Db()}, ".tables\n  .schema \"Люди\"\n.schema\n.help\n.quit\nupdate x;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("usage:")), tables + people + goods + people);
  EXPECT_THAT(r.out, HasSubstr(".read FILE"));
  EXPECT_THAT(ran_, IsEmpty()) << ".quit ends the shell";

  // .schema of an unknown table is an error, and in batch mode that stops the input.
  Result missing = Sql({Db()}, ".schema Nope\nupdate x;\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("\"Nope\" does not exist"));
  EXPECT_THAT(ran_, IsEmpty());
}

TEST_F(OrvdbSqlTest, ContainerWithPasswordOpensForStatementsAndShellCommands) {
  const std::string container = dir_.File("c.ovb");
  // Skipped where a container cannot be created.
  if (!testing::ContainersAvailable(dir_.File("probe.ovb"))) GTEST_SKIP();
  const std::string csv = dir_.File("in.csv");
  WriteText(csv, "A\r\n1\r\n");
  ASSERT_EQ(Orvdb({"import", container, "Ц", csv, "--password", "pw"}).status, 0);

  Result r = Sql({container, "--password", "pw"}, ".tables\n.schema Ц\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Ц\n" + Orvdb({"schema", container, "Ц", "--password", "pw"}).out);

  Result wrong = Sql({container, "--password", "nope"}, ".tables\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("password"));
}

TEST_F(OrvdbSqlTest, BadDotCommandsAreErrors) {
  const std::string cases[] = {".frobnicate", ".mode html",    ".headers maybe",
                               ".read",       ".tables extra", ".schema a b"};
  for (const std::string& command : cases) {
    ran_.clear();
    // In batch mode the bad command fails and "update x" never runs. In interactive mode it is
    // reported and "update x" still runs.
    Result batch = Sql({Db()}, command + "\nupdate x;\n");
    EXPECT_EQ(batch.status, 1) << command;
    EXPECT_THAT(batch.err, Not(IsEmpty())) << command;
    EXPECT_THAT(ran_, IsEmpty()) << command;

    Result person = Sql({Db()}, command + "\nupdate x;\n", true);
    EXPECT_EQ(person.status, 0) << command;
    EXPECT_THAT(ran_, ElementsAre("update x")) << command;
  }
  EXPECT_THAT(Sql({Db()}, ".frobnicate\n").err, HasSubstr("unknown command \".frobnicate\""));
}

TEST_F(OrvdbSqlTest, ReadRunsTheStatementsOfAFile) {
  CreateGoods();
  const std::string file = dir_.File("script.sql");
  // The file starts with a UTF-8 byte order mark and uses CRLF. The recorded statements have no
  // CR, and the .mode csv set inside the file stays in force, so select 1 prints CSV.
  WriteText(file,
            "\xEF\xBB\xBF-- settings\r\n.mode csv\r\nupdate a; update\r\n b;\r\nselect 1\r\n");
  Result r = Sql({Db()}, ".read " + file + "\nupdate c;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(ran_, ElementsAre("update a", "update\n b", "select 1", "update c"));
  EXPECT_EQ(r.out,
            std::string("3 rows affected\n3 rows affected\n") + kGoodsCsv + "3 rows affected\n");

  ran_.clear();
  WriteText(file, "update a;\n\nfail here;\nupdate b;\n");
  // In an interactive session a failing statement ends the .read file, so "update b" never runs,
  // but the shell goes on. The error gives the file and its line.
  Result failing = Sql({Db()}, ".read " + file + "\nupdate c;\n", true);
  EXPECT_EQ(failing.status, 0);
  EXPECT_THAT(ran_, ElementsAre("update a", "fail here", "update c"));
  EXPECT_THAT(failing.err, HasSubstr(file + " line 3: "));

  Result unreadable = Sql({Db()}, ".read " + dir_.File("none.sql") + "\n");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("cannot read"));
}

TEST_F(OrvdbSqlTest, ReadOfItselfEndsWithAnErrorInsteadOfRecursingForever) {
  const std::string file = dir_.File("loop.sql");
  WriteText(file, "update a;\n.read " + file + "\n");
  Result r = Sql({Db()}, ".read " + file + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("nested"));
  // Each level runs "update a" before reading itself again, so 16 recorded statements mean the
  // nesting stopped after 16 levels.
  EXPECT_EQ(ran_.size(), 16u);
}

TEST_F(OrvdbSqlTest, ParamsBindAsNumbersOrText) {
  TParams params;
  // A repeated name keeps its last value (i=6), --param=NAME=VALUE works like the split form, and
  // a leading colon on the name is dropped.
  Result r = Sql({Db(), "update t", "--param", "i=-5", "--param=f=2.5", "--param", "e=1e-3",
                  "--param", "l=9000000000", "--param", "s=Жук", "--param", "q='007'", "--param",
                  ":colon=x", "--param", "empty=", "--param", "i=6"},
                 "", false, &params);
  ASSERT_EQ(r.status, 0) << r.err;
  // Types follow the value: whole numbers become ftInteger, or ftLargeint when too large for 32
  // bits, decimals and exponents become ftFloat, and anything else becomes text. Single quotes
  // keep 007 as text and are removed.
  const struct {
    const char* name;
    TFieldType type;
    std::string value;
  } cases[] = {
      {"i", ftInteger, "6"},
      {"f", ftFloat, "2.5"},
      {"e", ftFloat, "0.001"},
      {"l", ftLargeint, "9000000000"},
      {"s", ftString, Utf8ToCp1251("Жук")},
      {"q", ftString, "007"},
      {"colon", ftString, "x"},
      {"empty", ftString, ""},
  };
  // The repeated i counts once, giving eight params.
  EXPECT_EQ(params.Count(), static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    TParam* param = params.FindParam(c.name);
    ASSERT_NE(param, nullptr) << c.name;
    EXPECT_EQ(param->DataType(), c.type) << c.name;
    EXPECT_EQ(param->AsString(), c.value) << c.name;
  }
}

TEST_F(OrvdbSqlTest, UsageErrorsExitTwoAndFailuresOne) {
  // Status 2 is for malformed command lines, and 1 for runtime failures such as a missing database
  // or text outside code page 1251.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "sql takes DB"},
      {{Db(), "select 1", "select 2"}, 2, "sql takes DB"},
      {{Db(), "--bogus"}, 2, "unknown option \"--bogus\""},
      {{Db(), "--param"}, 2, "needs a value"},
      {{Db(), "--param", "novalue"}, 2, "NAME=VALUE"},
      {{Db(), "--param", "=1"}, 2, "NAME=VALUE"},
      {{dir_.File("missing.ovb"), "update x"}, 1, "no such database"},
      {{Db(), "update Ω"}, 1, "code page 1251"},
      {{Db(), "--param", "p=Ω", "update x"}, 1, "code page 1251"},
  };
  for (const auto& c : cases) {
    Result r = Sql(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.err, HasSubstr(c.err)) << ::testing::PrintToString(c.args);
  }
}

TEST_F(OrvdbSqlTest, TablePasswordOpensTheEncryptedTablesOfStatements) {
  auto table = NewTable("E");
  table->FieldDefs().Add("A", ftInteger);
  table->SetEncrypted(true);
  table->SetPassword("pw");
  table->CreateTable();
  table->Open();
  table->Append();
  table->FieldByName("A")->SetAsInteger(1);
  table->Post();
  table->Close();

  // Insert, alter and update run as one script against the encrypted table.
  Result changed = Orvdb({"sql", Db(),
                          "insert into E (A) values (2); alter table E add (B integer);"
                          " update E set B = A * 10 where A = 2",
                          "--table-password", "pw"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  Result rows =
      Orvdb({"sql", Db(), "select A, B from E order by A", "--csv", "--table-password", "pw"});
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "A,B\r\n1,\r\n2,20\r\n");
  // The change kept the table encrypted under its password.
  auto reopened = NewTable("E");
  reopened->SetPassword("pw");
  reopened->Open();
  EXPECT_TRUE(reopened->Encrypted());
  reopened->Close();

  // With no --table-password, or a wrong one, opening E fails.
  for (const std::vector<std::string>& password :
       {std::vector<std::string>{}, std::vector<std::string>{"--table-password", "nope"}}) {
    std::vector<std::string> args{"sql", Db(), "select A from E"};
    args.insert(args.end(), password.begin(), password.end());
    Result refused = Orvdb(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("Cannot open table 'E'"));
  }
}

TEST_F(OrvdbSqlTest, OrvdbRunsStatementsThroughTheQueryComponent) {
  CreateGoods();
  Result rows = Orvdb({"sql", Db(), "select QTY, NAME from T where QTY > :least order by QTY",
                       "--param", "least=5", "--csv"});
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "QTY,NAME\r\n7,Жук\r\n1234,\r\n");

  // The first statement creates C with "select into", which the second then reads; each result
  // prints its own header.
  Result script = Orvdb({"sql", Db(), "select count(*) as N into C from T; select N from C"});
  EXPECT_EQ(script.status, 0) << script.err;
  EXPECT_EQ(script.out, "N\n-\n3\nN\n-\n3\n");

  Result bad = Orvdb({"sql", Db(), "select NAME from T order by NOPE"});
  EXPECT_EQ(bad.status, 1);
  // An engine error passes through with only the tool and subcommand prefix added.
  EXPECT_EQ(bad.err,
            "orvdb: sql: Column 'NOPE' from ORDER BY clause not found - Native error: 01051\n");

  // A dot command given as the statement argument runs as well.
  EXPECT_EQ(Orvdb({"sql", Db(), ".tables"}).status, 0);
  Result help = Orvdb({"sql", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--param NAME=VALUE"));
  EXPECT_THAT(Orvdb({"--help"}).out, HasSubstr("orvdb sql"));
}

}  // namespace
}  // namespace orv
