// Parses arbitrary text as a condition and as a value, binds it to a small table and evaluates
// it on every row, also as an aggregate; only the engine's own errors may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sqlexec/expressions/orv_expression.h"
#include "platform/exception.h"
#include "tests/sqlexec/expressions/stub_row_source.h"

namespace {

// Three rows give IDs -1, 0 and 1, a null NAME in row 1 and a null W in row 2. They also include a
// string holding a quote and a percent sign, and a wide string with a non-ASCII character.
orv::testing::StubRowSource MakeTable() {
  orv::testing::StubRowSource table("t", {{"ID", orv::ftInteger, 4},
                                          {"NAME", orv::ftString, 20},
                                          {"PRICE", orv::ftFloat, 8},
                                          {"D", orv::ftDate, 8},
                                          {"W", orv::ftWideString, 20}});
  for (int i = 0; i < 3; ++i) {
    orv::TOrvValue id, name, price, date, wide;
    id.SetInteger(i - 1);
    if (i == 1)
      name.SetNull(orv::ftString);
    else
      name.SetString(i == 0 ? "Volga" : "o'ne%");
    price.SetFloat(i * 2.5);
    date.SetDate(45000 + i);
    if (i == 2)
      wide.SetNull(orv::ftWideString);
    else
      wide.SetWideString(u"\u0416x");
    table.AddRow({id, name, price, date, wide});
  }
  return table;
}

void Run(const std::string& text, bool condition) {
  // A fresh table for each run, so the row position left by the condition run does not carry into
  // the value run.
  orv::testing::StubRowSource table = MakeTable();
  try {
    orv::TOrvelLexer lexer(text, nullptr);
    // Text holding no command has nothing to parse.
    if (!lexer.NextCommand()) return;
    orv::TOrvExpression expression(&lexer);
    if (condition)
      expression.ParseCondition();
    else
      expression.ParseValue();
    expression.Bind(&table);
    std::string dump = expression.DumpTree();
    (void)expression.GetDataType();
    (void)expression.GetDataSize();
    orv::TOrvValue value;
    const bool aggregate = expression.IsAggregate();
    // An aggregate is reset, accumulated once per row and read once after the loop; any other
    // expression is evaluated on each row in turn.
    if (aggregate) expression.ResetAggregates();
    for (size_t row = 0; row < table.RowCount(); ++row) {
      table.SetRow(row);
      if (aggregate)
        expression.Accumulate();
      else
        expression.GetValue(nullptr, value);
    }
    if (aggregate) expression.GetValue(nullptr, value);
    std::string sql_text;
    // Renders the bound expression back to text against the table.
    expression.GetText(table, sql_text);
  } catch (const orv::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Run(text, true);
  Run(text, false);
  return 0;
}
