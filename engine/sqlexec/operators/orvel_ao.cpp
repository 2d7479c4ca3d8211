/*
 * Runs one node of the relational operator tree. Until Materialize runs, rows come through
 * SourceFirst, SourceNext and SourceEof, and columns resolve through links to Left, Right, a
 * dataset or an expression. Afterwards, navigation and every column read only the result table.
 * Prepare binds the condition, prepares the inputs, materializes and applies any sort index, in
 * that order. Materialize writes rows through the condition one by one, or copies stored leaf
 * records in chunks when there is no condition, or fills a named sorted or distinct result from an
 * unnamed copy.
 */
#include "engine/sqlexec/operators/orvel_ao.h"

#include <algorithm>
#include <cstring>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/files/little_endian.h"
#include "engine/storage/stored_types.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/random.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// Sort and descending lists arrive comma-separated; the temporary index takes them with
// semicolons.
std::string ReplaceAll(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// These are the types whose stored bytes are the whole value and can be copied between slots of
// the same layout; BLOBs and every other type go through a value.
bool IsByteCopyType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftLargeint:
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return true;
    default:
      return false;
  }
}

// Whether a stored field's bytes can stand for its value in the target field.
bool CanCopyStored(const TOrvelTableFiles& source, int32_t source_field,
                   const TOrvelTableFiles& target, int32_t field) {
  const FieldHeaderType& from = source.Fields()[static_cast<size_t>(source_field)];
  const FieldHeaderType& to = target.Fields()[static_cast<size_t>(field)];
  // A string fits a field at least as wide; the stored size of a string column grows by its
  // terminator each time a result is made from it.
  const bool text = to.Type == ftString || to.Type == ftFixedChar || to.Type == ftWideString;
  // Numbers need equal sizes, while a string may go into a wider field: a String of stored size 21
  // fits one of 21 or more, but not one of 20.
  return from.Type == to.Type && IsByteCopyType(to.Type) &&
         (text ? from.Size <= to.Size : from.Size == to.Size);
}

// Copies a stored value into field of a record image whose fields start out NULL, with the
// same outcome as reading it as a value and storing that: an empty string stays NULL. False
// when the two fields differ in type or size, and the value must go the long way.
bool CopyStoredValue(const TOrvelAO::TStoredValue& where, const TOrvelTableFiles& target,
                     int32_t field, uint8_t* image) {
  // A NULL from a null-extended outer-join side leaves the target as it starts, NULL, and counts
  // as copied.
  if (where.Null) return true;
  const TOrvelTableFiles& source = where.Table->DataManager()->Table();
  if (!CanCopyStored(source, where.Field, target, field)) return false;
  const FieldHeaderType& from = source.Fields()[static_cast<size_t>(where.Field)];
  const FieldHeaderType& to = target.Fields()[static_cast<size_t>(field)];
  // A stored NULL likewise leaves the target NULL.
  if (source.Geometry().IsNull(where.Image, where.Field)) return true;
  const uint8_t* in =
      where.Image + source.Geometry().FieldOffsets[static_cast<size_t>(where.Field)];
  uint8_t* out = image + target.Geometry().FieldOffsets[static_cast<size_t>(field)];
  size_t length = static_cast<size_t>(from.Size);
  if (to.Type == ftString || to.Type == ftFixedChar) {
    // Only the characters before the terminator byte are copied: a field of stored size 21 gives
    // at most 20, and an empty string returns with the field still NULL.
    length = strnlen(reinterpret_cast<const char*>(in), length - 1);
    if (length == 0) return true;
  } else if (to.Type == ftWideString) {
    // Wide strings end with a two-byte terminator and count 16-bit units up to the first zero
    // unit: stored size 42 allows 20 units, or 40 bytes.
    const size_t limit = (length - 2) / 2;
    size_t units = 0;
    while (units < limit && (in[2 * units] != 0 || in[2 * units + 1] != 0)) ++units;
    length = units * 2;
    if (length == 0) return true;
  }
  std::memcpy(out, in, length);
  // The null flag is cleared only once the bytes are in place.
  target.Geometry().SetNull(image, field, false);
  return true;
}

// A result or base table shared by the results that link to its BLOB values; the last of
// them closes it, deleting a temporary one.
std::shared_ptr<TOrvelDataset> KeepResultTable(std::unique_ptr<TOrvelTable> table) {
  // The unique_ptr gives up its table to a shared_ptr. Its deleter deletes a temporary table or
  // closes any other, swallows failures, and then frees the object.
  return std::shared_ptr<TOrvelDataset>(table.release(), [](TOrvelDataset* dataset) {
    auto* kept = static_cast<TOrvelTable*>(dataset);
    try {
      if (kept->IsTemporaryTable())
        kept->DeleteTemporaryTable();
      else
        kept->Close();
    } catch (...) {
      // A destructor must not throw; the table goes with its store.
    }
    delete kept;
  });
}

}  // namespace

TOrvelAO::TOrvelAO() = default;

TOrvelAO::~TOrvelAO() {
  try {
    DeleteResultTable();
  } catch (...) {
    // A destructor must not throw; the table goes with its store.
  }
}

