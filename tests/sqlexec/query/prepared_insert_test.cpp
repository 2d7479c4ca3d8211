#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/field.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kInsert = "INSERT INTO T (K, S) VALUES (:k, :s)";

// A query component runs the same INSERT again and again, as the catalogue does; its table
// component may stay attached between runs, but only while someone else holds the table.
class PreparedInsertTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Exec("CREATE TABLE T (K INTEGER, S STRING(20))");
  }

  void Exec(const std::string& sql, const std::string& dir = "") {
    TOrvelQuery query;
    query.SetDatabaseName(dir.empty() ? dir_.path() : dir);
    query.SQL().SetText(sql);
    query.ExecSQL();
  }

  void Prepare(TOrvelQuery& query, const std::string& sql = kInsert) {
    query.SetDatabaseName(dir_.path());
    query.SQL().SetText(sql);
  }

  static void Insert(TOrvelQuery& query, int k, const std::string& s) {
    query.ParamByName("k")->SetAsInteger(k);
    query.ParamByName("s")->SetAsString(s);
    query.ExecSQL();
  }

  void Hold(TOrvelTable& holder, const std::string& password = "") {
    holder.SetDatabaseName(dir_.path());
    holder.SetTableName("T");
    holder.SetPassword(password);
    holder.Open();
  }

  // K|S of every record, read by a table component of its own.
  static Lines RowsIn(const std::string& dir, const std::string& password = "") {
    TOrvelTable table;
    table.SetDatabaseName(dir);
    table.SetTableName("T");
    table.SetPassword(password);
    table.Open();
    Lines rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName("K")->AsString() + "|" + table.FieldByName("S")->AsString());
    table.Close();
    return rows;
  }

  struct FieldSpec {
    const char* name;
    TFieldType type;
    int size;
  };
  // Tables V and W of the same fields, for rows put into V by one reused query and into W by a
  // fresh query each.
  void CreateTwins(std::initializer_list<FieldSpec> fields) {
    for (const char* name : {"V", "W"}) {
      TOrvelTable table;
      table.SetDatabaseName(dir_.path());
      table.SetTableName(name);
      for (const FieldSpec& field : fields)
        table.FieldDefs().Add(field.name, field.type, field.size);
      table.CreateTable();
    }
  }

  // For each of count rows, run sets the parameters of row i and executes: into V through one
  // query kept for every row while V is held open, into W through a fresh query. prepare readies
  // each query after its text is set.
  void RunReusedAndFresh(const std::string& values, size_t count,
                         const std::function<void(TOrvelQuery&, size_t)>& run,
                         const std::function<void(TOrvelQuery&)>& prepare = {}) {
    TOrvelTable holder;
    holder.SetDatabaseName(dir_.path());
    holder.SetTableName("V");
    holder.Open();
    TOrvelQuery reused;
    Prepare(reused, "INSERT INTO V" + values);
    if (prepare) prepare(reused);
    for (size_t i = 0; i < count; ++i) {
      run(reused, i);
      TOrvelQuery fresh;
      Prepare(fresh, "INSERT INTO W" + values);
      if (prepare) prepare(fresh);
      run(fresh, i);
    }
    holder.Close();
  }

  // Every field of every record of the table, NULL as <null>.
  Lines AllFields(const std::string& name) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.Open();
    Lines lines;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string line;
      for (int f = 0; f < table.FieldCount(); ++f)
        line += (table.Fields()[f]->IsNull() ? "<null>" : table.Fields()[f]->AsString()) + "|";
      lines.push_back(line);
    }
    return lines;
  }

  // The table's files as a crash would leave them now: nothing is closed or flushed first.
  Lines RowsAfterCrash() {
    TempDir copy;
    std::filesystem::copy(dir_.path(), copy.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    return RowsIn(copy.path());
  }
};

TEST_F(PreparedInsertTest, TheLastHolderToCloseWritesTheRowsOut) {
  TOrvelQuery query;
  Prepare(query);
  {
    TOrvelTable holder;
    Hold(holder);
    Insert(query, 1, "one");
    Insert(query, 2, "two");
    EXPECT_EQ(holder.RecordCount(), 2);
    holder.Close();
    EXPECT_EQ(RowsAfterCrash(), (Lines{"1|one", "2|two"}));
  }
  // Nobody holds the table now: the statement itself writes its row out.
  Insert(query, 3, "three");
  EXPECT_EQ(RowsAfterCrash(), (Lines{"1|one", "2|two", "3|three"}));
  // Nor does the query keep it open for a change that needs it closed.
  Exec("ALTER TABLE T ADD (X INTEGER)");
}

