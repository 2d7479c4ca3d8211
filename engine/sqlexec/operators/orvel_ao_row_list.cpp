#include "engine/sqlexec/operators/orvel_ao_row_list.h"

#include <algorithm>
#include <numeric>

namespace orv {

TOrvRowValues ReadRowValues(TOrvelAO& input, const std::vector<int32_t>& columns) {
  TOrvRowValues values;
  values.Width = columns.size();
  const int32_t rows = input.RowCount();
  values.Values.resize(static_cast<size_t>(rows) * columns.size());
  for (int32_t row = 0; row < rows; ++row) {
    input.SeekRow(row);
    for (size_t k = 0; k < columns.size(); ++k)
      input.GetColumnValue(values.Values[static_cast<size_t>(row) * columns.size() + k], columns[k],
                           true);
  }
  input.SeekRow(-1);
  return values;
}

int CompareRows(const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b, size_t row_b) {
  for (size_t k = 0; k < a.Width; ++k) {
    const TOrvValue& x = a.At(row_a, k);
    const TOrvValue& y = b.At(row_b, k);
    if (x.IsNull() || y.IsNull()) {
      if (x.IsNull() && y.IsNull()) continue;
      return x.IsNull() ? -1 : 1;
    }
    const TOrvCompareResult result = Compare(x, y, false, false);
    if (result == crLess) return -1;
    if (result == crGreater) return 1;
  }
  return 0;
}

std::vector<int32_t> SortedRowOrder(const TOrvRowValues& values, int32_t rows) {
  std::vector<int32_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return CompareRows(values, static_cast<size_t>(a), values, static_cast<size_t>(b)) < 0;
  });
  return order;
}

std::vector<int32_t> OutputColumns(const TOrvelAO& op) {
  if (!op.SelectedColumns.empty()) return op.SelectedColumns;
  std::vector<int32_t> columns;
  for (int32_t i = 0; i < op.ColumnCount(); ++i)
    if (!op.Columns[static_cast<size_t>(i)].Hidden) columns.push_back(i);
  return columns;
}

}  // namespace orv