// Does nothing without a result table. A table source's table is only closed, an unnamed temporary
// result is deleted with its store, and a named result is closed and kept.
void TOrvelAO::DeleteResultTable() {
  if (ResultTable == nullptr) return;
  if (IsTableSource) {
    ResultTable->Close();
  } else if (ResultTable->IsTemporaryTable()) {
    ResultTable->DeleteTemporaryTable();
  } else {
    ResultTable->Close();
  }
  ResultTable.reset();
}

// Reports 0 until materialized; in Materialize this makes the temporary table's page hint fall
// back to its 1000-row floor.
int32_t TOrvelAO::SourceRecordCount() {
  return Materialized && ResultTable != nullptr ? ResultTable->RecordCount() : 0;
}

void TOrvelAO::First() {
  if (Materialized) {
    // SetSqlRecord(-1), which SeekRow also gives for a negative row, comes before moving to the
    // table's first record.
    ResultTable->SetSqlRecord(-1);
    ResultTable->First();
  } else {
    SourceFirst();
  }
}

void TOrvelAO::Next() {
  if (Materialized)
    ResultTable->Next();
  else
    SourceNext();
}

bool TOrvelAO::Eof() {
  return Materialized ? ResultTable->Eof() : SourceEof();
}

int32_t TOrvelAO::RecordCount() {
  return Materialized ? ResultTable->RecordCount() : SourceRecordCount();
}

int32_t TOrvelAO::RowCount() {
  // Row counts exist only for a materialized result; without one this raises error 17, as
  // ApplySortIndex does.
  if (!Materialized || ResultTable == nullptr) throw EOrvException(17);
  return ResultTable->VisibleCount();
}

void TOrvelAO::SeekRow(int32_t row) {
  // A row is an index into the visible list, not a record number, and it is not range-checked, so
  // it must lie below RowCount(); any negative row sets -1.
  ResultTable->SetSqlRecord(row < 0 ? -1 : ResultTable->VisibleRecords()[row]);
}

// Describes this node's result as one leaf, itself, with its visible record numbers in order. It
// gives nothing when not materialized or when the table is inactive, and Materialize then fills
// through the source instead.
std::shared_ptr<const TOrvLeafRows> TOrvelAO::LeafRows() {
  if (!Materialized || ResultTable == nullptr || !ResultTable->Active()) return nullptr;
  auto rows = std::make_shared<TOrvLeafRows>();
  const TmvIntArray& visible = ResultTable->VisibleRecords();
  rows->Rows = static_cast<size_t>(visible.Count());
  rows->Leaves.push_back(this);
  rows->Records.emplace_back(visible.data(), visible.data() + visible.Count());
  return rows;
}

// True only for a column that reads straight from this node's own result table, whether a field or
// the identifier. Expressions, indexes below kIdentifierFieldNo and columns of other datasets must
// go through a value.
bool TOrvelAO::StoredColumn(int32_t index, TOrvelAO*& leaf, int32_t& field) {
  if (!Materialized || index < 0 || index >= ColumnCount()) return false;
  const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  if (column.Expression != nullptr || column.SourceIndex < kIdentifierFieldNo ||
      column.SourceDataset == nullptr || column.SourceDataset != ResultTable.get())
    return false;
  leaf = this;
  field = column.SourceIndex;
  return true;
}

// Raises the given error code with the table name and the index.
void TOrvelAO::CheckColumnIndex(int32_t index, int code) const {
  if (index < 0 || index >= ColumnCount()) throw EOrvException::Fmt(code, {}, TableName, index);
}

uint8_t TOrvelAO::ColumnType(int32_t index) {
  CheckColumnIndex(index, 41);
  return Columns[static_cast<size_t>(index)].DataType;
}

int32_t TOrvelAO::ColumnSize(int32_t index) {
  CheckColumnIndex(index, 41);
  return Columns[static_cast<size_t>(index)].DataSize;
}

// Every column takes its source's name; empty names become EXPR numbers and later duplicates
// (ignoring case) get "_1", then further counter digits, until they are unique.
void TOrvelAO::MakeColumnNamesUnique() {
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    if (column.SourceAO != nullptr)
      column.Name = column.SourceAO->GetColumnName(column.SourceIndex, true);
    if (column.Name.empty())
      column.Name = "EXPR" + std::to_string((Random(2147483647u) + GetTickCount()) % 100000u);
    auto clashes = [&](const std::string& name) {
      for (size_t j = 0; j < i; ++j)
        if (SameText(Columns[j].Name, name)) return true;
      return false;
    };
    if (!clashes(column.Name)) continue;
    std::string name = column.Name + "_1";
    // Each name is checked only against earlier columns, and digits pile up: with ID and ID_1
    // taken, a third ID becomes ID_12, since ID_1 clashes and 2 is appended.
    for (int counter = 2; clashes(name); ++counter) name += std::to_string(counter);
    column.Name = name;
  }
}

// An empty qualifier answers to every node.
bool TOrvelAO::AnswersTo(std::string_view qualifier) const {
  return qualifier.empty() || SameText(qualifier, TableName) || SameText(qualifier, Alias);
}

