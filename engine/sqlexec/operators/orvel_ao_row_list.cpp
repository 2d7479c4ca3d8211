#include "engine/sqlexec/operators/orvel_ao_row_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"

namespace orv {

namespace {

bool IsIntegerType(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

template <typename T>
int64_t Load(const uint8_t* data) {
  T number;
  std::memcpy(&number, data, sizeof number);
  return static_cast<int64_t>(number);
}

// An integer held in a stored field; false when the field holds another type.
bool StoredInteger(const TOrvelAO::TStoredValue& where, int64_t& number, bool& null) {
  null = where.Null;
  if (null) return true;
  const TOrvelTableFiles& table = where.Table->DataManager()->Table();
  const auto field = static_cast<size_t>(where.Field);
  const FieldHeaderType& header = table.Fields()[field];
  if (!IsIntegerType(static_cast<uint8_t>(header.Type))) return false;
  null = table.Geometry().IsNull(where.Image, where.Field);
  if (null) return true;
  const uint8_t* data = where.Image + table.Geometry().FieldOffsets[field];
  switch (header.Type) {
    case ftSmallint:
      number = Load<int16_t>(data);
      return true;
    case ftWord:
      number = Load<uint16_t>(data);
      return true;
    case ftLargeint:
      number = Load<int64_t>(data);
      return true;
    default:
      number = Load<int32_t>(data);
      return true;
  }
}

bool ValueInteger(const TOrvValue& value, int64_t& number, bool& null) {
  null = value.IsNull();
  if (null) return true;
  switch (value.DataType()) {
    case ftSmallint:
      number = value.AsSmallint();
      return true;
    case ftWord:
      number = value.AsWord();
      return true;
    case ftLargeint:
      number = value.AsLargeint();
      return true;
    case ftInteger:
    case ftAutoInc:
      number = value.AsInteger();
      return true;
    default:
      return false;
  }
}

bool ReadIntegers(TOrvelAO& input, const std::vector<int32_t>& columns, TOrvRowValues& values) {
  const size_t count = values.RowCount * columns.size();
  values.Ints.resize(count);
  values.Nulls.resize(count);
  TOrvelAO::TStoredValue where;
  TOrvValue value;
  for (size_t row = 0; row < values.RowCount; ++row) {
    input.SeekRow(static_cast<int32_t>(row));
    for (size_t k = 0; k < columns.size(); ++k) {
      const size_t at = row * columns.size() + k;
      int64_t number = 0;
      bool null = false;
      if (!input.LocateStoredValue(columns[k], where) || !StoredInteger(where, number, null)) {
        input.GetColumnValue(value, columns[k], true);
        if (!ValueInteger(value, number, null)) return false;
      }
      values.Ints[at] = number;
      values.Nulls[at] = null ? 1 : 0;
    }
  }
  return true;
}

}  // namespace

void TOrvRowValues::Get(size_t row, size_t column, TOrvValue& value) const {
  const size_t at = row * Width + column;
  if (!Integers) {
    value = Values[at];
  } else if (Nulls[at] != 0) {
    value.SetNull(ftLargeint);
  } else {
    value.SetLargeint(Ints[at]);
  }
}

TOrvRowValues ReadRowValues(TOrvelAO& input, const std::vector<int32_t>& columns) {
  TOrvRowValues values;
  values.Width = columns.size();
  values.RowCount = static_cast<size_t>(input.RowCount());
  values.Integers = !columns.empty();
  for (int32_t column : columns)
    if (column < 0 || column >= input.ColumnCount() ||
        !IsIntegerType(input.Columns[static_cast<size_t>(column)].DataType))
      values.Integers = false;
  if (values.Integers && !ReadIntegers(input, columns, values)) {
    values.Integers = false;
    values.Ints.clear();
    values.Nulls.clear();
  }
  if (!values.Integers) {
    values.Values.resize(values.RowCount * columns.size());
    for (size_t row = 0; row < values.RowCount; ++row) {
      input.SeekRow(static_cast<int32_t>(row));
      for (size_t k = 0; k < columns.size(); ++k)
        input.GetColumnValue(values.Values[row * columns.size() + k], columns[k], true);
    }
  }
  input.SeekRow(-1);
  return values;
}

int CompareRows(const TOrvRowValues& a, size_t row_a, const TOrvRowValues& b, size_t row_b,
                const TOrvCompareErrors* errors) {
  if (a.Integers && b.Integers) {
    const size_t at_a = row_a * a.Width;
    const size_t at_b = row_b * b.Width;
    for (size_t k = 0; k < a.Width; ++k) {
      const bool null_a = a.Nulls[at_a + k] != 0;
      const bool null_b = b.Nulls[at_b + k] != 0;
      if (null_a || null_b) {
        if (null_a && null_b) continue;
        return null_a ? -1 : 1;
      }
      const int64_t x = a.Ints[at_a + k];
      const int64_t y = b.Ints[at_b + k];
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  TOrvValue x_value;
  TOrvValue y_value;
  for (size_t k = 0; k < a.Width; ++k) {
    const bool null_a = a.IsNull(row_a, k);
    const bool null_b = b.IsNull(row_b, k);
    if (null_a || null_b) {
      if (null_a && null_b) continue;
      return null_a ? -1 : 1;
    }
    const TOrvValue* x = a.Integers ? &x_value : &a.Values[row_a * a.Width + k];
    const TOrvValue* y = b.Integers ? &y_value : &b.Values[row_b * b.Width + k];
    if (a.Integers) a.Get(row_a, k, x_value);
    if (b.Integers) b.Get(row_b, k, y_value);
    TOrvCompareResult result;
    try {
      result = Compare(*x, *y, false, false);
    } catch (const EOrvException& e) {
      if (errors == nullptr) throw;
      // Anything else Compare raises is a failed conversion of one side to the common type.
      const int code = e.NativeError() == 28 ? errors->UnsupportedCode : errors->CastCode;
      if (k < errors->Names.size())
        throw EOrvException::Fmt(code, {}, errors->Names[k].first, errors->Names[k].second);
      throw EOrvException(code);
    }
    if (result == crLess) return -1;
    if (result == crGreater) return 1;
  }
  return 0;
}

std::vector<int32_t> SortedRowOrder(const TOrvRowValues& values, int32_t rows,
                                    const TOrvCompareErrors* errors) {
  std::vector<int32_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return CompareRows(values, static_cast<size_t>(a), values, static_cast<size_t>(b), errors) < 0;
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
