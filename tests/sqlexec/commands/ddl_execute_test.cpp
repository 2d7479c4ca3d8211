/*
 * Runs definition statements through DefinitionTest and checks what they leave behind: the table's
 * structure as Describe prints it, its stored rows, native error codes, passwords, blob options
 * and memory tables. One table-driven test gives each case its own folder, runs its setup
 * statements, then compares the error code and structure. The other tests fill rows through
 * TOrvelTable, restructure with ALTER TABLE, and compare the row strings from Rows before and
 * after. A table object is closed before each statement that changes it, because an open table
 * makes DROP and ALTER fail (see BusyTablesAreRefusedAndLeftAlone).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "platform/field.h"
#include "tests/sqlexec/commands/ddl_fixture.h"

namespace orv::testing {
namespace {

using DefinitionExecuteTest = DefinitionTest;

// Statements run in order on an empty database; the last one raises code (0: none) and the
// table T then has the structure described (empty: T does not exist).
struct Case {
  // Setup statements must all return 0; code -1 stands for an exception that is not an
  // EOrvException, and structure uses Describe's "fields | indexes" text.
  std::vector<const char*> setup;
  const char* sql;
  int code;
  const char* structure;
};

TEST_F(DefinitionExecuteTest, StatementsGiveTheirTableStructures) {
  const char* people =
      "CREATE TABLE T (ID AUTOINC, Name STRING(20) NOT NULL, Age INTEGER,"
      " PRIMARY KEY (ID))";
  // The expected texts list the AUTOINC column after all others whatever its declared place, and
  // show a primary index as "PK_" plus the key's first column with its digits replaced by "#".
  const Case cases[] = {
      {{},
       "CREATE TABLE T (id AUTOINC, name VARCHAR(40) NOT NULL, photo GRAPHIC, PRIMARY KEY (id))",
       0,
       "name STRING(40) NOT NULL, photo GRAPHIC, id AUTOINC | PK_id#(id)PU"},
      {{},
       "CREATE TABLE T (a BOOLEAN, b WIDESTRING(10), c BYTES(4), d LARGEINT, e MEMO)",
       0,
       "a LOGICAL, b WIDESTRING(10), c BYTES(4), d LARGEINT, e MEMO |"},
      {{},
       "CREATE TABLE T (a INTEGER, b DATE, PRIMARY KEY (b, a))",
       0,
       "a INTEGER, b DATE | PK_b#(b;a)PU"},
      {{people},
       "CREATE TABLE T (x INTEGER)",
       2117,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{}, "CREATE TABLE T (a INTEGER, A STRING(3))", 2014, ""},
      {{}, "CREATE TABLE T (a INTEGER, PRIMARY KEY (b))", 2014, ""},
      {{}, "CREATE TABLE T (a STRING(2000000000))", 2014, ""},
      {{}, "CREATE TABLE T (a MEMO, BLOBBLOCKSIZE 999999999)", 2014, ""},
      {{people}, "DROP TABLE T", 0, ""},
      {{}, "DROP TABLE T", 2033, ""},
      {{people},
       "ALTER TABLE T ADD (Born DATE)",
       0,
       "Name STRING(20) NOT NULL, Age INTEGER, Born DATE, ID AUTOINC |"},
      {{people},
       "ALTER TABLE T ADD (Born DATE NOT NULL, PRIMARY KEY (Name))",
       0,
       "Name STRING(20) NOT NULL, Age INTEGER, Born DATE NOT NULL, ID AUTOINC | PK_Name#(Name)PU"},
      {{people},
       "ALTER TABLE T ADD (Age INTEGER)",
       2047,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{people},
       "ALTER TABLE T ADD (Extra)",
       2047,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{people}, "ALTER TABLE T DROP (Age, Nothing)", 0, "Name STRING(20) NOT NULL, ID AUTOINC |"},
      {{people}, "ALTER TABLE T DROP (ID)", 0, "Name STRING(20) NOT NULL, Age INTEGER |"},
      {{people},
       "ALTER TABLE T MODIFY (Name STRING(30))",
       0,
       "Name STRING(30) NOT NULL, Age INTEGER, ID AUTOINC |"},
      {{people},
       "ALTER TABLE T MODIFY (Name NULL, Age NOT NULL FLOAT, PRIMARY KEY (ID))",
       0,
       "Name STRING(20), Age FLOAT NOT NULL, ID AUTOINC | PK_ID#(ID)PU"},
      {{people},
       "ALTER TABLE T MODIFY (Nothing INTEGER)",
       2047,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{}, "ALTER TABLE T ADD (a INTEGER)", 2047, ""},
      {{people, "CREATE INDEX ByAge ON T (Age DESC, Name NOCASE)"},
       "ALTER TABLE T ADD (Born DATE)",
       0,
       "Name STRING(20) NOT NULL, Age INTEGER, Born DATE, ID AUTOINC |"
       " ByAge(Age;Name) desc Age nocase Name"},
      {{people, "CREATE INDEX ByAge ON T (Age)"},
       "ALTER TABLE T DROP (Age)",
       2047,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU ByAge(Age)"},
      {{people},
       "CREATE UNIQUE INDEX ByName ON T (Name DESC NOCASE, Age)",
       0,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"
       " ByName(Name;Age)U desc Name nocase Name"},
      {{people},
       "CREATE INDEX ByAge ON T (Nothing)",
       1067,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{people, "CREATE INDEX ByAge ON T (Age)"},
       "DROP INDEX T.ByAge",
       0,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
      {{people},
       "DROP INDEX T.ByAge",
       -1,
       "Name STRING(20) NOT NULL, Age INTEGER, ID AUTOINC | PK_ID#(ID)PU"},
  };
  // Each case gets a folder named by its position ("0", "1", ...), so no table from an earlier
  // case is seen.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    FreshDatabase(std::to_string(n++));
    // A failing setup statement ends the whole test, since later checks would be meaningless.
    for (const char* sql : c.setup) ASSERT_EQ(ExecCode(sql), 0) << sql;
    // Stays 0 when the statement runs; for example, dropping a missing index expects -1 because it
    // throws a plain std::exception.
    int code = 0;
    try {
      Exec(c.sql);
    } catch (const EOrvException& e) {
      code = e.NativeError();
    } catch (const std::exception&) {
      code = -1;
    }
    EXPECT_EQ(code, c.code);
    // An empty structure means T must not exist, as after DROP TABLE or a refused CREATE.
    if (*c.structure == 0)
      EXPECT_FALSE(Table("T")->Exists());
    else
      EXPECT_EQ(Describe("T"), c.structure);
  }
}

// Rows as "ID|field|field..." in identifier order; the identifier is the last field.
std::vector<std::string> Rows(TOrvelTable& table) {
  std::vector<std::string> rows;
  // Relies on the AUTOINC identifier being stored as the last field, as the structures above show.
  const int last = table.FieldCount() - 1;
  // Orders by the identifier so that the row order is the same whichever index the table had.
  table.SetIndexFieldNames(table.Fields()[last]->FieldName());
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row = table.Fields()[last]->AsString();
    // A NULL field reads as an empty string, so it appears as nothing between bars, e.g.
    // "2|Bob||".
    for (int i = 0; i < last; ++i) row += "|" + table.Fields()[i]->AsString();
    rows.push_back(row);
  }
  return rows;
}

// Opens and closes the table itself, so the caller's table is closed again for the next statement;
// an age of 0 leaves Age NULL.
void AddPeople(TOrvelTable& table, const std::vector<std::pair<const char*, int>>& people) {
  table.Open();
  for (const auto& [name, age] : people) {
    table.Append();
    table.FieldByName("Name")->SetAsString(name);
    if (age != 0) table.FieldByName("Age")->SetAsInteger(age);
    table.Post();
  }
  table.Close();
}

TEST_F(DefinitionExecuteTest, AlterKeepsEveryRowAndConvertsChangedColumns) {
  Exec("CREATE TABLE T (ID AUTOINC, Name STRING(20) NOT NULL, Age STRING(5))");
  auto table = Table("T");
  table->Open();
  for (const auto& [name, age] : {std::pair{"Ann", "31"}, {"Bob", ""}, {"Cy", "7"}}) {
    table->Append();
    table->FieldByName("Name")->SetAsString(name);
    // Bob's empty age is left NULL rather than stored as an empty string.
    if (*age != 0) table->FieldByName("Age")->SetAsString(age);
    table->Post();
  }
  table->Close();

  // String ages "31" and "7" become integers 31 and 7; the NULL stays NULL.
  Exec("ALTER TABLE T MODIFY (Age INTEGER)");
  Exec("ALTER TABLE T ADD (Born DATE)");
  table->Open();
  EXPECT_EQ(table->FieldByName("Age")->DataType(), ftInteger);
  // The trailing "|" is the new Born column, NULL in every row.
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1|Ann|31|", "2|Bob||", "3|Cy|7|"}));
  table->Close();

  // A column that cannot take a value fails the whole change: the table stays as it was.
  EXPECT_EQ(ExecCode("ALTER TABLE T MODIFY (Name INTEGER)"), 2047);
  // Existing rows have no value for a NOT NULL column, so the add fails with 2047 and the table is
  // unchanged.
  EXPECT_EQ(ExecCode("ALTER TABLE T ADD (Extra INTEGER NOT NULL)"), 2047);
  Exec("ALTER TABLE T DROP (Born)");
  table->Open();
  EXPECT_EQ(table->FieldByName("Name")->DataType(), ftString);
  // Dropping Born removes the trailing bar, and Name is still a string after the refused change.
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1|Ann|31", "2|Bob|", "3|Cy|7"}));
}

TEST_F(DefinitionExecuteTest, AlterKeepsTheValuesOfEveryType) {
  Exec(
      "CREATE TABLE T (ID AUTOINC, S STRING(10), W WIDESTRING(5), D DATE, TM TIME, DT DATETIME,"
      " C CURRENCY, B LOGICAL, M MEMO, G BLOB, SI SMALLINT, WD WORD, F FLOAT, L LARGEINT,"
      " BY BYTES(3))");
  auto table = Table("T");
  table->Open();
  // A row of NULLs, a row of values and one of the edge values that read as NULL or empty.
  table->Append();
  table->Post();
  table->Append();
  table->FieldByName("S")->SetAsString("Ten chars!");
  table->FieldByName("W")->SetAsWideString(u"wide");
  table->FieldByName("D")->SetAsDateTime(45000);
  table->FieldByName("TM")->SetAsDateTime(0.75);
  table->FieldByName("DT")->SetAsDateTime(45000.25);
  table->FieldByName("C")->SetAsFloat(12.34);
  table->FieldByName("B")->SetAsBoolean(true);
  table->FieldByName("M")->SetAsString(std::string(3000, 'm'));
  table->FieldByName("G")->SetAsString("blob");
  table->FieldByName("SI")->SetAsInteger(-7);
  table->FieldByName("WD")->SetAsInteger(65535);
  table->FieldByName("F")->SetAsFloat(-0.5);
  table->FieldByName("L")->SetAsLargeInt(int64_t(1) << 40);
  table->FieldByName("BY")->SetAsString("abc");
  table->Post();
  table->Append();
  table->FieldByName("S")->SetAsString("");
  table->FieldByName("TM")->SetAsDateTime(0);
  table->FieldByName("B")->SetAsBoolean(false);
  table->FieldByName("M")->SetAsString("");
  table->FieldByName("SI")->SetAsInteger(0);
  table->Post();
  // Kept as strings so later restructures can be compared value by value.
  const std::vector<std::string> before = Rows(*table);
  table->Close();

  // Adds the empty text of one NULL column at the end of each row.
  const auto with_column = [](std::vector<std::string> rows) {
    for (std::string& row : rows) row += "|";
    return rows;
  };
  Exec("ALTER TABLE T ADD (Extra INTEGER)");
  table->Open();
  EXPECT_EQ(Rows(*table), with_column(before));
  table->Close();
  Exec("ALTER TABLE T DROP (Extra)");
  // Widening S must leave every value, including the 10-character one, as it was.
  Exec("ALTER TABLE T MODIFY (S STRING(30))");
  table->Open();
  EXPECT_EQ(Rows(*table), before);
  table->Close();
  // A narrower string is cut by its field.
  Exec("ALTER TABLE T MODIFY (S STRING(3))");
  table->Open();
  // The second row by identifier is the one holding the values.
  table->First();
  table->Next();
  EXPECT_EQ(table->FieldByName("S")->AsString(), "Ten");
  // Only the modified column is cut; the 3000-character memo comes through whole.
  EXPECT_EQ(table->FieldByName("M")->AsString(), std::string(3000, 'm'));
}

TEST_F(DefinitionExecuteTest, PasswordsOnCreateAndAlter) {
  Exec("CREATE TABLE T (PASSWORD 'old', ID AUTOINC, Name STRING(20), Age INTEGER)");
  auto table = Table("T", "old");
  AddPeople(*table, {{"Ann", 31}, {"Bob", 40}});
  EXPECT_TRUE(Table("T", "old")->Exists());
  EXPECT_NE(MessageOf([&] { Table("T", "wrong")->Open(); }), "");

  // An encrypted table cannot be restructured without its password, or with the wrong one: both
  // give 2047.
  EXPECT_EQ(ExecCode("ALTER TABLE T ADD (Born DATE)"), 2047);
  EXPECT_EQ(ExecCode("ALTER TABLE T ADD (Born DATE, PASSWORD 'wrong')"), 2047);
  Exec("ALTER TABLE T ADD (Born DATE, PASSWORD 'old', NEW PASSWORD 'new')");
  // After NEW PASSWORD the old one no longer opens the table, and all rows come along.
  EXPECT_NE(MessageOf([&] { Table("T", "old")->Open(); }), "");
  table = Table("T", "new");
  table->Open();
  EXPECT_TRUE(table->Encrypted());
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1|Ann|31|", "2|Bob|40|"}));
  table->Close();

  // Without NEW PASSWORD the table keeps the one it was opened with; an empty one decrypts.
  Exec("ALTER TABLE T DROP (Born, PASSWORD 'new')");
  // MODIFY with a bare column name changes nothing in it and carries only the password options.
  Exec("ALTER TABLE T MODIFY (Age, PASSWORD 'new', NEW PASSWORD '')");
  table = Table("T");
  table->Open();
  EXPECT_FALSE(table->Encrypted());
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1|Ann|31", "2|Bob|40"}));
}

TEST_F(DefinitionExecuteTest, IndexCommandsOnAnEncryptedTable) {
  Exec("CREATE TABLE T (PASSWORD 'p', ID AUTOINC, Name STRING(20), Age INTEGER)");
  AddPeople(*Table("T", "p"), {{"Ann", 31}, {"Bob", 31}});
  EXPECT_NE(MessageOf([&] { Exec("CREATE INDEX ByAge ON T (Age)"); }), "");
  // Fails because both rows have Age 31, while the same password works for the non-unique index
  // below.
  EXPECT_NE(MessageOf([&] { Exec("CREATE UNIQUE INDEX ByAge ON T (Age, PASSWORD 'p')"); }), "");
  Exec("CREATE INDEX ByAge ON T (Age DESC, PASSWORD 'p')");
  // Dropping an index also needs the table's password.
  EXPECT_NE(MessageOf([&] { Exec("DROP INDEX T.ByAge"); }), "");
  EXPECT_EQ(Describe("T", "p"), "Name STRING(20), Age INTEGER, ID AUTOINC | ByAge(Age) desc Age");
  // DROP INDEX takes the password after the index name, without parentheses.
  Exec("DROP INDEX T.ByAge PASSWORD 'p'");
  EXPECT_EQ(Describe("T", "p"), "Name STRING(20), Age INTEGER, ID AUTOINC |");
}

TEST_F(DefinitionExecuteTest, LastAutoIncOnlyMovesIdentifiersOn) {
  Exec("CREATE TABLE T (ID AUTOINC, Name STRING(20), Age INTEGER, LASTAUTOINC 77)");
  auto table = Table("T");
  // LASTAUTOINC 77 makes the first identifiers 78, 79 and 80.
  AddPeople(*table, {{"Ann", 31}, {"Bob", 40}, {"Cy", 7}});
  table->Open();
  table->Last();
  // Deletes Cy (80); the next identifier still goes on from 80.
  table->Delete();
  table->Close();
  // The restructure goes on from the identifiers the old table handed out, deleted ones too.
  Exec("ALTER TABLE T ADD (Born DATE)");
  AddPeople(*table, {{"Dee", 2}});
  // A LASTAUTOINC of 5 is below the 81 already handed out, so Eve gets 82.
  Exec("ALTER TABLE T MODIFY (Born, LASTAUTOINC 5)");
  AddPeople(*table, {{"Eve", 3}});
  // 200 is above the 82 handed out, so Fay gets 201.
  Exec("ALTER TABLE T DROP (Born, LASTAUTOINC 200)");
  AddPeople(*table, {{"Fay", 4}});
  table->Open();
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"78|Ann|31", "79|Bob|40", "81|Dee|2",
                                                    "82|Eve|3", "201|Fay|4"}));
}

TEST_F(DefinitionExecuteTest, BlobOptionsAndAutomaticIndexes) {
  Exec(
      "CREATE TABLE T (Name STRING(20), Note MEMO, BLOBCOMPRESSIONLEVEL fastest,"
      " BLOBBLOCKSIZE 128, AUTOINDEXES)");
  auto table = Table("T");
  table->Open();
  // The level fastest reads back as 1; MAX below reads back as 3.
  EXPECT_EQ(table->BLOBCompression(), 1);
  EXPECT_EQ(table->BLOBBlockSize(), 128);
  EXPECT_TRUE(table->AutoIndexes());
  const std::string note(1000, 'n');
  table->Append();
  table->FieldByName("Name")->SetAsString("Ann");
  table->FieldByName("Note")->SetAsString(note);
  table->Post();
  table->Close();

  // Options not given stay; given ones change, and the values come along.
  Exec("ALTER TABLE T ADD (Age INTEGER)");
  table->Open();
  EXPECT_EQ(table->BLOBCompression(), 1);
  EXPECT_EQ(table->BLOBBlockSize(), 128);
  EXPECT_TRUE(table->AutoIndexes());
  table->Close();
  // MODIFY with a bare column only carries the blob options and NOAUTOINDEXES here.
  Exec("ALTER TABLE T MODIFY (Age, BLOBCOMPRESSIONLEVEL MAX, BLOBBLOCKSIZE 300, NOAUTOINDEXES)");
  table->Open();
  EXPECT_EQ(table->BLOBCompression(), 3);
  EXPECT_EQ(table->BLOBBlockSize(), 300);
  EXPECT_FALSE(table->AutoIndexes());
  table->First();
  // The 1000-character note is read back whole after the block size changed from 128 to 300.
  EXPECT_EQ(table->FieldByName("Note")->AsString(), note);
}

TEST_F(DefinitionExecuteTest, BusyTablesAreRefusedAndLeftAlone) {
  Exec("CREATE TABLE T (ID AUTOINC, Name STRING(20), Age INTEGER)");
  auto open = Table("T");
  AddPeople(*open, {{"Ann", 31}});
  // Held open while the statements run, so both must be refused.
  open->Open();
  // A busy table gives the same code, 2033, as a missing one.
  EXPECT_EQ(ExecCode("DROP TABLE T"), 2033);
  EXPECT_EQ(ExecCode("ALTER TABLE T ADD (Born DATE)"), 2047);
  // The refused statements left the single row in place.
  EXPECT_EQ(open->RecordCount(), 1);
  open->Close();
  // Once closed, the same DROP succeeds.
  Exec("DROP TABLE T");
  EXPECT_FALSE(Table("T")->Exists());
}

TEST_F(DefinitionExecuteTest, MemoryTablesAreTheOnesQueriesRead) {
  // Runs a query the way the SQL engine does and returns the number of columns in its result.
  const auto select = [&](const std::string& sql) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvelSQLUnion query(&lexer);
    query.Execute(query_, true);
    return query.GetResultDataset()->FieldCount();
  };
  Exec("CREATE TABLE MEMORY M (ID AUTOINC, Name STRING(20))");
  // A memory table puts no table in the database folder.
  EXPECT_FALSE(Table("M")->Exists());
  EXPECT_EQ(select("SELECT * FROM MEMORY M"), 2);
  Exec("ALTER TABLE MEMORY M ADD (Age INTEGER)");
  EXPECT_EQ(select("SELECT * FROM MEMORY M"), 3);
  Exec("DROP TABLE MEMORY M");
  // After the drop, the query finds no memory table and throws.
  EXPECT_NE(MessageOf([&] { select("SELECT * FROM MEMORY M"); }), "");
}

}  // namespace
}  // namespace orv::testing