TEST_F(PreparedInsertTest, AQueryGoneWhileTheTableIsHeldLeavesItToTheHolder) {
  TOrvelTable holder;
  Hold(holder);
  {
    TOrvelQuery query;
    Prepare(query);
    Insert(query, 1, "one");
    Insert(query, 2, "two");
  }
  holder.Close();
  EXPECT_EQ(RowsAfterCrash(), (Lines{"1|one", "2|two"}));
  Exec("DROP TABLE T");
}

// Between two runs of the same text something changes the table; the second run must work on
// the table as it is then, with the holder closed for the change or never there.
TEST_F(PreparedInsertTest, ARunAfterTheTableChangedSeesTheChange) {
  struct Case {
    const char* change;
    Lines rows;
  };
  const Case cases[] = {
      {"ALTER TABLE T ADD (X INTEGER)", {"1|one", "2|two"}},
      {"ALTER TABLE T DROP (S); ALTER TABLE T ADD (S STRING(20))", {"1|", "2|two"}},
      // The same names in another order, and other types: nothing of the old layout may be used.
      {"DROP TABLE T; CREATE TABLE T (S STRING(30), Y FLOAT, K INTEGER)", {"2|two"}},
  };
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(c.change) + (held ? ", held" : ""));
      Exec("DROP TABLE T; CREATE TABLE T (K INTEGER, S STRING(20))");
      TOrvelQuery query;
      Prepare(query);
      {
        TOrvelTable holder;
        if (held) Hold(holder);
        Insert(query, 1, "one");
      }
      Exec(c.change);
      TOrvelTable holder;
      if (held) Hold(holder);
      Insert(query, 2, "two");
      holder.Close();
      EXPECT_EQ(RowsIn(dir_.path()), c.rows);
    }
  }
}

TEST_F(PreparedInsertTest, ANewPasswordIsNotBypassed) {
  Exec("DROP TABLE T; CREATE TABLE T (PASSWORD 'old', K INTEGER, S STRING(20))");
  TOrvelQuery query;
  Prepare(query, "INSERT INTO T PASSWORD 'old' (K, S) VALUES (:k, :s)");
  {
    TOrvelTable holder;
    Hold(holder, "old");
    Insert(query, 1, "one");
  }
  Exec("ALTER TABLE T ADD (X INTEGER, PASSWORD 'old', NEW PASSWORD 'new')");
  TOrvelTable holder;
  Hold(holder, "new");
  EXPECT_NE(NativeErrorOf([&] { Insert(query, 2, "two"); }), 0);
  holder.Close();
  EXPECT_EQ(RowsIn(dir_.path(), "new"), (Lines{"1|one"}));
}

// An index the holder adds while the query's component is attached binds the next run.
TEST_F(PreparedInsertTest, AUniqueIndexAddedMeanwhileIsChecked) {
  TOrvelTable holder;
  Hold(holder);
  TOrvelQuery query;
  Prepare(query);
  Insert(query, 1, "one");
  holder.AddIndex("ByK", "K", "", "", ixUnique);
  EXPECT_THROW(Insert(query, 1, "again"), Exception);
  Insert(query, 2, "two");
  holder.Close();
  EXPECT_EQ(RowsIn(dir_.path()), (Lines{"1|one", "2|two"}));
}

TEST_F(PreparedInsertTest, AnotherDatabaseOrTextTakesTheRowsElsewhere) {
  TempDir other;
  Exec("CREATE TABLE T (K INTEGER, S STRING(20))", other.path());
  Exec("CREATE TABLE U (K INTEGER, S STRING(20))");
  TOrvelTable holder;
  Hold(holder);
  TOrvelQuery query;
  Prepare(query);
  Insert(query, 1, "one");
  query.SetDatabaseName(other.path());
  Insert(query, 2, "two");
  query.SetDatabaseName(dir_.path());
  query.SQL().SetText("INSERT INTO U (K, S) VALUES (:k, :s)");
  Insert(query, 3, "three");
  holder.Close();
  EXPECT_EQ(RowsIn(dir_.path()), (Lines{"1|one"}));
  EXPECT_EQ(RowsIn(other.path()), (Lines{"2|two"}));
  TOrvelQuery check;
  check.SetDatabaseName(dir_.path());
  check.SQL().SetText("SELECT K, S FROM U");
  check.Open();
  EXPECT_EQ(check.Fields()[1]->AsString(), "three");
  EXPECT_EQ(check.RecordCount(), 1);
}

