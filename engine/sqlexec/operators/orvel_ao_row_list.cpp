/*
 * Reads an operator's key columns into flat row-major arrays (TOrvRowValues), and orders and
 * compares those rows. Keys are held as 64-bit integers with NULL flags when every key column is
 * an integer, otherwise as TOrvValue. ReadRowValues first tries the stored records behind the
 * rows, found through LeafRows and StoredColumn; when most of a table's records are touched, it
 * uses a cached per-table copy of the integer fields (IntegerColumns). Failing that, it seeks each
 * row. SortedRowOrder puts NULLs first: it uses a counting or keyed sort for one integer key and a
 * stable sort through CompareRows otherwise.
 */
#include "engine/sqlexec/operators/orvel_ao_row_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/storage/stored_types.h"

namespace orv {

namespace {

bool IsIntegerType(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

// memcpy reads a field at any alignment without breaking aliasing rules.
template <typename T>
int64_t Load(const uint8_t* data) {
  T number;
  std::memcpy(&number, data, sizeof number);
  return static_cast<int64_t>(number);
}

int64_t LoadInteger(TFieldType type, const uint8_t* data) {
  switch (type) {
    case ftSmallint:
      return Load<int16_t>(data);
    case ftWord:
      return Load<uint16_t>(data);
    case ftLargeint:
      return Load<int64_t>(data);
    // ftInteger and ftAutoInc are read as 32 bits; callers check IsIntegerType first.
    default:
      return Load<int32_t>(data);
  }
}

// An integer held in a stored field; false when the field holds another type.
bool StoredInteger(const TOrvelAO::TStoredValue& where, int64_t& number, bool& null) {
  null = where.Null;
  // A value already marked Null is NULL without reading the record.
  if (null) return true;
  const TOrvelTableFiles& table = where.Table->DataManager()->Table();
  const auto field = static_cast<size_t>(where.Field);
  const FieldHeaderType& header = table.Fields()[field];
  // A stored field of another type returns false so the caller reads the column value instead.
  if (!IsIntegerType(static_cast<uint8_t>(header.Type))) return false;
  null = table.Geometry().IsNull(where.Image, where.Field);
  if (null) return true;
  number = LoadInteger(header.Type, where.Image + table.Geometry().FieldOffsets[field]);
  return true;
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
  // Values are row-major: key k of row r sits at r * width + k, so with two keys the second key of
  // row 3 is at 7.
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
      // A stored integer is read from the record, otherwise through the column value; a single
      // non-integer value fails the whole read.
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

// A data manager's lock for a run of record reads, which then skip it one by one.
class TLockGuard {
 public:
  explicit TLockGuard(TOrvelDataManager& dm) : dm_(dm) { dm_.Lock(); }
  ~TLockGuard() { dm_.Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TOrvelDataManager& dm_;
};

// Values read straight from the stored records behind the input's rows; false when a column
// is no stored field of them (nothing is kept then).
bool ReadFromLeafRows(TOrvelAO& input, const std::vector<int32_t>& columns, TOrvRowValues& values) {
  const std::shared_ptr<const TOrvLeafRows> rows = input.LeafRows();
  // The leaf rows must cover exactly the input's rows.
  if (rows == nullptr || rows->Rows != values.RowCount) return false;
  std::vector<size_t> leaf_of(columns.size());
  std::vector<int32_t> field_of(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) {
    TOrvelAO* leaf = nullptr;
    // Every column must be a stored field of one of the listed leaves, else the caller reads row
    // by row.
    if (!input.StoredColumn(columns[k], leaf, field_of[k])) return false;
    leaf_of[k] = static_cast<size_t>(std::find(rows->Leaves.begin(), rows->Leaves.end(), leaf) -
                                     rows->Leaves.begin());
    if (leaf_of[k] == rows->Leaves.size()) return false;
  }
  const size_t width = columns.size();
  if (values.Integers) {
    // Where each column's integer lies in its leaf's records.
    struct TIntegerField {
      TOrvelDataManager* dm;
      const TRecordGeometry* geometry;
      int32_t field;
      int32_t offset;
      TFieldType type;
    };
    std::vector<TIntegerField> fields;
    for (size_t k = 0; k < width; ++k) {
      TOrvelDataManager* dm = rows->Leaves[leaf_of[k]]->ResultTable->DataManager();
      const TOrvelTableFiles& table = dm->Table();
      // The record identifier is read as a 32-bit integer at its own offset and is never NULL.
      if (field_of[k] == kIdentifierFieldNo) {
        fields.push_back(
            {dm, &table.Geometry(), field_of[k], table.Geometry().IdentifierOffset(), ftInteger});
        continue;
      }
      const auto field = static_cast<size_t>(field_of[k]);
      const TFieldType type = table.Fields()[field].Type;
      // A column declared integer but stored as another type sends the caller to the generic read.
      if (!IsIntegerType(static_cast<uint8_t>(type))) return false;
      fields.push_back(
          {dm, &table.Geometry(), field_of[k], table.Geometry().FieldOffsets[field], type});
    }
    values.Ints.resize(values.RowCount * width);
    values.Nulls.resize(values.RowCount * width);
    for (size_t k = 0; k < width; ++k) {
      const TIntegerField& f = fields[k];
      const std::vector<int32_t>& records = rows->Records[leaf_of[k]];
      // Rows of a join visit the records in key order of another column: the leaf's integer
      // columns are read in record order once, then picked by record number.
      const auto stored = static_cast<size_t>(f.dm->RecordCount());
      // Above 64 rows, when the table holds at most four records per row, the leaf's cached
      // columns are used: 100 rows over 300 records use the cache, while 100 rows over 500 records
      // read each record under one lock.
      if (values.RowCount > 64 && stored <= 4 * values.RowCount) {
        const TOrvIntegerColumns& cached = rows->Leaves[leaf_of[k]]->IntegerColumns();
        // Slot field+1 is the slot IntegerColumns fills for the field, with the identifier
        // included.
        const auto slot = static_cast<size_t>(f.field + 1);
        const std::vector<int64_t>& column = cached.Values[slot];
        const std::vector<uint8_t>& column_null = cached.Nulls[slot];
        for (size_t row = 0; row < values.RowCount; ++row) {
          const size_t at = row * width + k;
          const int32_t record = records[row];
          // Record -1, the NULL side of an outer join row, reads as NULL.
          const bool null = record < 0 || column_null[static_cast<size_t>(record)] != 0;
          values.Nulls[at] = null ? 1 : 0;
          values.Ints[at] = null ? 0 : column[static_cast<size_t>(record)];
        }
        continue;
      }
      // One lock covers the whole run of GetRecordPtr calls.
      TLockGuard lock(*f.dm);
      for (size_t row = 0; row < values.RowCount; ++row) {
        const size_t at = row * width + k;
        const int32_t record = records[row];
        const uint8_t* image = record < 0 ? nullptr : f.dm->GetRecordPtr(record);
        const bool null = image == nullptr ||
                          (f.field != kIdentifierFieldNo && f.geometry->IsNull(image, f.field));
        values.Nulls[at] = null ? 1 : 0;
        values.Ints[at] = null ? 0 : LoadInteger(f.type, image + f.offset);
      }
    }
    return true;
  }
  values.Values.resize(values.RowCount * width);
  for (size_t row = 0; row < values.RowCount; ++row) {
    for (size_t k = 0; k < width; ++k) {
      TOrvValue& value = values.Values[row * width + k];
      const int32_t record = rows->Records[leaf_of[k]][row];
      // A missing record gives a NULL of the column's declared type.
      if (record < 0) {
        value.SetNull(input.Columns[static_cast<size_t>(columns[k])].DataType);
        continue;
      }
      TOrvelTable& table = *rows->Leaves[leaf_of[k]]->ResultTable;
      // The leaf's table is positioned on the record before the field is read.
      table.SetSqlRecord(record);
      table.GetFieldValue(value, field_of[k], true);
    }
  }
  return true;
}

// Rows of one integer column in key order by counting, when the keys span a range not much
// wider than their number; stable, NULL first.
bool CountingOrder(const TOrvRowValues& values, std::vector<int32_t>& order) {
  const size_t n = values.RowCount;
  int64_t low = 0;
  int64_t high = -1;
  for (size_t i = 0; i < n; ++i) {
    if (values.Nulls[i] != 0) continue;
    const int64_t key = values.Ints[i];
    // high < low marks that no non-NULL key has been seen yet.
    if (high < low) {
      low = high = key;
    } else {
      low = std::min(low, key);
      high = std::max(high, key);
    }
  }
  // Slot 0 holds the NULLs, slot 1 + key - low each key.
  const uint64_t span = high < low ? 0 : static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  // With no non-NULL key the span is 0. The range is measured unsigned so that any span can be
  // compared; one wider than 4n+1024 falls back to sorting.
  if (span > 4 * n + 1024) return false;
  // The array holds span+1 key slots, the NULL slot, and one spare so that counts can be stored
  // one slot up.
  std::vector<int32_t> start(static_cast<size_t>(span) + 3, 0);
  auto slot = [&](size_t i) {
    return values.Nulls[i] != 0 ? size_t{0} : static_cast<size_t>(values.Ints[i] - low) + 1;
  };
  // Counts go one slot up, so after the prefix sum start[s] is the first output position of slot
  // s; placing rows in input order keeps equal keys stable. Keys 5, NULL, 3, 5 give low 3, span 2,
  // start 0,1,2,2,4 and order 1,2,0,3.
  for (size_t i = 0; i < n; ++i) ++start[slot(i) + 1];
  for (size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
  order.resize(n);
  for (size_t i = 0; i < n; ++i)
    order[static_cast<size_t>(start[slot(i)]++)] = static_cast<int32_t>(i);
  return true;
}

}  // namespace

void TOrvRowValues::Get(size_t row, size_t column, TOrvValue& value) const {
  const size_t at = row * Width + column;
  // Integer keys come out as Largeint whatever their stored width.
  if (!Integers) {
    value = Values[at];
  } else if (Nulls[at] != 0) {
    value.SetNull(ftLargeint);
  } else {
    value.SetLargeint(Ints[at]);
  }
}

const TOrvIntegerColumns& TOrvelAO::IntegerColumns() {
  TOrvelDataManager& dm = *ResultTable->DataManager();
  // The lock is held while the cache is checked and while it is rebuilt.
  TLockGuard lock(dm);
  const TOrvelTableFiles& table = dm.Table();
  const int32_t records = dm.RecordCount();
  const int32_t change = table.Header().ChangeCounter;
  // The copy stays valid while the record count and the table header's change counter are
  // unchanged.
  if (integer_columns_ != nullptr && integer_columns_->Records == records &&
      integer_columns_->ChangeCounter == change)
    return *integer_columns_;
  integer_columns_.reset();
  auto columns = std::make_unique<TOrvIntegerColumns>();
  columns->Records = records;
  columns->ChangeCounter = change;
  const TRecordGeometry& geometry = table.Geometry();
  struct TField {
    size_t slot;
    int32_t field;
    int32_t offset;
    TFieldType type;
  };
  // Slot 0 holds the record identifier and slot f+1 holds integer field f; slots of other fields
  // stay empty.
  std::vector<TField> fields = {{0, kIdentifierFieldNo, geometry.IdentifierOffset(), ftInteger}};
  for (size_t f = 0; f < table.Fields().size(); ++f)
    if (IsIntegerType(static_cast<uint8_t>(table.Fields()[f].Type)))
      fields.push_back(
          {f + 1, static_cast<int32_t>(f), geometry.FieldOffsets[f], table.Fields()[f].Type});
  columns->Values.resize(table.Fields().size() + 1);
  columns->Nulls.resize(table.Fields().size() + 1);
  for (const TField& f : fields) {
    columns->Values[f.slot].resize(static_cast<size_t>(records));
    columns->Nulls[f.slot].resize(static_cast<size_t>(records));
  }
  for (int32_t r = 0; r < records; ++r) {
    const uint8_t* image = dm.GetRecordPtr(r);
    for (const TField& f : fields) {
      // The identifier has no NULL bit.
      const bool null = f.field != kIdentifierFieldNo && geometry.IsNull(image, f.field);
      columns->Nulls[f.slot][static_cast<size_t>(r)] = null ? 1 : 0;
      columns->Values[f.slot][static_cast<size_t>(r)] =
          null ? 0 : LoadInteger(f.type, image + f.offset);
    }
  }
  integer_columns_ = std::move(columns);
  return *integer_columns_;
}

TOrvRowValues ReadRowValues(TOrvelAO& input, const std::vector<int32_t>& columns) {
  TOrvRowValues values;
  values.Width = columns.size();
  values.RowCount = static_cast<size_t>(input.RowCount());
  // Integers holds only when there is at least one key column and each is declared an integer
  // type; the readers below may still drop it.
  values.Integers = !columns.empty();
  for (int32_t column : columns)
    if (column < 0 || column >= input.ColumnCount() ||
        !IsIntegerType(input.Columns[static_cast<size_t>(column)].DataType))
      values.Integers = false;
  // Stored records are read first; if that fails, values are read by seeking each row.
  if (ReadFromLeafRows(input, columns, values)) {
    input.SeekRow(-1);
    return values;
  }
  // An integer read that meets a non-integer value is discarded, and the values are read again as
  // TOrvValue.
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
  // When both sides are integer, keys are compared one by one on the raw numbers, with NULL below
  // any value and equal to NULL.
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
    // An integer side is turned into a Largeint value so that Compare can mix it with the other
    // side's type.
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
  // This fast path needs one integer key covering all rows.
  if (values.Integers && values.Width == 1 && static_cast<size_t>(rows) == values.RowCount) {
    // One integer key: sorted as (NULL first, key, row), which keeps equal keys in input order.
    struct TKeyedRow {
      bool not_null;
      int64_t key;
      int32_t row;
      bool operator<(const TKeyedRow& other) const {
        // A NULL key sorts before every value, and the row field orders equal keys by input row,
        // so std::sort yields a stable order.
        if (not_null != other.not_null) return !not_null;
        if (key != other.key) return key < other.key;
        return row < other.row;
      }
    };
    if (std::vector<int32_t> order; CountingOrder(values, order)) return order;
    std::vector<TKeyedRow> keyed(static_cast<size_t>(rows));
    for (size_t i = 0; i < keyed.size(); ++i)
      keyed[i] = {values.Nulls[i] == 0, values.Nulls[i] == 0 ? values.Ints[i] : 0,
                  static_cast<int32_t>(i)};
    std::sort(keyed.begin(), keyed.end());
    std::vector<int32_t> order(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].row;
    return order;
  }
  // Several keys or non-integer keys: row numbers are stable-sorted by CompareRows, so equal rows
  // keep input order.
  std::vector<int32_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return CompareRows(values, static_cast<size_t>(a), values, static_cast<size_t>(b), errors) < 0;
  });
  return order;
}

TOrvRowValues ConcatenateRows(const std::vector<std::pair<int32_t, int32_t>>& rows,
                              const TOrvRowValues& first, const TOrvRowValues& second) {
  TOrvRowValues all;
  all.Width = first.Width;
  all.RowCount = rows.size();
  // The result is integer only when both inputs are; otherwise integer entries become Largeint
  // values through Get.
  all.Integers = first.Integers && second.Integers;
  const size_t width = all.Width;
  if (all.Integers) {
    all.Ints.resize(rows.size() * width);
    all.Nulls.resize(rows.size() * width);
  } else {
    all.Values.resize(rows.size() * width);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each entry picks a source (0 for first, anything else for second) and a row in it: entries
    // (0,2),(1,0) copy first's row 2, then second's row 0.
    const TOrvRowValues& from = rows[i].first == 0 ? first : second;
    const auto row = static_cast<size_t>(rows[i].second);
    for (size_t k = 0; k < width; ++k) {
      const size_t at = i * width + k;
      if (all.Integers) {
        all.Ints[at] = from.Ints[row * width + k];
        all.Nulls[at] = from.Nulls[row * width + k];
      } else {
        from.Get(row, k, all.Values[at]);
      }
    }
  }
  return all;
}

std::vector<int32_t> OutputColumns(const TOrvelAO& op) {
  // An explicit selection takes precedence; otherwise every column that is not hidden is returned,
  // in order.
  if (!op.SelectedColumns.empty()) return op.SelectedColumns;
  std::vector<int32_t> columns;
  for (int32_t i = 0; i < op.ColumnCount(); ++i)
    if (!op.Columns[static_cast<size_t>(i)].Hidden) columns.push_back(i);
  return columns;
}

}  // namespace orv
