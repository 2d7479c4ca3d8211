#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// Values of chosen columns of every row of a materialised operator, row-major, with the
// ordering the set operations, grouping and joins merge by: column by column, NULL first.
// When every chosen column holds integers the rows are kept as plain numbers (Integers), which
// read and compare without a value per field.
struct TOrvRowValues {
  size_t Width = 0;
  size_t RowCount = 0;
  bool Integers = false;
  std::vector<TOrvValue> Values;
  std::vector<int64_t> Ints;
  std::vector<uint8_t> Nulls;

  size_t Rows() const { return RowCount; }
  bool IsNull(size_t row, size_t column) const {
    return Integers ? Nulls[row * Width + column] != 0 : Values[row * Width + column].IsNull();
  }
  bool HasNull(size_t row) const {
    for (size_t k = 0; k < Width; ++k)
      if (IsNull(row, k)) return true;
    return false;
  }
  // The field as a value, whichever way it is kept.
  void Get(size_t row, size_t column, TOrvValue& value) const;
};

// How an operator reports two values that cannot be compared: the codes that replace an
// unsupported type (28) and any other failure to bring both to a common type, and per compared
// column the names of its two sides, when the message shows them.
struct TOrvCompareErrors {
  int CastCode = 0;
  int UnsupportedCode = 0;
  std::vector<std::pair<std::string, std::string>> Names;
};

TOrvRowValues ReadRowValues(TOrvelAO& input, const std::vector<int32_t>& columns);
// -1, 0 or 1; two NULLs are equal.
int CompareRows(const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b, size_t row_b,
                const TOrvCompareErrors* errors = nullptr);
// Row numbers in ascending order; equal rows keep their input order.
std::vector<int32_t> SortedRowOrder(const TOrvRowValues& values, int32_t rows,
                                    const TOrvCompareErrors* errors = nullptr);
// The rows (side, row) picks from two equally wide value lists (side 0 the first), in that
// order; integers stay integers only when both lists hold them.
TOrvRowValues ConcatenateRows(const std::vector<std::pair<int32_t, int32_t>>& rows,
                              const TOrvRowValues& first, const TOrvRowValues& second);
// The columns an operator shows: its selection, else its visible columns.
std::vector<int32_t> OutputColumns(const TOrvelAO& op);

}  // namespace orv
