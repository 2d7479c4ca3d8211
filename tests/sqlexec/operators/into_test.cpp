/*
 * Checks that a query operator given IntoTableName copies exactly the rows picked by its
 * condition, descending sort and TOP range into a new table, and that its RecordCount then equals
 * the number copied. Each kCases entry runs twice: once on a bare table operator and once wrapped
 * in a TOrvelAOTableExpr. The new table is read back through StoredRows. SetUp builds S with six
 * rows, and each run writes to its own target name so the runs do not collide.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "engine/sqlexec/operators/orvel_ao_table_expr.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

// Rows of S: K 1..6, N a name; "" is stored as an empty string, which reads as NULL.
class IntoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("S");
    table.FieldDefs().Add("K", ftInteger);
    table.FieldDefs().Add("N", ftString, 10);
    table.FieldDefs().Add("F", ftFloat);
    table.CreateTable();
    table.Open();
    const char* names[] = {"one", "", "three", "four", "five", "six"};
    for (int k = 1; k <= 6; ++k) {
      table.Append();
      table.FieldByName("K")->SetAsInteger(k);
      table.FieldByName("N")->SetAsString(names[k - 1]);
      // F is set only for even K, so odd rows keep it null: K 2, 4 and 6 get 0.5, 1 and 1.5.
      if (k % 2 == 0) table.FieldByName("F")->SetAsFloat(k / 4.0);
      table.Post();
    }
    table.Close();
  }

  static std::unique_ptr<TOrvExpression> Condition(const std::string& sql) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    auto expression = std::make_unique<TOrvExpression>(&lexer);
    expression->ParseCondition();
    return expression;
  }

  // The named table's rows as stored, read back through a fresh table component.
  std::vector<std::string> StoredRows(const std::string& name) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string line;
      for (int f = 0; f < table.FieldCount(); ++f) {
        if (f > 0) line += '|';
        // Nulls print as "null", so the row with the empty name reads "2|null|0.5".
        line += table.Fields()[f]->IsNull() ? "null" : table.Fields()[f]->AsString();
      }
      rows.push_back(line);
    }
    table.Close();
    return rows;
  }

  std::unique_ptr<TOrvelAOTable> Source() {
    return std::make_unique<TOrvelAOTable>("S", "", false, "", "", dir_.path(), "");
  }
};

// first and max of -1 leave the range open; first is a 1-based position in the selected order and
// max a row count; rows are the expected target contents in stored order.
struct TIntoCase {
  const char* condition;
  int32_t first;
  int32_t max;
  bool descending;
  std::vector<std::string> rows;
};

// For example, "K > 1" selects K 2..6, and first 2 with max 2 keeps the second and third rows, K 3
// and 4. Descending "K < 5" gives 4, 3, 2, 1 and keeps 3 and 2. "K > 10" must still create an
// empty target.
const TIntoCase kCases[] = {
    {"",
     -1,
     -1,
     false,
     {"1|one|null", "2|null|0.5", "3|three|null", "4|four|1", "5|five|null", "6|six|1.5"}},
    {"K > 2", -1, -1, false, {"3|three|null", "4|four|1", "5|five|null", "6|six|1.5"}},
    {"K > 1", 2, 2, false, {"3|three|null", "4|four|1"}},
    {"", -1, 2, true, {"6|six|1.5", "5|five|null"}},
    {"K < 5", 2, 2, true, {"3|three|null", "2|null|0.5"}},
    {"K > 10", -1, -1, false, {}},
};

void Configure(TOrvelAO& op, const TIntoCase& c, const std::string& into) {
  // An empty condition string sets no condition.
  if (c.condition[0] != '\0') {
    TOrvelLexer lexer(c.condition, nullptr);
    lexer.NextCommand();
    auto expression = std::make_unique<TOrvExpression>(&lexer);
    expression->ParseCondition();
    op.SetCondition(std::move(expression));
  }
  // Only descending cases set a sort; ascending cases rely on S being stored in ascending K.
  if (c.descending) op.SetSortFields("K", "K", "");
  // Always called, so -1 bounds pass through as well.
  op.SetRange(c.first, c.max);
  op.IntoTableName = into;
}

// A plain table root copies just the rows its condition, sort order and TOP range select, and
// the copy becomes its result.
TEST_F(IntoTest, PlainTableRootCopiesTheSelectedRows) {
  int n = 0;
  for (const TIntoCase& c : kCases) {
    // Targets T0..T5, one per case.
    const std::string into = "T" + std::to_string(n++);
    auto op = Source();
    TOrvFields all;
    op->SetSelectList(all, false);
    Configure(*op, c, into);
    op->Prepare(true);
    EXPECT_EQ(op->RecordCount(), static_cast<int32_t>(c.rows.size())) << into;
    // Destroys the operator before its target is read back through a fresh table component.
    op.reset();
    EXPECT_EQ(StoredRows(into), c.rows) << into << " " << c.condition;
    // Copying leaves the source's six rows in place.
    EXPECT_EQ(StoredRows("S").size(), 6u);
  }
}

// A computed layer above the table goes through materialisation; the same rows must result.
TEST_F(IntoTest, MaterialisedRootCopiesTheSameRows) {
  int n = 0;
  for (const TIntoCase& c : kCases) {
    const std::string into = "M" + std::to_string(n++);
    {
      // Scoped so the operator is destroyed before StoredRows reads its target.
      TOrvelAOTableExpr op(Source());
      TOrvFields all;
      op.SetSelectList(all, false);
      Configure(op, c, into);
      op.Prepare(true);
      EXPECT_EQ(op.RecordCount(), static_cast<int32_t>(c.rows.size())) << into;
    }
    EXPECT_EQ(StoredRows(into), c.rows) << into << " " << c.condition;
  }
}

}  // namespace
}  // namespace orv::testing
