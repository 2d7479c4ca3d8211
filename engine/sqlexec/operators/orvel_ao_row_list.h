#pragma once

#include <cstdint>
#include <vector>

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// Values of chosen columns of every row of a materialised operator, row-major, with the
// ordering the set operations, grouping and joins merge by: column by column, NULL first.
struct TOrvRowValues {
  size_t Width = 0;
  std::vector<TOrvValue> Values;

  const TOrvValue& At(size_t row, size_t column) const { return Values[row * Width + column]; }
  size_t Rows() const { return Width == 0 ? 0 : Values.size() / Width; }
};

TOrvRowValues ReadRowValues(TOrvelAO& input, const std::vector<int32_t>& columns);
// -1, 0 or 1; two NULLs are equal.
int CompareRows(const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b, size_t row_b);
// Row numbers in ascending order; equal rows keep their input order.
std::vector<int32_t> SortedRowOrder(const TOrvRowValues& values, int32_t rows);
// The columns an operator shows: its selection, else its visible columns.
std::vector<int32_t> OutputColumns(const TOrvelAO& op);

}  // namespace orv