// Each input answers with its own column indexes. Each index maps to the first column of this node
// linked to that input and index; an input column with no such link is dropped.
int32_t TOrvelAO::FindInInputs(std::string_view name, std::string_view qualifier, bool reveal,
                               std::vector<int32_t>& indexes) {
  int32_t count = 0;
  for (TOrvelAO* input : {Left.get(), Right.get()}) {
    if (input == nullptr) continue;
    std::vector<int32_t> found;
    input->FindColumns(name, qualifier, reveal, found);
    for (int32_t index : found) {
      for (size_t i = 0; i < Columns.size(); ++i) {
        if (Columns[i].SourceAO != input || Columns[i].SourceIndex != index) continue;
        indexes.push_back(static_cast<int32_t>(i));
        if (reveal) Columns[i].Hidden = false;
        ++count;
        break;
      }
    }
  }
  return count;
}

int32_t TOrvelAO::FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                              std::vector<int32_t>& indexes) {
  // Input columns win: this node's own columns are searched only when the inputs found none.
  int32_t count = FindInInputs(name, qualifier, reveal, indexes);
  if (count > 0) return count;
  // A qualifier naming neither this table nor its alias finds nothing here.
  if (!qualifier.empty() && !SameText(qualifier, TableName) && !SameText(qualifier, Alias))
    return 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    // In a leaf node every column is its own; in a node with inputs, only columns not linked to an
    // input are. Unqualified * takes every column, qualified * only its own ones.
    const bool own = Left == nullptr || column.SourceAO == nullptr;
    const bool match =
        name == "*" ? own || qualifier.empty()
                    : SameText(name, column.Name) ||
                          (!column.DisplayName.empty() && SameText(name, column.DisplayName));
    if (!match) continue;
    indexes.push_back(static_cast<int32_t>(i));
    if (reveal) column.Hidden = false;
    ++count;
  }
  return count;
}

std::string TOrvelAO::GetColumnName(int32_t index, bool follow_sources) {
  CheckColumnIndex(index, 11);
  const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  // Following sources only fills in an empty name; a column's own name wins.
  if (follow_sources && column.SourceAO != nullptr && column.Name.empty())
    return column.SourceAO->GetColumnName(column.SourceIndex, true);
  return column.Name;
}

void TOrvelAO::GetColumnValue(TOrvValue& value, int32_t index, bool include_hidden) {
  CheckColumnIndex(index, 41);
  TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  // A hidden column raises error 16 unless the caller asks for hidden ones; lookups into inputs
  // pass true below.
  if (column.Hidden && !include_hidden) throw EOrvException::Fmt(16, {}, TableName, index);
  // An expression column is evaluated anew on each call, with a null argument, and its value is
  // copied out.
  if (column.Expression != nullptr) {
    TOrvValue view;
    column.Expression->GetValue(nullptr, view);
    value = view;
    return;
  }
  if (column.SourceDataset != nullptr) {
    column.SourceDataset->GetFieldValue(value, column.SourceIndex, false);
    return;
  }
  if (column.SourceAO == nullptr) throw EOrvException::Fmt(15, {}, TableName, index);
  // On the null-extended side of an outer join, every column of that input reads as NULL of the
  // column's type, wherever the input is positioned.
  if ((NullLeft && column.SourceAO == Left.get()) ||
      (NullRight && column.SourceAO == Right.get())) {
    value.SetNull(column.DataType);
    return;
  }
  column.SourceAO->GetColumnValue(value, column.SourceIndex, true);
}

// Follows the same links as GetColumnValue but reports where the stored bytes lie instead of
// reading them; false wherever only a computed value exists.
bool TOrvelAO::LocateStoredValue(int32_t index, TStoredValue& where) {
  if (index < 0 || index >= ColumnCount()) return false;
  const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
  if (column.Expression != nullptr) return false;
  if (column.SourceDataset != nullptr) {
    // Negative source indexes have no field slot to point at.
    if (column.SourceIndex < 0) return false;
    where.Table = column.SourceDataset;
    where.Field = column.SourceIndex;
    where.Image = column.SourceDataset->ValueImage();
    where.Null = false;
    // A dataset without a current value image cannot be read this way.
    return where.Image != nullptr;
  }
  if (column.SourceAO == nullptr) return false;
  if ((NullLeft && column.SourceAO == Left.get()) ||
      (NullRight && column.SourceAO == Right.get())) {
    where.Null = true;
    return true;
  }
  return column.SourceAO->LocateStoredValue(column.SourceIndex, where);
}

void TOrvelAO::SetCondition(std::unique_ptr<TOrvExpression> condition) {
  Condition = std::move(condition);
}

// A negative value disables either bound.
void TOrvelAO::SetRange(int32_t first_row, int32_t max_rows) {
  FirstRow = first_row;
  MaxRows = max_rows;
}

