#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/orvel_dataset.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"
#include "engine/sqlexec/query/orvel_query_data_link.h"
#include "platform/data_source.h"
#include "platform/params.h"
#include "platform/string_list.h"

namespace orv {

class TOrvelAO;
class TOrvelLexer;
class TOrvelTable;
class TOrvPreparedInsert;
class TOrvQueryParams;
class TSQLScriptProcessor;

// The dataset of an SQL text: Open runs the text through the script processor and shows the
// last statement's result table, with the conditions the SQL engine left on it (expression
// filter, row limits, DISTINCT fields, field projection, index); ExecSQL runs statements that
// yield no rows. The result is editable only for a single-table query with RequestLive on.
class TOrvelQuery : public TOrvelDataset {
 public:
  explicit TOrvelQuery(TComponent* owner = nullptr);
  ~TOrvelQuery() override;

  // Changing the text closes the query and, with ParamCheck, re-creates Params from its
  // ":name" markers, keeping the values of the names that survive.
  TStrings& SQL() { return sql_; }
  // Copies the lines only when the text differs.
  void SetSQL(const TStrings& sql);
  TParams& Params() { return params_; }
  // Copies the values by name.
  void SetParams(const TParams& params) { params_.AssignValues(params); }
  TParam* ParamByName(std::string_view name) const { return params_.ParamByName(name); }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool on) { param_check_ = on; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool on) { request_live_ = on; }
  // The master whose fields fill the parameters no value was given for; 1056 for a source
  // that leads back to this query.
  void SetDataSource(TDataSource* source);
  std::string CurrentVersion() const { return "6.00 "; }
  void SetCurrentVersion(const std::string&) {}

  // Runs the text; no result is shown.
  void ExecSQL();
  // Records the last UPDATE or DELETE changed or deleted; -1 until one has run.
  int RowsAffected() const { return rows_affected_; }

  // The parameters whose names are fields of both the master and this query.
  std::vector<TParam*> DetailLinkParams();

  // The value of the query's field index (0-based, in Fields order) in the current record.
  void GetColumnValue(int32_t index, TOrvValue& value);
  // Stored type and size of that field.
  void GetColumnType(int32_t index, uint8_t& type, int32_t& size);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void SelectIndexOnOpen() override;
  TDataSource* GetDataSource() override { return data_link_.DataSource(); }

 private:
  friend class TOrvelQueryDataLink;

  // Database settings the query borrows from its result table while it opens.
  struct TPlace {
    std::string DatabaseName;
    std::string DatabaseFileName;
    std::string Password;
    bool InMemory = false;
  };

  void SQLChanged();
  // ExecSQL's run of the text afresh, parsed for runs again where it can be.
  void ExecuteText();
  // A processor for the text with these parameter values.
  std::unique_ptr<TSQLScriptProcessor> MakeProcessor(const TOrvQueryParams& params);
  void FillParamsFromDataSource();
  TOrvQueryContext MakeContext() const;
  TPlace SavePlace() const;
  void RestorePlace(const TPlace& place);
  void TakeOverResult(TOrvelAO& root, TOrvelTable& result);
  void SetProjectionFrom(TOrvelAO& root, TOrvelTable& result);
  void ClearResultConditions();

  TStrings sql_;
  TParams params_{this};
  bool param_check_ = true;
  bool request_live_ = false;
  int rows_affected_ = -1;
  std::unique_ptr<TOrvQueryParams> lexer_params_;
  std::unique_ptr<TSQLScriptProcessor> processor_;
  // The text's tokens with its parameters unresolved, so that a text run again with other
  // parameter values is not scanned again; nil until the text has been tokenized cleanly.
  std::unique_ptr<TOrvelLexer> unresolved_;
  // ExecSQL's text parsed for runs with other parameter values; not tried again for a text that
  // cannot be run that way.
  std::unique_ptr<TOrvPreparedInsert> prepared_;
  bool prepare_refused_ = false;
  int32_t result_index_ = -1;
  TOrvelQueryDataLink data_link_{*this};
};

// Makes sub-queries of SQL expressions run through TOrvelQuery; every query does this when it
// is created.
void RegisterQuerySubQueries();

}  // namespace orv
