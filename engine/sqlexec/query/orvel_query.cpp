/*
 * Runs an SQL text as a dataset. ExecSQL first offers the run to a prepared INSERT and falls back
 * to a script processor. InternalOpen executes the text, then hands the last result table's
 * filter, row limits, DISTINCT fields, projection and index to the inherited dataset. The
 * tokenized text is cached in unresolved_ and cloned with each run's parameter values; a change of
 * text drops it and the prepared insert. While the query is open it owns the processor and the
 * converted parameters the processor reads, and releases both on close. Unbound parameters take
 * the master's field values before each run.
 */
#include "engine/sqlexec/query/orvel_query.h"

#include <utility>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/operators/orvel_ao.h"
#include "engine/sqlexec/query/orv_prepared_insert.h"
#include "engine/sqlexec/query/orv_query_params.h"
#include "engine/sqlexec/script/orv_sql_script_processor.h"
#include "engine/storage/index_list.h"
#include "platform/field.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// The record identifier, as GetFieldValue numbers it.
constexpr int32_t kIdentifierField = -1;

// {"A","B"} gives "A;B"; an empty list gives an empty string.
std::string JoinList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ';';
    text += name;
  }
  return text;
}

// Output names must differ: a repeated one is followed by _1, _2, ... until it is free.
void MakeNamesDistinct(std::vector<std::string>& names) {
  // Each name is checked only against earlier ones, case-insensitively, so the first occurrence
  // keeps its name. For example, {"ID","ID","ID"} becomes ID, ID_1, ID_2, because ID_1 is taken by
  // the second name when the third is tried.
  for (size_t i = 0; i < names.size(); ++i) {
    auto taken = [&](const std::string& name) {
      for (size_t j = 0; j < i; ++j)
        if (SameText(names[j], name)) return true;
      return false;
    };
    if (!taken(names[i])) continue;
    for (int n = 1;; ++n) {
      std::string candidate = names[i] + "_" + std::to_string(n);
      if (!taken(candidate)) {
        names[i] = std::move(candidate);
        break;
      }
    }
  }
}

}  // namespace

TOrvelQuery::TOrvelQuery(TComponent* owner) : TOrvelDataset(owner) {
  RegisterQuerySubQueries();
  sql_.OnChange = [this](TStringList*) { SQLChanged(); };
}

TOrvelQuery::~TOrvelQuery() {
  // The prepared insert may keep the target table attached, so it goes before the dataset closes.
  prepared_.reset();
  Close();
  data_link_.SetDataSource(nullptr);
}

void TOrvelQuery::SetSQL(const TStrings& sql) {
  // Identical text returns early, so an open query stays open and its cached tokens are kept.
  if (sql_.Equals(sql)) return;
  Close();
  sql_.Assign(sql);
}

void TOrvelQuery::SQLChanged() {
  // Any text change invalidates the cached tokens and the prepared insert, and lets preparing be
  // tried again.
  unresolved_.reset();
  prepared_.reset();
  prepare_refused_ = false;
  if (ComponentState() & csReading) {
    params_.ParseSQL(sql_.Text(), false);
    return;
  }
  Close();
  // Without ParamCheck, Params are left as they are at run time; at design time they are always
  // rebuilt.
  if (!param_check_ && !IsDesigning()) return;
  TParams fresh(this);
  // The new list is built apart from the old one, so AssignValues can copy the values of surviving
  // names before it replaces Params.
  fresh.ParseSQL(sql_.Text(), true);
  fresh.AssignValues(params_);
  params_.Assign(fresh);
}

void TOrvelQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) throw EOrvException(1056, Name());
  data_link_.SetDataSource(source);
}

std::vector<TParam*> TOrvelQuery::DetailLinkParams() {
  std::vector<TParam*> found;
  TDataSet* master = data_link_.DataSet();
  if (master == nullptr) return found;
  for (int i = 0; i < params_.Count(); ++i) {
    TParam* param = params_[i];
    if (master->FindField(param->Name()) != nullptr && FindField(param->Name()) != nullptr)
      found.push_back(param);
  }
  return found;
}

void TOrvelQuery::FillParamsFromDataSource() {
  TDataSet* master = data_link_.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TParam* param = params_[i];
    // Explicitly bound values are kept; only unbound parameters are filled from the master.
    if (param->Bound()) continue;
    TField* field = master->FindField(param->Name());
    if (field == nullptr) continue;
    // An inactive master gives NULL.
    param->AssignFieldValue(field, master->Active() ? field->Value() : Variant::Null());
    // Still unbound, so the next run takes the master's value again.
    param->SetBound(false);
  }
}

TOrvQueryContext TOrvelQuery::MakeContext() const {
  TOrvQueryContext context;
  context.SessionName = session_name_;
  context.DatabaseName = database_name_;
  context.DatabaseFileName = database_file_name_;
  context.InMemory = in_memory_;
  context.RequestLive = request_live_;
  // The count is seeded with the current one, so a statement that does not set it leaves it
  // unchanged.
  context.RowsAffected = rows_affected_;
  return context;
}