void TOrvelAO::SetSelectList(TOrvFields& items, bool distinct) {
  SelectedColumns.clear();
  // An empty list means *, which is added to the caller's list.
  if (items.Items.empty()) {
    TOrvSelectListItem all;
    all.AllFields = true;
    all.FieldName = "*";
    items.Items.push_back(std::move(all));
  }
  std::vector<int32_t> named;
  for (TOrvSelectListItem& item : items.Items) {
    if (item.IsExpression) {
      TOrvFieldLink column;
      // Expression items become new columns bound to this node, named by their alias or a fresh
      // UniqueName. They are recorded as named, so a later lookup of the same name does not count
      // them twice.
      column.Name = item.Alias.empty() ? UniqueName("Expr") : item.Alias;
      column.DisplayName = column.Name;
      column.Expression = std::move(item.Expression);
      column.Expression->Bind(this);
      column.DataType = column.Expression->GetDataType();
      column.DataSize = column.Expression->GetDataSize();
      column.OwnsExpression = true;
      column.IsAggregate = column.Expression->IsAggregate();
      column.Hidden = false;
      HasExpressions = true;
      Columns.push_back(std::move(column));
      SelectedColumns.push_back(ColumnCount() - 1);
      named.push_back(ColumnCount() - 1);
      continue;
    }
    std::vector<int32_t> found;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    // Lookup with reveal unhides each column it finds.
    const int32_t count = FindColumns(name, item.TableName, true, found);
    if (count == 0)
      throw EOrvException::Fmt(33, {}, item.TableName.empty() ? name : item.TableName + "." + name);
    // Several matches for one name are narrowed by dropping columns that an earlier item named
    // here: expressions, and in a leaf node columns reached only through their display name.
    // Exactly one must remain, else error 34.
    if (!item.AllFields && count > 1) {
      // A name this list gave to an earlier item is no second column of that name.
      std::erase_if(found, [&](int32_t index) {
        const TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
        return std::find(named.begin(), named.end(), index) != named.end() &&
               (column.Expression != nullptr || (Left == nullptr && !SameText(name, column.Name)));
      });
      if (found.size() != 1)
        throw EOrvException::Fmt(34, {},
                                 item.TableName.empty() ? name : item.TableName + "." + name);
    }
    // An alias becomes the display name of the single column found and marks that column as named
    // by this list.
    if (found.size() == 1 && !item.AllFields && !item.Alias.empty()) {
      Columns[static_cast<size_t>(found[0])].DisplayName = item.Alias;
      named.push_back(found[0]);
    }
    for (int32_t index : found) SelectedColumns.push_back(index);
  }
  if (distinct) {
    DistinctFields.clear();
    // Distinct columns are listed by name, semicolon-separated, in select order.
    for (int32_t index : SelectedColumns) {
      if (!DistinctFields.empty()) DistinctFields += ';';
      DistinctFields += Columns[static_cast<size_t>(index)].Name;
    }
  }
  // Selected columns without an alias show under their own name.
  for (int32_t index : SelectedColumns) {
    TOrvFieldLink& column = Columns[static_cast<size_t>(index)];
    if (column.DisplayName.empty()) column.DisplayName = column.Name;
  }
}

void TOrvelAO::SetSortFields(std::string fields, std::string descending,
                             std::string case_insensitive) {
  SortFields = std::move(fields);
  DescendingFields = std::move(descending);
  CaseInsensitiveFields = std::move(case_insensitive);
}

void TOrvelAO::DefineResultFields(TOrvelTable& table, std::vector<int32_t>& output) {
  // Without a select list, every column not hidden is output, in column order.
  output = SelectedColumns;
  if (output.empty())
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (!Columns[static_cast<size_t>(i)].Hidden) output.push_back(i);
  for (size_t k = 0; k < output.size(); ++k) {
    const TOrvFieldLink& column = Columns[static_cast<size_t>(output[k])];
    if (column.Hidden) throw EOrvException::Fmt(24, {}, column.Name, column.DisplayName, k);
    // AutoInc results are stored as Integer, and unknown types as String.
    uint8_t type = column.DataType == ftAutoInc ? static_cast<uint8_t>(ftInteger) : column.DataType;
    if (type == ftUnknown) type = ftString;
    // Column sizes are stored sizes, terminator included; a definition counts without it.
    const int32_t terminator = type == ftString ? 1 : type == ftWideString ? 2 : 0;
    int32_t size = 0;
    // String, WideString and Bytes take a size: a String of stored size 21 is defined as 20, and a
    // size no larger than the terminator, such as 0, becomes 255. Other types take size 0.
    if (type == ftString || type == ftWideString || type == ftBytes)
      size = column.DataSize > terminator ? column.DataSize - terminator : 255;
    // A result may show the same name twice (an alias and a column of that name, a column
    // selected twice); its table holds each under a name of its own.
    std::string name = column.Name;
    // Repeats of a name get _1, _2 and so on: a second A is A_1, a third A_2.
    for (int n = 1; table.FieldDefs().IndexOf(name) >= 0; ++n)
      name = column.Name + "_" + std::to_string(n);
    table.FieldDefs().Add(name, static_cast<TFieldType>(type), size);
  }
}

void TOrvelAO::CreateResultTable(std::vector<int32_t>& output, const TDbInfo* info,
                                 int32_t expected_rows) {
  ResultTable = std::make_unique<TOrvelTable>();
  DefineResultFields(*ResultTable, output);
  // An INTO name makes a permanent table in the given file or, without one, in the database of the
  // first source table. The session also comes from that table.
  if (!IntoTableName.empty()) {
    ResultTable->SetTableName(IntoTableName);
    ResultTable->SetInMemory(IntoInMemory);
    if (!IntoDatabaseFileName.empty()) ResultTable->SetDatabaseFileName(IntoDatabaseFileName);
    if (info != nullptr) {
      ResultTable->SetSessionName(info->SessionName);
      if (IntoDatabaseFileName.empty()) ResultTable->SetDatabaseName(info->DatabaseName);
    }
    ResultTable->CreateTable();
  } else {
    // Pages sized for the rows keep a large result from being laid out again as it grows.
    ResultTable->CreateTemporaryTable(std::max(expected_rows, 1000));
  }
  ResultTable->Open();
}

