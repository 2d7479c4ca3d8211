#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/orv_value.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_row_source.h"
#include "engine/sqlexec/expressions/orv_select_list.h"

namespace orv {

class TOrvelAO;
class TOrvelTable;

// One column of an operator: stored in a table, read from an input operator, or computed.
struct TOrvFieldLink {
  std::string Name;
  uint8_t DataType = ftUnknown;
  int32_t DataSize = 0;
  std::string DisplayName;
  TOrvelAO* SourceAO = nullptr;
  TOrvelTable* SourceDataset = nullptr;
  int32_t SourceIndex = -1;
  bool Hidden = true;
  bool OwnsExpression = false;
  bool IsAggregate = false;
  std::unique_ptr<TOrvExpression> Expression;
};

// An operator's rows as records of the stored tables beneath it: Records[l][row] is the
// physical record of Leaves[l]'s result table behind the row, -1 where that side is NULL.
struct TOrvLeafRows {
  std::vector<TOrvelAO*> Leaves;
  std::vector<std::vector<int32_t>> Records;
  size_t Rows = 0;
};

// The integer fields and the identifier of a table's records in record order, read in one
// pass: joins read their keys in the orders of other keys, and would otherwise visit the
// records once for every key.
struct TOrvIntegerColumns {
  int32_t Records = 0;
  int32_t ChangeCounter = 0;
  // By table field + 1 (0: the identifier); empty for fields of other types.
  std::vector<std::vector<int64_t>> Values;
  std::vector<std::vector<uint8_t>> Nulls;
};

// A relational operator: a list of columns and a cursor over rows. Operators that are not a
// table are run once into a temporary in-memory result table, which later reads walk; inputs
// are freed once the result exists. The result table is deleted with its operator.
class TOrvelAO : public TOrvRowSource {
 public:
  TOrvelAO();
  ~TOrvelAO() override;
  TOrvelAO(const TOrvelAO&) = delete;
  TOrvelAO& operator=(const TOrvelAO&) = delete;

  bool PrepareLive = false;
  bool IsTableSource = false;
  bool NeedsLookahead = false;
  std::unique_ptr<TOrvExpression> Condition;
  int32_t MaxRows = -1;
  int32_t FirstRow = -1;
  bool IntoInMemory = false;
  std::string IntoTableName;
  std::string IntoDatabaseFileName;
  std::string TableName;
  std::string Alias;
  bool Materialized = false;
  std::unique_ptr<TOrvelTable> ResultTable;
  std::vector<int32_t> SelectedColumns;
  bool NullLeft = false;
  bool NullRight = false;
  std::string SortFields;
  std::string DescendingFields;
  std::string CaseInsensitiveFields;
  std::string DistinctFields;
  bool HasExpressions = false;
  std::vector<TOrvFieldLink> Columns;
  std::unique_ptr<TOrvelAO> Left;
  std::unique_ptr<TOrvelAO> Right;

  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }

  // Iteration over the operator's own input, before it is materialised.
  virtual void SourceFirst() {}
  virtual void SourceNext() {}
  virtual bool SourceEof() { return true; }
  virtual int32_t SourceRecordCount();
  // The result once materialised, the input before.
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual int32_t RecordCount();

  virtual void MakeColumnNamesUnique();
  virtual void Materialize();
  virtual void Prepare(bool live);
  void SetCondition(std::unique_ptr<TOrvExpression> condition) override;
  virtual void SetRange(int32_t first_row, int32_t max_rows);
  virtual void SetSelectList(TOrvFields& items, bool distinct);
  virtual int32_t FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                              std::vector<int32_t>& indexes) override;
  virtual std::string GetColumnName(int32_t index, bool follow_sources);
  virtual void GetColumnValue(TOrvValue& value, int32_t index, bool include_hidden);
  virtual void ApplySortIndex();
  virtual void SetSortFields(std::string fields, std::string descending,
                             std::string case_insensitive);

  // Where a column's value of the current row lies in a stored record: the table and the
  // image it reads, or Null. False when the value must be read as a value (computed, the
  // record identifier, no record at hand).
  struct TStoredValue {
    TOrvelTable* Table = nullptr;
    const uint8_t* Image = nullptr;
    int32_t Field = -1;
    bool Null = false;
  };
  virtual bool LocateStoredValue(int32_t index, TStoredValue& where);

  // Random access to the operator's rows in their order, for merging inputs; -1 leaves them.
  virtual int32_t RowCount();
  virtual void SeekRow(int32_t row);

  // The rows as stored records, so that they are read without positioning every input; null
  // when they are not made of stored records alone.
  virtual std::shared_ptr<const TOrvLeafRows> LeafRows();
  // Those of the result table as it is now.
  const TOrvIntegerColumns& IntegerColumns();
  // The stored field of a leaf (see LeafRows) a column reads, kIdentifierFieldNo for the leaf's
  // record identifier; false for any other column.
  virtual bool StoredColumn(int32_t index, TOrvelAO*& leaf, int32_t& field);

  // TOrvRowSource.
  std::string ColumnName(int32_t index) override { return GetColumnName(index, true); }
  uint8_t ColumnType(int32_t index) override;
  int32_t ColumnSize(int32_t index) override;
  void ColumnValue(int32_t index, TOrvValue& value) override { GetColumnValue(value, index, true); }
  TOrvRowSource* LeftInput() override { return Left.get(); }
  TOrvRowSource* RightInput() override { return Right.get(); }
  bool FindDbInfo(TDbInfo& info) override;

 protected:
  // Qualifier check of a table source; true for other operators.
  virtual bool AnswersTo(std::string_view qualifier) const;
  // Columns of the inputs that [qualifier.]name names, mapped to this operator's columns.
  int32_t FindInInputs(std::string_view name, std::string_view qualifier, bool reveal,
                       std::vector<int32_t>& indexes);
  void CheckColumnIndex(int32_t index, int code) const;
  void DeleteResultTable();
  // Field definitions of the selected columns; collects the output names.
  void DefineResultFields(TOrvelTable& table, std::vector<int32_t>& output);
  // A new result table, named by the INTO settings or temporary, open; output as above. A
  // temporary one is laid out in memory for about expected_rows rows.
  void CreateResultTable(std::vector<int32_t>& output, const TDbInfo* info,
                         int32_t expected_rows = 0);
  void MaterializeThroughCopy();

  // Appends result rows, applying the range of rows when no sorting defers it.
  struct TResultWriter {
    TOrvelTable& table;
    int32_t first_row = -1;
    int32_t max_rows = -1;
    int32_t row_no = 0;
    int32_t written = 0;
    bool inserting = false;
    bool done = false;
    bool Admit();
    void Append();
    // Whole record images, one after the other.
    void AppendImages(uint8_t* images, int32_t count);
  };
  void FillFromSource(const std::vector<int32_t>& output, TResultWriter& writer);
  void FillFromLeafRows(const TOrvLeafRows& rows, const std::vector<int32_t>& output,
                        TResultWriter& writer);

  bool prepared_ = false;
  std::unique_ptr<TOrvIntegerColumns> integer_columns_;
};

// Session and database of the first table source, left inputs first; raises when there is
// none.
TOrvRowSource::TDbInfo GetDbInfo(TOrvelAO& tree);
// Two operators with the same non-empty alias (ignoring case) raise 1093.
void CheckAliases(TOrvelAO& tree);

}  // namespace orv
