/*
 * Gives query tests a shared engine fixture: SetUp builds three small integer tables A, B and C in
 * the test directory and points the query context at it. Run parses, executes and flattens a
 * query's result into "v|v" strings. A zero in a TableSpec row leaves that field unset, so it
 * reads back as NULL, shown as an empty field. RunCode turns a thrown engine exception into its
 * native error code, and Sorted lets results be compared without regard to row order.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {

// Integer columns; 0 stands for NULL.
struct TableSpec {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::vector<int>> rows;
};

class QueryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create({"A", {"K", "V"}, {{1, 10}, {2, 20}, {3, 30}, {0, 40}, {2, 50}}});
    Create({"B", {"K", "W"}, {{2, 1}, {2, 5}, {3, 2}, {4, 7}, {0, 9}}});
    Create({"C", {"W", "X"}, {{1, 100}, {5, 500}, {7, 700}}});
    query_.DatabaseName = dir_.path();
  }

  void Create(const TableSpec& spec) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(spec.name);
    for (const std::string& field : spec.fields) table.FieldDefs().Add(field, ftInteger);
    table.CreateTable();
    table.Open();
    for (const std::vector<int>& row : spec.rows) {
      table.Append();
      for (size_t f = 0; f < row.size(); ++f)
        if (row[f] != 0) table.FieldByName(spec.fields[f])->SetAsInteger(row[f]);
      table.Post();
    }
    table.Close();
  }

  // Runs a query the way the query component does and gives its rows as "v|v" (NULL empty).
  std::vector<std::string> Run(const std::string& sql) {
    TOrvelLexer lexer(sql, nullptr);
    lexer.NextCommand();
    TOrvelSQLUnion select(&lexer);
    select.CheckAllTokensUsed();
    select.Execute(query_, true);
    TOrvelAO& root = *select.GetRoot();
    TOrvelTable& table = *select.GetResultDataset();
    std::vector<int32_t> fields;
    // When the root reads one table directly, the filter is applied here through
    // ApplyConditionToTable and only SelectedColumns are shown; any other root's result dataset is
    // printed column by column.
    if (root.IsTableSource) {
      static_cast<TOrvelAOTable&>(root).ApplyConditionToTable();
      fields = root.SelectedColumns;
    } else {
      for (int32_t f = 0; f < table.FieldCount(); ++f) fields.push_back(f);
    }
    std::vector<std::string> rows;
    // A table result leaves DISTINCT to the query component, as it does the filter.
    const bool distinct = root.IsTableSource && !root.DistinctFields.empty();
    for (table.First(); !table.Eof(); table.Next()) {
      std::string line;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '|';
        line += table.Fields()[fields[i]]->AsString();
      }
      // Duplicates are dropped by a linear search over the rows already kept, so the first
      // occurrence keeps its place.
      if (!distinct || std::find(rows.begin(), rows.end(), line) == rows.end())
        rows.push_back(line);
    }
    return rows;
  }

  int RunCode(const std::string& sql) {
    try {
      Run(sql);
      return 0;
    } catch (const EOrvException& e) {
      // Only EOrvException is turned into a code; any other exception passes through to the test.
      return e.NativeError();
    }
  }

  TOrvQueryContext query_;
};

inline std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace orv::testing