// Sorting, distinct rows and a range over them show in a result only through its index and
// visible list; a named result must hold just those rows, so it is filled from an unnamed one.
void TOrvelAO::MaterializeThroughCopy() {
  TDbInfo info;
  // The database is looked up before materializing, since Materialize drops the inputs that
  // FindDbInfo walks.
  const bool have_info = FindDbInfo(info);
  const std::string into = std::move(IntoTableName);
  const int32_t first_row = FirstRow;
  const int32_t max_rows = MaxRows;
  IntoTableName.clear();
  // The inner pass writes every row unnamed and unranged; sorting and the range then apply to its
  // index and visible list.
  FirstRow = MaxRows = -1;
  Materialize();
  ApplySortIndex();
  // The saved range is set as record limits on the sorted table, since ApplySortIndex saw only the
  // cleared one.
  if (first_row >= 0 || max_rows >= 0) ResultTable->SetRecordLimits(first_row, max_rows);
  std::unique_ptr<TOrvelTable> rows = std::move(ResultTable);
  IntoTableName = into;
  // Sort and distinct settings are cleared so that ApplySortIndex in Prepare does not sort the
  // named table again; it is already filled in order with just the visible rows.
  SortFields.clear();
  DescendingFields.clear();
  CaseInsensitiveFields.clear();
  DistinctFields.clear();
  try {
    std::vector<int32_t> output;
    CreateResultTable(output, have_info ? &info : nullptr);
    const TOrvelTableFiles& target = ResultTable->DataManager()->Table();
    TOrvValue value;
    TStoredValue where;
    where.Table = rows.get();
    ResultTable->BeginDirectInsert();
    try {
      // Visible rows are copied in visible order, so the named table holds the sorted, distinct
      // and ranged rows.
      for (int32_t i = 0; i < rows->VisibleCount(); ++i) {
        rows->SetSqlRecord(rows->VisibleRecords()[i]);
        where.Image = rows->ValueImage();
        uint8_t* image = ResultTable->DirectInsertBuffer();
        for (size_t k = 0; k < output.size(); ++k) {
          where.Field = static_cast<int32_t>(k);
          // Fields of the same type and size copy as bytes; any other goes through a value.
          if (CopyStoredValue(where, target, where.Field, image)) continue;
          rows->GetFieldValue(value, where.Field, true);
          ResultTable->SetFieldValue(value, where.Field);
        }
        ResultTable->AppendDirectRecord();
      }
    } catch (...) {
      // A failed copy cancels the unfinished direct insert, and the outer handler then deletes the
      // temporary table.
      ResultTable->Cancel();
      throw;
    }
    ResultTable->EndDirectInsert();
    // Output columns keep the field numbers the inner pass gave them and now read from the named
    // table.
    for (size_t k = 0; k < output.size(); ++k)
      Columns[static_cast<size_t>(output[k])].SourceDataset = ResultTable.get();
  } catch (...) {
    rows->DeleteTemporaryTable();
    throw;
  }
  // The temporary copy is deleted on success too.
  rows->DeleteTemporaryTable();
}

// Counts a row the condition let through against the range; true when it is to be written,
// with the direct insert begun.
bool TOrvelAO::TResultWriter::Admit() {
  // A full range sets done, which ends the fill in both callers.
  if (max_rows >= 0 && written >= max_rows) {
    done = true;
    return false;
  }
  // The range counts the rows the condition lets through, as a table's record limits do.
  ++row_no;
  // Rows before first_row are counted but not written.
  if (row_no < first_row) return false;
  // The direct insert begins only with the first written row, so an empty result never begins one;
  // callers cancel or end it only when inserting is set.
  if (!inserting) {
    table.BeginDirectInsert();
    inserting = true;
  }
  return true;
}

void TOrvelAO::TResultWriter::Append() {
  table.AppendDirectRecord();
  // written counts only appended rows, so rows admitted but not yet appended do not count against
  // max_rows.
  ++written;
}

void TOrvelAO::TResultWriter::AppendImages(uint8_t* images, int32_t count) {
  table.AppendDirectImages(images, count);
  written += count;
}

void TOrvelAO::FillFromSource(const std::vector<int32_t>& output, TResultWriter& writer) {
  TOrvValue value;
  TStoredValue where;
  const TOrvelTableFiles& target = writer.table.DataManager()->Table();
  for (SourceFirst(); !SourceEof(); SourceNext()) {
    // A full range ends the scan before the condition is evaluated again.
    if (writer.max_rows >= 0 && writer.written >= writer.max_rows) break;
    if (Condition != nullptr) {
      Condition->GetValue(nullptr, value);
      // A condition that yields neither NULL nor a Boolean raises error 47; NULL and false both
      // drop the row, as a WHERE clause does.
      if (!value.IsNull() && value.DataType() != ftBoolean)
        throw EOrvException::Fmt(47, {}, static_cast<int>(value.DataType()));
      if (value.IsNull() || !value.AsBoolean()) continue;
    }
    // Admit quietly refuses rows before the range; done means the range is full.
    if (!writer.Admit()) {
      if (writer.done) break;
      continue;
    }
    // Each row starts from the table's fresh insert buffer, whose fields start NULL.
    uint8_t* image = writer.table.DirectInsertBuffer();
    for (size_t k = 0; k < output.size(); ++k) {
      const auto field = static_cast<int32_t>(k);
      // A plain stored field is copied as bytes when its type and size allow; expressions and
      // other fields are evaluated and stored through SetFieldValue.
      if (LocateStoredValue(output[k], where) && CopyStoredValue(where, target, field, image))
        continue;
      GetColumnValue(value, output[k], true);
      writer.table.SetFieldValue(value, field);
    }
    writer.Append();
  }
}

