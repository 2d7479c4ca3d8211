#pragma once

#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv::testing {

// The rows of an operator's result as "value|value" (an empty value for NULL).
inline std::vector<std::string> ResultRows(TOrvelAO& op) {
  std::vector<std::string> rows;
  TOrvelTable& table = *op.ResultTable;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string line;
    for (int f = 0; f < table.FieldCount(); ++f) {
      if (f > 0) line += '|';
      line += table.Fields()[f]->AsString();
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace orv::testing