TOrvelQuery::TPlace TOrvelQuery::SavePlace() const {
  return {database_name_, database_file_name_, password_, in_memory_};
}

void TOrvelQuery::RestorePlace(const TPlace& place) {
  database_name_ = place.DatabaseName;
  database_file_name_ = place.DatabaseFileName;
  password_ = place.Password;
  in_memory_ = place.InMemory;
}

std::unique_ptr<TSQLScriptProcessor> TOrvelQuery::MakeProcessor(const TOrvQueryParams& params) {
  std::string text = sql_.Text();
  // Tokens are reused only while the text is identical.
  if (unresolved_ == nullptr || unresolved_->SQL() != text) {
    unresolved_.reset();
    try {
      unresolved_ = std::make_unique<TOrvelLexer>(text, nullptr);
    } catch (const std::exception&) {
      // The text's error, or a parameter's that comes before it, is the full scan's to raise.
      return std::make_unique<TSQLScriptProcessor>(std::move(text), &params);
    }
  }
  return std::make_unique<TSQLScriptProcessor>(std::make_unique<TOrvelLexer>(*unresolved_, &params),
                                               &params);
}

void TOrvelQuery::ExecSQL() {
  // The database use taken for the run is cleared on both the normal and the throwing path.
  TSessionScope lock(*this);
  SetDatabaseUse(2);
  try {
    FillParamsFromDataSource();
    // When the prepared insert refuses (other place, changed parameter kinds or names), the text
    // is run afresh, which may prepare it again.
    if (prepared_ == nullptr ||
        !prepared_->Run(params_, {session_name_, database_name_, database_file_name_, in_memory_}))
      ExecuteText();
  } catch (...) {
    ClearDatabaseUse(2);
    throw;
  }
  ClearDatabaseUse(2);
}

void TOrvelQuery::ExecuteText() {
  // Dropped first, so a failing run leaves no stale prepared insert.
  prepared_.reset();
  TOrvQueryContext context = MakeContext();
  try {
    auto params = std::make_unique<TOrvQueryParams>(params_);
    std::unique_ptr<TSQLScriptProcessor> processor = MakeProcessor(*params);
    // After one refusal, no further attempt is made until the text changes.
    if (!prepare_refused_ && unresolved_ != nullptr)
      prepared_ = TOrvPreparedInsert::Adopt(*unresolved_, processor, params, context);
    prepare_refused_ = prepared_ == nullptr;
    if (prepared_ != nullptr)
      prepared_->Execute();
    else
      processor->Execute(context);
  } catch (...) {
    // The count is copied back even when the run throws.
    rows_affected_ = context.RowsAffected;
    throw;
  }
  rows_affected_ = context.RowsAffected;
}

void TOrvelQuery::InternalOpen() {
  if (processor_ != nullptr) return;
  temporary_table_ = false;
  FillParamsFromDataSource();
  auto params = std::make_unique<TOrvQueryParams>(params_);
  std::unique_ptr<TSQLScriptProcessor> processor = MakeProcessor(*params);
  // A script that ends in a statement without rows must not change data before failing.
  if (!processor->YieldsRows()) throw EOrvException(1088, Name());
  TOrvQueryContext context = MakeContext();
  processor->Execute(context);
  rows_affected_ = context.RowsAffected;
  TOrvelTable* result = processor->GetResultDataset();
  if (result == nullptr) throw EOrvException(1088, Name());
  TOrvelAO& root = *processor->GetRoot();
  read_only_ = context.ReadOnly;
  // The processor was built with a pointer to these values, so they must live as long as it does.
  lexer_params_ = std::move(params);
  processor_ = std::move(processor);

  // The result table's database settings are only borrowed while the inherited open attaches to
  // it. The query's own settings are restored on both paths.
  const TPlace own = SavePlace();
  try {
    database_name_ = result->DatabaseName();
    database_file_name_ = result->DatabaseFileName();
    in_memory_ = result->InMemory();
    password_ = result->Password();
    table_name_ = result->TableName();
    temporary_table_ = result->IsTemporaryTable();
    TakeOverResult(root, *result);
    // The query attaches to the result table's database, not its own.
    ClearDatabaseUse(0);
    SetDatabaseUse(0);
    TOrvelDataset::InternalOpen();
  } catch (...) {
    // On failure, everything taken over is undone so the query is left closed and clean.
    RestorePlace(own);
    ClearResultConditions();
    processor_.reset();
    lexer_params_.reset();
    temporary_table_ = false;
    throw;
  }
  RestorePlace(own);
}