// Leaf by leaf, the leaf record's fields go straight into the new record; only columns that
// are no plain stored field position the inputs and go through a value. A temporary result
// keeps its BLOB columns as links to the leaf records, whose tables it keeps open, so that no
// BLOB byte is read or copied before someone reads the result's field.
void TOrvelAO::FillFromLeafRows(const TOrvLeafRows& rows, const std::vector<int32_t>& output,
                                TResultWriter& writer) {
  const TOrvelTableFiles& target = writer.table.DataManager()->Table();
  // BLOB links are made only for an unnamed temporary result; a named one gets the BLOB values
  // themselves through the value path.
  const bool link_blobs = IntoTableName.empty() && writer.table.IsTemporaryTable();
  enum TCopyKind : uint8_t { ckFixed, ckString, ckWideString, ckBlobLink, ckIdentifier };
  // Describes one copy step for an output column read from a leaf: the source field, target field
  // k, how to copy, and for byte copies the offsets in the two layouts and the source's stored
  // size.
  struct TLeafField {
    int32_t field;
    int32_t k;
    TCopyKind kind;
    int32_t from_offset = 0;
    int32_t to_offset = 0;
    int32_t size = 0;
  };
  std::vector<std::vector<TLeafField>> by_leaf(rows.Leaves.size());
  std::vector<size_t> through_value;
  // For each BLOB-linked output column, holds the leaf record identifier of each written row, or 0
  // where the value is NULL.
  std::vector<std::vector<int32_t>> blob_links(output.size());
  for (size_t k = 0; k < output.size(); ++k) {
    TOrvelAO* leaf = nullptr;
    int32_t field = -1;
    size_t l = 0;
    // A column is copied from a leaf only when it reads that node's own stored field and the node
    // is among the leaves; otherwise it goes through a value.
    if (StoredColumn(output[k], leaf, field))
      while (l < rows.Leaves.size() && rows.Leaves[l] != leaf) ++l;
    if (leaf == nullptr || l == rows.Leaves.size()) {
      through_value.push_back(k);
      continue;
    }
    const TOrvelTableFiles& source = leaf->ResultTable->DataManager()->Table();
    const auto target_field = static_cast<int32_t>(k);
    if (field == kIdentifierFieldNo) {
      // The identifier reads as a value that an integer field stores in the same four bytes.
      if (target.Fields()[k].Type == ftInteger)
        by_leaf[l].push_back({field, target_field, ckIdentifier,
                              source.Geometry().IdentifierOffset(),
                              target.Geometry().FieldOffsets[k], 4});
      else
        through_value.push_back(k);
      continue;
    }
    const TFieldType type = source.Fields()[static_cast<size_t>(field)].Type;
    if (CanCopyStored(source, field, target, target_field)) {
      const TCopyKind kind = type == ftWideString                      ? ckWideString
                             : type == ftString || type == ftFixedChar ? ckString
                                                                       : ckFixed;
      by_leaf[l].push_back(
          {field, target_field, kind, source.Geometry().FieldOffsets[static_cast<size_t>(field)],
           target.Geometry().FieldOffsets[k], source.Fields()[static_cast<size_t>(field)].Size});
    } else if (link_blobs && IsBlobFieldType(type) && target.Fields()[k].Type == type) {
      by_leaf[l].push_back({field, target_field, ckBlobLink});
    } else {
      through_value.push_back(k);
    }
  }
  // Rows go in chunks, each filled leaf by leaf under that leaf's lock, then appended one by
  // one with the columns that need a value.
  const auto image_size = static_cast<size_t>(target.Geometry().RecordSize);
  const int32_t identifier_offset = target.Geometry().IdentifierOffset();
  constexpr size_t kChunkRows = 256;
  std::vector<uint8_t> blank;
  std::vector<uint8_t> images;
  std::vector<size_t> admitted;
  TOrvValue value;
  for (size_t chunk = 0; chunk < rows.Rows && !writer.done; chunk += kChunkRows) {
    admitted.clear();
    // Rows are admitted in chunks of 256, and each chunk is filled and appended before the next is
    // admitted.
    for (size_t row = chunk; row < std::min(rows.Rows, chunk + kChunkRows); ++row) {
      if (writer.Admit()) admitted.push_back(row);
      if (writer.done) break;
      // Admit counts the rows it lets through against the range; the last one it lets through
      // for the range is written before it says done.
      if (writer.max_rows >= 0 &&
          writer.written + static_cast<int32_t>(admitted.size()) >= writer.max_rows)
        break;
    }
    // A chunk wholly before first_row writes nothing.
    if (admitted.empty()) continue;
    // A fresh insert buffer is captured once, as the blank image every row starts from.
    if (blank.empty()) {
      const uint8_t* fresh = writer.table.DirectInsertBuffer();
      blank.assign(fresh, fresh + image_size);
    }
    images.resize(admitted.size() * image_size);
    for (size_t i = 0; i < admitted.size(); ++i)
      std::memcpy(images.data() + i * image_size, blank.data(), image_size);
    for (size_t l = 0; l < by_leaf.size(); ++l) {
      if (by_leaf[l].empty()) continue;
      TOrvelDataManager* dm = rows.Leaves[l]->ResultTable->DataManager();
      const TRecordGeometry& geometry = dm->Table().Geometry();
      // Each leaf's data manager stays locked while the whole chunk reads its records, and it is
      // unlocked on failure too.
      dm->Lock();
      try {
        for (size_t i = 0; i < admitted.size(); ++i) {
          uint8_t* image = images.data() + i * image_size;
          const int32_t record = rows.Records[l][admitted[i]];
          // A negative record number leaves that leaf's fields NULL. Each BLOB link still gets a
          // 0, so every link list keeps one entry per written row.
          if (record < 0) {
            for (const TLeafField& f : by_leaf[l])
              if (f.kind == ckBlobLink) blob_links[static_cast<size_t>(f.k)].push_back(0);
            continue;
          }
          // Used before the next record of the same table is asked for: a self-join shares it.
          const uint8_t* in = dm->GetRecordPtr(record);
          for (const TLeafField& f : by_leaf[l]) {
            // As reading the value and storing it would: an empty string stays NULL.
            if (f.kind != ckIdentifier && geometry.IsNull(in, f.field)) {
              if (f.kind == ckBlobLink) blob_links[static_cast<size_t>(f.k)].push_back(0);
              continue;
            }
            const uint8_t* from = in + f.from_offset;
            size_t length = static_cast<size_t>(f.size);
            if (f.kind == ckString) {
              // String and wide string lengths are found as in CopyStoredValue, so empty strings
              // stay NULL.
              length = strnlen(reinterpret_cast<const char*>(from), length - 1);
            } else if (f.kind == ckWideString) {
              size_t units = 0;
              while (units < (length - 2) / 2 && (from[2 * units] != 0 || from[2 * units + 1] != 0))
                ++units;
              length = units * 2;
            } else if (f.kind == ckBlobLink) {
              length = 0;
              blob_links[static_cast<size_t>(f.k)].push_back(
                  static_cast<int32_t>(LoadU32(in + geometry.IdentifierOffset())));
              target.Geometry().SetNull(image, f.k, false);
            }
            if (length == 0) continue;
            std::memcpy(image + f.to_offset, from, length);
            target.Geometry().SetNull(image, f.k, false);
          }
        }
      } catch (...) {
        dm->Unlock();
        throw;
      }
      dm->Unlock();
    }
    // Without value columns, the whole chunk is appended in one call.
    if (through_value.empty()) {
      writer.AppendImages(images.data(), static_cast<int32_t>(admitted.size()));
      continue;
    }
    for (size_t i = 0; i < admitted.size(); ++i) {
      uint8_t* buffer = writer.table.DirectInsertBuffer();
      uint8_t* image = images.data() + i * image_size;
      // The buffer holds the identifier the record is to get.
      std::memcpy(image + identifier_offset, buffer + identifier_offset, 4);
      std::memcpy(buffer, image, image_size);
      // Positioning at the visible row lets GetColumnValue read the inputs for that row.
      SeekRow(static_cast<int32_t>(admitted[i]));
      for (size_t k : through_value) {
        GetColumnValue(value, output[k], true);
        writer.table.SetFieldValue(value, static_cast<int32_t>(k));
      }
      writer.Append();
    }
  }
  // The leaves' tables go over to the result, which reads the linked values from them.
  std::vector<std::pair<TOrvelAO*, std::shared_ptr<TOrvelDataset>>> kept;
  for (size_t l = 0; l < by_leaf.size(); ++l) {
    for (const TLeafField& f : by_leaf[l]) {
      if (f.kind != ckBlobLink) continue;
      TOrvelAO* leaf = rows.Leaves[l];
      auto at = std::find_if(kept.begin(), kept.end(),
                             [&](const auto& entry) { return entry.first == leaf; });
      if (at == kept.end()) {
        kept.emplace_back(leaf, KeepResultTable(std::move(leaf->ResultTable)));
        at = kept.end() - 1;
      }
      writer.table.ReferBlobValues(f.k, at->second, f.field,
                                   std::move(blob_links[static_cast<size_t>(f.k)]));
    }
  }
}

