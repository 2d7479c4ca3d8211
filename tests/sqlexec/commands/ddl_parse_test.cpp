/*
 * Checks the DDL parser on CREATE TABLE, DROP TABLE, ALTER TABLE, CREATE INDEX and DROP INDEX
 * text. One table lists statements with the native error code each must give, and another lists
 * error messages that must name the token at fault and its line and column. Three tests parse a
 * valid statement and read the fields of the command object it produces. Every statement is given
 * to a TOrvelLexer with no parameters, and the result is cast to the command class that its
 * opening words select.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/sqlexec/commands/ddl_fixture.h"

namespace orv::testing {
namespace {

// Each pair is a statement and the code ParseCode must return for it, 0 where the statement
// parses. A failing row usually differs from a passing one by one wrong or missing token. For
// example, a VARCHAR size that is not a number and one too large for a 32-bit integer both expect
// 2009.
TEST(DefinitionParse, ErrorCodes) {
  const std::pair<const char*, int> cases[] = {
      // CREATE TABLE
      {"CREATE TABLE t (a INTEGER)", 0},
      {"CREATE TABLE MEMORY t (a INTEGER)", 0},
      {"CREATE TABLE [my table] (a INTEGER, [b c] STRING(3), 'd' DATE, date DATE)", 0},
      {"CREATE TABLE t (a INTEGER NOT NULL NULL, b STRING(3) NOT NULL UNIQUE)", 0},
      {"CREATE TABLE t (primary INTEGER, PRIMARY KEY (primary))", 0},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, date), NOAUTOINDEXES)", 0},
      {"CREATE TABLE", 1004},
      {"CREATE TABLE (a INTEGER)", 2003},
      {"CREATE TABLE 't' (a INTEGER)", 2003},
      {"CREATE TABLE MEMORY (a INTEGER)", 2152},
      {"CREATE TABLE t", 2004},
      {"CREATE TABLE t a INTEGER", 2004},
      {"CREATE TABLE t ()", 2005},
      {"CREATE TABLE t (1 INTEGER)", 2005},
      {"CREATE TABLE t (a)", 2006},
      {"CREATE TABLE t (a 5)", 2006},
      {"CREATE TABLE t (a DOUBLE)", 2007},
      {"CREATE TABLE t (NEW PASSWORD 'x')", 2007},
      {"CREATE TABLE t (a CHAR)", 2008},
      {"CREATE TABLE t (a VARCHAR(x))", 2009},
      {"CREATE TABLE t (a VARCHAR(99999999999))", 2009},
      {"CREATE TABLE t (a VARCHAR(10 20))", 2010},
      {"CREATE TABLE t (a INTEGER NOT DEFAULT)", 2011},
      {"CREATE TABLE t (a INTEGER NOT 5)", 2012},
      {"CREATE TABLE t (a INTEGER 5)", 2044},
      {"CREATE TABLE t (a INTEGER b INTEGER", 1},
      {"CREATE TABLE t (PASSWORD x, a INTEGER)", 2016},
      {"CREATE TABLE t (PASSWORD 'x' a INTEGER)", 2017},
      {"CREATE TABLE t (BLOBCOMPRESSIONLEVEL 'MAX', a BLOB)", 2019},
      {"CREATE TABLE t (BLOBCOMPRESSIONLEVEL HIGH, a BLOB)", 2020},
      {"CREATE TABLE t (BLOBCOMPRESSIONLEVEL max a BLOB)", 2021},
      {"CREATE TABLE t (BLOBBLOCKSIZE x)", 2023},
      {"CREATE TABLE t (BLOBBLOCKSIZE 1.5)", 2023},
      {"CREATE TABLE t (BLOBBLOCKSIZE 128 a BLOB)", 2024},
      {"CREATE TABLE t (LASTAUTOINC x)", 2026},
      {"CREATE TABLE t (LASTAUTOINC 2147483647)", 2026},
      {"CREATE TABLE t (LASTAUTOINC 5 a INTEGER)", 2027},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", 2118},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY ('a'))", 2119},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", 2120},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) b)", 2044},
      {"CREATE TABLE t (a INTEGER, AUTOINDEXES b)", 2044},
      {"CREATE TABLE t (a INTEGER) x", 2003},
      // DROP TABLE
      {"DROP TABLE t", 0},
      {"DROP TABLE MEMORY [t]", 0},
      {"DROP TABLE", 2037},
      {"DROP TABLE MEMORY", 2152},
      {"DROP TABLE (t)", 2003},
      {"DROP TABLE t x", 2034},
      // ALTER TABLE
      {"ALTER TABLE t ADD (b INTEGER NOT NULL)", 0},
      {"ALTER TABLE t DROP (b c)", 0},
      {"ALTER TABLE t MODIFY (a STRING(3), b NULL, PASSWORD 'p', NEW PASSWORD '')", 0},
      {"ALTER TABLE", 2039},
      {"ALTER TABLE 5", 2003},
      {"ALTER TABLE t", 2042},
      {"ALTER TABLE t SELECT (b INTEGER)", 2040},
      {"ALTER TABLE t foo (b)", 2041},
      {"ALTER TABLE t ADD b INTEGER", 2004},
      {"ALTER TABLE t MODIFY (a STRING)", 2008},
      {"ALTER TABLE t ADD (NEW x)", 2016},
      {"ALTER TABLE t ADD (NEW SELECT 'x')", 2016},
      {"ALTER TABLE t ADD (NEW PASSWORD x)", 2016},
      {"ALTER TABLE t ADD (NEW PASSWORD 'x' y)", 2017},
      {"ALTER TABLE t DROP (b) c", 2043},
      // CREATE INDEX
      {"CREATE INDEX ix ON t (a)", 0},
      {"CREATE UNIQUE INDEX ix ON t (a DESC NOCASE, b ASC CASE, PASSWORD 'p')", 0},
      {"CREATE INDEX", 2051},
      {"CREATE UNIQUE", 2052},
      {"CREATE UNIQUE TABLE t (a INTEGER)", 2052},
      {"CREATE INDEX (a)", 2053},
      {"CREATE INDEX ix t (a)", 2054},
      {"CREATE INDEX ix ON (a)", 2055},
      {"CREATE INDEX ix ON t a", 2056},
      {"CREATE INDEX ix ON t", 2056},
      {"CREATE INDEX ix ON t ()", 2057},
      {"CREATE INDEX ix ON t (a, PASSWORD p)", 2059},
      {"CREATE INDEX ix ON t (a) x", 2050},
      // DROP INDEX
      {"DROP INDEX t.ix", 0},
      {"DROP INDEX [t].[ix] PASSWORD 'p'", 0},
      {"DROP INDEX", 2060},
      {"DROP INDEX ix", 2064},
      {"DROP INDEX t ix", 2064},
      {"DROP INDEX t.", 2065},
      {"DROP INDEX t.ix x", 2061},
      {"DROP INDEX t.ix PASSWORD p", 2066},
      {"DROP INDEX t.ix PASSWORD 'p' x", 2061},
  };
  // EXPECT_EQ keeps going after a mismatch, so one run reports every failing row, and streaming
  // sql names the statement in each report.
  for (const auto& [sql, code] : cases) EXPECT_EQ(ParseCode(sql), code) << sql;
}

TEST(DefinitionParse, MessagesCarryTheTokenAndItsPlace) {
  // Lines and columns count from 1. "  oops" after the newline puts the token at column 3. "CREATE
  // TABLE t (a " is 18 characters, so DOUBLE starts at column 19. "DROP INDEX " is 11, so ix is at
  // column 12.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE t (a INTEGER)\n  oops",
       "Table name expected, but 'oops' found at line 2, column 3"},
      {"CREATE TABLE t (a DOUBLE)", "Unknown field type 'DOUBLE' at line 1, column 19"},
      {"CREATE TABLE t (a INTEGER NOT 5)", "Unexpected end of SQL command found at line 1"},
      {"DROP INDEX ix", "Token '.' expected, but 'ix' found at line 1, column 12"},
      {"ALTER TABLE t\nMODIFY (x BOOLEAN) y", "Unexpected token 'y' found at line 2, column 20"},
  };
  for (const auto& [sql, message] : cases) {
    // Only EOrvException is caught, so any other exception type escapes and fails the test on its
    // own.
    try {
      TOrvelLexer lexer(sql, nullptr);
      ParseDefinition(lexer);
      // Reached only when the statement parses, which none of these may do.
      ADD_FAILURE() << sql;
    } catch (const EOrvException& e) {
      // The expected text is searched for inside the message, so text before or after it does not
      // matter.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// The statement gives every column form (type only, sized type with NOT NULL, NULL), every table
// option, a two-column key and AUTOINDEXES.
TEST(DefinitionParse, CreateTableReadsColumnsAndOptions) {
  TOrvelLexer lexer(
      "CREATE TABLE MEMORY [Cars] (ID AUTOINC, Name VARCHAR(40) NOT NULL, Photo GRAPHIC NULL,"
      " PASSWORD 'secret', BLOBCOMPRESSIONLEVEL Max, BLOBBLOCKSIZE 1024, LASTAUTOINC 77,"
      " PRIMARY KEY (ID, Name), AUTOINDEXES)",
      nullptr);
  auto command = ParseDefinition(lexer);
  // The cast holds because CREATE TABLE makes ParseDefinition build a TOrvelDDLCreateTable.
  const auto& create = static_cast<TOrvelDDLCreateTable&>(*command);
  EXPECT_EQ(create.TableName, "Cars");
  EXPECT_TRUE(create.InMemory);
  // Options and the PRIMARY KEY clause are kept apart from the columns, so only the three named
  // columns are counted.
  ASSERT_EQ(create.FieldDefs.size(), 3u);
  EXPECT_EQ(create.FieldDefs[0].DataType, ftAutoInc);
  EXPECT_EQ(create.FieldDefs[1].Name, "Name");
  EXPECT_EQ(create.FieldDefs[1].DataType, ftString);
  EXPECT_EQ(create.FieldDefs[1].Size, 40);
  // NOT NULL is stored as 0 and an explicit NULL as 1.
  EXPECT_EQ(create.FieldDefs[1].Nullable, 0);
  EXPECT_EQ(create.FieldDefs[2].DataType, ftGraphic);
  EXPECT_EQ(create.FieldDefs[2].Nullable, 1);
  EXPECT_EQ(create.Password, "secret");
  EXPECT_EQ(create.BlobCompression, 4);  // MAX, level 3
  EXPECT_EQ(create.BlobBlockSize, 1024);
  EXPECT_EQ(create.LastAutoInc, 77);
  EXPECT_EQ(create.PrimaryKey, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_TRUE(create.AutoIndexes);
  // AutoIndexesGiven is checked separately from AutoIndexes, since a flag that was never written
  // has to be told apart from one that was set.
  EXPECT_TRUE(create.AutoIndexesGiven);
}

// In MODIFY, a bare column name "a" gets DataType 0 and Nullable 2, apart from the 0 and 1 of NOT
// NULL and NULL. A column that names only nullability keeps DataType unset.
TEST(DefinitionParse, AlterColumnsLeaveWhatTheyDoNotName) {
  TOrvelLexer lexer(
      "ALTER TABLE t MODIFY (a, b WIDESTRING(8), c NOT NULL, NEW PASSWORD 'n', PASSWORD 'o')",
      nullptr);
  auto command = ParseDefinition(lexer);
  const auto& alter = static_cast<TOrvelDDLAlterTable&>(*command);
  // Mode 2 is the value that MODIFY gives.
  EXPECT_EQ(alter.Mode, 2);
  ASSERT_EQ(alter.FieldDefs.size(), 3u);
  EXPECT_EQ(alter.FieldDefs[0].DataType, 0);
  EXPECT_EQ(alter.FieldDefs[0].Nullable, 2);
  EXPECT_EQ(alter.FieldDefs[1].DataType, ftWideString);
  EXPECT_EQ(alter.FieldDefs[1].Size, 8);
  EXPECT_EQ(alter.FieldDefs[2].Nullable, 0);
  // NEW PASSWORD sets NewPassword and its Given flag, while the plain PASSWORD in the same list
  // fills Password. The two do not overwrite each other.
  EXPECT_TRUE(alter.NewPasswordGiven);
  EXPECT_EQ(alter.NewPassword, "n");
  EXPECT_EQ(alter.Password, "o");
  // No AUTOINDEXES clause appears, so the flag stays unset.
  EXPECT_FALSE(alter.AutoIndexesGiven);
}

// The PASSWORD entry inside the field list becomes the index's password and not a third field.
TEST(DefinitionParse, IndexCommandsReadTheirParts) {
  TOrvelLexer create("CREATE UNIQUE INDEX ByName ON Cars (Name DESC NOCASE, Year, PASSWORD 'p')",
                     nullptr);
  auto command = ParseDefinition(create);
  const auto& index = static_cast<TOrvelDDLCreateIndex&>(*command);
  EXPECT_TRUE(index.Unique);
  EXPECT_EQ(index.IndexName, "ByName");
  EXPECT_EQ(index.TableName, "Cars");
  EXPECT_EQ(index.Password, "p");
  ASSERT_EQ(index.Fields.size(), 2u);
  EXPECT_TRUE(index.Fields[0].Descending);
  EXPECT_TRUE(index.Fields[0].CaseInsensitive);
  // A field with no ordering or case words defaults to ascending and case-sensitive.
  EXPECT_FALSE(index.Fields[1].Descending);
  EXPECT_FALSE(index.Fields[1].CaseInsensitive);

  // DROP INDEX splits "Cars.ByName" at the dot into table and index names.
  TOrvelLexer drop("DROP INDEX Cars.ByName PASSWORD 'p'", nullptr);
  command = ParseDefinition(drop);
  const auto& dropped = static_cast<TOrvelDDLDropIndex&>(*command);
  EXPECT_EQ(dropped.TableName, "Cars");
  EXPECT_EQ(dropped.IndexName, "ByName");
  EXPECT_EQ(dropped.Password, "p");
}

}  // namespace
}  // namespace orv::testing