// Each run's values must land exactly as a first run of a fresh query puts them, whatever the
// types, NULLs, empty texts, BLOB parameters and type changes between runs.
TEST_F(PreparedInsertTest, ARunAgainStoresWhatAFirstRunStores) {
  CreateTwins({{"K", ftInteger, 0},
               {"S", ftString, 20},
               {"F", ftFloat, 0},
               {"D", ftDate, 0},
               {"B", ftBlob, 0}});
  using Setter = std::function<void(TOrvelQuery&)>;
  const Setter rows[] = {
      [](TOrvelQuery& q) {
        q.ParamByName("k")->SetAsInteger(1);
        q.ParamByName("s")->SetAsString("one");
        q.ParamByName("f")->SetAsFloat(0.1);
        q.ParamByName("d")->SetAsDate(45000);
        q.ParamByName("b")->SetAsBlob(std::string("a\0b", 3));
      },
      [](TOrvelQuery& q) {
        q.ParamByName("k")->Clear();
        q.ParamByName("s")->SetAsString("");
        q.ParamByName("f")->SetAsFloat(1.0 / 3);
        q.ParamByName("d")->Clear();
        q.ParamByName("b")->SetAsBlob("");
      },
      [](TOrvelQuery& q) {
        q.ParamByName("k")->SetAsInteger(-2147483647 - 1);
        q.ParamByName("s")->SetAsString("it's");
        q.ParamByName("f")->SetAsFloat(-1.5e20);
        q.ParamByName("d")->SetAsDate(1);
        q.ParamByName("b")->SetAsBlob("second blob");
      },
      [](TOrvelQuery& q) {
        q.ParamByName("k")->SetAsSmallInt(7);
        q.ParamByName("s")->SetAsInteger(12);
        q.ParamByName("f")->SetAsInteger(5);
        q.ParamByName("d")->SetAsString("02.01.2000");
        q.ParamByName("b")->Clear();
      },
      [](TOrvelQuery& q) {
        q.ParamByName("k")->SetAsLargeInt(9);
        q.ParamByName("s")->SetAsString("last");
        q.ParamByName("f")->SetAsFloat(2.5);
        q.ParamByName("d")->SetAsDate(45001);
        q.ParamByName("b")->SetAsBlob("b");
      },
  };
  RunReusedAndFresh(" (K, S, F, D, B) VALUES (:k, :s, :f, :d, :b)", std::size(rows),
                    [&](TOrvelQuery& query, size_t i) {
                      rows[i](query);
                      query.ExecSQL();
                    });
  const Lines stored = AllFields("V");
  EXPECT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored, AllFields("W"));
}

// A text that is exactly the marker of a BLOB parameter fetches that parameter's data, however
// the run takes the text; a parameter with two places fills both.
TEST_F(PreparedInsertTest, MarkerTextsAndParametersOfTwoPlacesLandAsAFirstRunPutsThem) {
  CreateTwins({{"S", ftString, 40},
               {"T", ftString, 40},
               {"B", ftBlob, 0},
               {"K", ftInteger, 0},
               {"L", ftInteger, 0}});
  struct Row {
    const char* s;
    const char* m;
    const char* b;
    Variant k;
  };
  const Row rows[] = {
      {"same twice", "$Blob$Marker$b", "bytes one", Variant(1)},
      {"see $Blob$Marker$b", "plain text", "bytes two", Variant::Null()},
      {"", "$Blob$Marker$B", "", Variant(3)},
      {"a text well past the inline size", "$Blob$Marker$b", "bytes four", Variant(int64_t{7})},
      {"x", "$Blob$Marker$nope", "bytes five", Variant(-5)},
  };
  RunReusedAndFresh(
      " (S, T, B, K, L) VALUES (:s, :s, :m, :k, :k)", std::size(rows),
      [&](TOrvelQuery& query, size_t i) {
        query.ParamByName("s")->SetAsString(rows[i].s);
        query.ParamByName("m")->SetAsString(rows[i].m);
        query.ParamByName("b")->SetAsBlob(rows[i].b);
        query.ParamByName("k")->SetValue(rows[i].k);
        query.ExecSQL();
      },
      [](TOrvelQuery& query) { query.Params().CreateParam(ftBlob, "b", ptInput); });
  const Lines stored = AllFields("V");
  ASSERT_EQ(stored.size(), std::size(rows));
  EXPECT_EQ(stored[0], "same twice|same twice|bytes one|1|1|");
  EXPECT_EQ(stored, AllFields("W"));
}