void TOrvelAO::Materialize() {
  // Materializes once; later calls do nothing.
  if (Materialized) return;
  // A named result that must be sorted or made distinct is filled from an unnamed copy instead.
  if (!IntoTableName.empty() && (!SortFields.empty() || !DistinctFields.empty())) {
    MaterializeThroughCopy();
    return;
  }
  TDbInfo info;
  // Database details are needed only for a named result.
  const bool have_info = !IntoTableName.empty() && FindDbInfo(info);
  std::vector<int32_t> output;
  // Leaf copying never evaluates the condition, so it is used only when there is none.
  std::shared_ptr<const TOrvLeafRows> leaf_rows = Condition == nullptr ? LeafRows() : nullptr;
  const int32_t expected_rows =
      leaf_rows != nullptr ? static_cast<int32_t>(leaf_rows->Rows) : SourceRecordCount();
  CreateResultTable(output, have_info ? &info : nullptr, expected_rows);
  // With sort fields, no range is applied while writing; ApplySortIndex applies it to the sorted
  // order.
  TResultWriter writer{*ResultTable, !SortFields.empty() ? -1 : FirstRow,
                       !SortFields.empty() ? -1 : MaxRows};
  try {
    if (leaf_rows != nullptr)
      FillFromLeafRows(*leaf_rows, output, writer);
    else
      FillFromSource(output, writer);
  } catch (...) {
    // A failed fill cancels the direct insert if one was begun; the half-built table stays as
    // ResultTable.
    if (writer.inserting) ResultTable->Cancel();
    throw;
  }
  if (writer.inserting) ResultTable->EndDirectInsert();
  // The table picks the distinct rows after writing.
  if (!DistinctFields.empty()) ResultTable->SetDistinctFields(DistinctFields);
  // Every column is unlinked from inputs and expressions, and the expressions are freed. Only
  // output columns are then linked to result field k, so any other column raises error 15 when
  // read.
  for (size_t i = 0; i < Columns.size(); ++i) {
    TOrvFieldLink& column = Columns[i];
    column.SourceAO = nullptr;
    column.SourceDataset = nullptr;
    column.SourceIndex = -1;
    column.Expression.reset();
    column.OwnsExpression = false;
  }
  for (size_t k = 0; k < output.size(); ++k) {
    TOrvFieldLink& column = Columns[static_cast<size_t>(output[k])];
    column.SourceDataset = ResultTable.get();
    column.SourceIndex = static_cast<int32_t>(k);
  }
  Materialized = true;
  // The inputs and the condition are no longer needed, since every column now reads the result
  // table.
  Condition.reset();
  NullLeft = NullRight = false;
  Left.reset();
  Right.reset();
}