void TOrvelQuery::TakeOverResult(TOrvelAO& root, TOrvelTable& result) {
  // Remembered for SelectIndexOnOpen.
  result_index_ = result.CurrentIndex();
  if (root.IsTableSource && root.Condition != nullptr) {
    TOrvelTable* base = &result;
    TOrvExpression* condition = root.Condition.get();
    bool identifier_column = false;
    for (const TOrvFieldLink& column : root.Columns)
      identifier_column = identifier_column || column.SourceIndex == kIdentifierField;
    if (!identifier_column) {
      // The operator's column numbers are the table's field numbers, which this query reads.
      SetFilterExpression([this, condition](TOrvValue& outcome) {
        TOrvValue view;
        condition->GetValue(this, view);
        outcome = view;
      });
    } else {
      // The visible identifier has a column number of its own, which only the operator maps:
      // the condition reads the base table, pointed at the record this query is testing.
      SetFilterExpression([this, base, condition](TOrvValue& outcome) {
        const uint8_t* image = ValueImage();
        // A record with no image, or whose identifier maps to no physical record, falls back to
        // evaluating against the query itself.
        const int32_t record_no = image != nullptr ? PhysicalOfIdentifier(IdentifierOf(image)) : -1;
        TOrvValue view;
        if (record_no < 0) {
          condition->GetValue(this, view);
          outcome = view;
          return;
        }
        // The base table points at the record only during evaluation and is reset to -1 on both
        // paths.
        base->SetSqlRecord(record_no);
        try {
          condition->GetValue(nullptr, view);
          outcome = view;
        } catch (...) {
          base->SetSqlRecord(-1);
          throw;
        }
        base->SetSqlRecord(-1);
      });
    }
  }
  // A table root leaves its range to its reader; a sorted result shows it through its index.
  if (root.IsTableSource || !root.SortFields.empty())
    if (root.FirstRow >= 0 || root.MaxRows >= 0) SetRecordLimits(root.FirstRow, root.MaxRows);
  SetDistinctFields(root.DistinctFields);
  SetProjectionFrom(root, result);
}

void TOrvelQuery::SetProjectionFrom(TOrvelAO& root, TOrvelTable& result) {
  std::vector<int32_t> output = root.SelectedColumns;
  // For a non-table root with no explicit selection, all non-hidden columns are shown.
  if (output.empty() && !root.IsTableSource)
    for (int32_t i = 0; i < root.ColumnCount(); ++i)
      if (!root.Columns[static_cast<size_t>(i)].Hidden) output.push_back(i);
  if (output.empty()) return;
  const TOrvelTableFiles& table = result.DataManager()->Table();
  // Names are then taken by position k, so the projection is skipped unless the counts match.
  if (!root.IsTableSource && output.size() != table.Fields().size()) return;
  std::vector<std::string> names;
  std::vector<std::string> shown;
  for (size_t k = 0; k < output.size(); ++k) {
    const TOrvFieldLink& column = root.Columns[static_cast<size_t>(output[k])];
    if (root.IsTableSource)
      names.push_back(column.SourceIndex == kIdentifierField
                          ? table.Header().IdFieldName
                          : table.Fields()[static_cast<size_t>(column.SourceIndex)].Name);
    else
      names.push_back(table.Fields()[k].Name);
    // An empty display name falls back to the stored name.
    shown.push_back(column.DisplayName.empty() ? names.back() : column.DisplayName);
  }
  MakeNamesDistinct(shown);
  SetFieldProjection(JoinList(names), JoinList(shown));
}

void TOrvelQuery::ClearResultConditions() {
  SetFilterExpression(nullptr);
  SetRecordLimits(-1, -1);
  SetDistinctFields({});
  result_index_ = -1;
}

void TOrvelQuery::SelectIndexOnOpen() {
  // The remembered index is used only if it is still in range; otherwise the default choice
  // applies.
  if (result_index_ >= 0 && result_index_ < DataManager()->Indexes().Count()) {
    current_index_ = result_index_;
    return;
  }
  TOrvelDataset::SelectIndexOnOpen();
}

void TOrvelQuery::InternalClose() {
  // The filter closures point into the processor's condition, so they are cleared before the
  // processor is reset below.
  SetFilterExpression(nullptr);
  TOrvelDataset::InternalClose();
  ClearResultConditions();
  // The plan deletes a temporary result through the table that created it, in its store, once
  // this query no longer holds it open.
  processor_.reset();
  lexer_params_.reset();
  temporary_table_ = false;
}

void TOrvelQuery::GetColumnValue(int32_t index, TOrvValue& value) {
  TField* field = Fields()[index];
  const int32_t table_field = TableFieldOf(field);
  // A field for which TableFieldOf gives -2 raises error 9.
  if (table_field == -2) throw EOrvException::Fmt(9, Name(), table_name_, index);
  GetFieldValue(value, table_field, true);
}

void TOrvelQuery::GetColumnType(int32_t index, uint8_t& type, int32_t& size) {
  TField* field = Fields()[index];
  const int32_t table_field = TableFieldOf(field);
  if (table_field < 0) {
    // Other negative numbers keep the field's own type; both cases report size 4.
    type = table_field == kIdentifierField ? static_cast<uint8_t>(ftAutoInc)
                                           : static_cast<uint8_t>(field->DataType());
    size = 4;
    return;
  }
  const FieldHeaderType& header = DataManager()->Table().Fields()[static_cast<size_t>(table_field)];
  type = static_cast<uint8_t>(header.Type);
  size = header.Size;
}

}  // namespace orv