// A float parameter reads as its SQL text would, 15 significant digits, to the last bit: short
// numbers stay as they are, longer ones are rounded as a fresh query rounds them.
TEST_F(PreparedInsertTest, AFloatParameterIsStoredToTheBitAsAFreshQueryStoresIt) {
  CreateTwins({{"F", ftFloat, 0}});
  const double numbers[] = {0.1,
                            2.5,
                            0.1 + 0.2,
                            1.0 / 3,
                            -1.5e20,
                            1e300,
                            -2.5e-300,
                            123456789012345.6,
                            12345678901234.5,
                            1e-310,
                            -0.0,
                            4503599627370497.0,
                            0.000123456789012345};
  RunReusedAndFresh(" (F) VALUES (:f)", std::size(numbers), [&](TOrvelQuery& query, size_t i) {
    query.ParamByName("f")->SetAsFloat(numbers[i]);
    query.ExecSQL();
  });
  auto bits = [&](const std::string& name) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.Open();
    std::vector<uint64_t> values;
    for (table.First(); !table.Eof(); table.Next()) {
      const double value = table.FieldByName("F")->AsFloat();
      uint64_t raw = 0;
      std::memcpy(&raw, &value, sizeof raw);
      values.push_back(raw);
    }
    return values;
  };
  const std::vector<uint64_t> stored = bits("V");
  EXPECT_EQ(stored.size(), std::size(numbers));
  EXPECT_EQ(stored, bits("W"));
}

// A run that fails must fail as a fresh query's run of the same row does, store nothing, and
// leave the next run to store its row whole.
TEST_F(PreparedInsertTest, AFailedRunFailsAsAFreshOneAndTheNextRunStores) {
  for (const char* name : {"V", "W"}) {
    Exec(std::string("CREATE TABLE ") + name +
         " (ID AUTOINC, K INTEGER NOT NULL, S STRING(20), B BLOB, PRIMARY KEY (ID))");
    Exec(std::string("CREATE UNIQUE INDEX ByK ON ") + name + " (K)");
  }
  struct Row {
    Variant id, k;
    std::string s, b;
    bool stored;
  };
  const Row rows[] = {
      {Variant(5), Variant(1), "first", "blob one", true},
      {Variant(7), Variant(1), "same key", "x", false},
      {Variant(5), Variant(2), "same id", "", false},
      {Variant(8), Variant::Null(), "no key", "y", false},
      {Variant::Null(), Variant(2), "no id", "", false},
      {Variant(6), Variant(3), "", "third", true},
      {Variant(4), Variant(4), "below", "", true},
  };
  // The identifier goes last, so that its refusal comes after other fields took their values.
  const std::string values = " (K, S, B, ID) VALUES (:k, :s, :b, :id)";
  auto run = [&](TOrvelQuery& query, const Row& row) {
    query.ParamByName("id")->SetValue(row.id);
    query.ParamByName("k")->SetValue(row.k);
    query.ParamByName("s")->SetAsString(row.s);
    query.ParamByName("b")->SetAsBlob(row.b);
    return MessageOf([&] { query.ExecSQL(); });
  };
  TOrvelTable holder;
  holder.SetDatabaseName(dir_.path());
  holder.SetTableName("V");
  holder.Open();
  TOrvelQuery reused;
  Prepare(reused, "INSERT INTO V" + values);
  for (const Row& row : rows) {
    const std::string error = run(reused, row);
    TOrvelQuery fresh;
    Prepare(fresh, "INSERT INTO W" + values);
    std::string fresh_error = run(fresh, row);
    const size_t table = fresh_error.find("\"W\"");
    if (table != std::string::npos) fresh_error.replace(table, 3, "\"V\"");
    EXPECT_EQ(error, fresh_error) << row.s;
    EXPECT_EQ(error.empty(), row.stored) << row.s << ": " << error;
  }
  holder.Close();
  EXPECT_EQ(AllFields("V"),
            (Lines{"4|below|<null>|4|", "1|first|blob one|5|", "3|<null>|third|6|"}));
  EXPECT_EQ(AllFields("V"), AllFields("W"));
}

}  // namespace
}  // namespace orv::testing