void TOrvelAO::Prepare(bool live) {
  PrepareLive = live;
  // The condition is bound to this node before the inputs are prepared and before Materialize
  // evaluates it.
  if (Condition != nullptr) Condition->Bind(this);
  // Inputs are prepared with live false, whatever this node was given.
  if (Left != nullptr) Left->Prepare(false);
  if (Right != nullptr) Right->Prepare(false);
  Materialize();
  ApplySortIndex();
}

// The sorted result shows the TOP range too: a range cannot be applied while rows are still
// being written in input order.
void TOrvelAO::ApplySortIndex() {
  if (SortFields.empty()) return;
  if (ResultTable == nullptr) throw EOrvException(17);
  std::string name;
  // The index over the sort fields is temporary and opened at once, so navigation follows sort
  // order.
  ResultTable->CreateTemporaryIndex(ReplaceAll(SortFields, ',', ';'), name,
                                    ReplaceAll(DescendingFields, ',', ';'));
  ResultTable->OpenIndex(name);
  // Table sources take no record limits here.
  if (!IsTableSource && (FirstRow >= 0 || MaxRows >= 0))
    ResultTable->SetRecordLimits(FirstRow, MaxRows);
}

namespace {

bool FindFirstTable(TOrvelAO& node, TOrvRowSource::TDbInfo& info);

}  // namespace

bool TOrvelAO::FindDbInfo(TDbInfo& info) {
  return FindFirstTable(*this, info);
}

namespace {

// Searches depth first, left before right; the first table source that has a table decides.
bool FindFirstTable(TOrvelAO& node, TOrvRowSource::TDbInfo& info) {
  if (node.IsTableSource && node.ResultTable != nullptr) {
    info.SessionName = node.ResultTable->SessionName();
    info.DatabaseName = node.ResultTable->DatabaseName();
    info.DatabaseFileName = node.ResultTable->DatabaseFileName();
    info.InMemory = node.ResultTable->InMemory();
    return true;
  }
  if (node.Left != nullptr && FindFirstTable(*node.Left, info)) return true;
  return node.Right != nullptr && FindFirstTable(*node.Right, info);
}

// Aliases must be unique across the whole tree, ignoring case; a repeat raises error 1093 with the
// alias.
void CollectAliases(TOrvelAO& node, std::vector<std::string>& aliases) {
  if (!node.Alias.empty()) {
    for (const std::string& alias : aliases)
      if (SameText(alias, node.Alias)) throw EOrvException::Fmt(1093, {}, node.Alias);
    aliases.push_back(node.Alias);
  }
  if (node.Left != nullptr) CollectAliases(*node.Left, aliases);
  if (node.Right != nullptr) CollectAliases(*node.Right, aliases);
}

}  // namespace

TOrvRowSource::TDbInfo GetDbInfo(TOrvelAO& tree) {
  TOrvRowSource::TDbInfo info;
  // A tree without any table source raises.
  if (!FindFirstTable(tree, info))
    throw Exception("Internal Error: GetDbInfo: can't find TOrvelTable in AOTree");
  return info;
}

void CheckAliases(TOrvelAO& tree) {
  std::vector<std::string> aliases;
  CollectAliases(tree, aliases);
}

}  // namespace orv
