#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orv_record_writer.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"

namespace orv {

class TOrvelTable;

// INSERT INTO [MEMORY] table [PASSWORD 'pw'] [(column, ...)] VALUES (value, ...) | SELECT ...
// Parsed on construction; each Execute appends the rows.
class TOrvelSQLInsert : public TOrvelSQLCommand {
 public:
  explicit TOrvelSQLInsert(TOrvelLexer* lexer);
  ~TOrvelSQLInsert() override;

  std::string TableName;
  std::string Password;
  std::vector<std::string> ColumnNames;
  std::vector<std::unique_ptr<TOrvExpression>> Values;
  std::unique_ptr<TOrvelSQLSelect> Select;

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;
  void CheckAllTokensUsed() override;

 private:
  void ParseColumnList();
  void ParseValues();
  [[noreturn]] void FailAtEnd(int code) const;
  void InsertValues(TOrvelTable& table, TOrvRecordWriter& writer);
  void InsertSelected(TOrvQueryContext& query, TOrvelTable& table, TOrvRecordWriter& writer);
  // The target of value i: the i-th listed column, else the table's i-th field.
  std::vector<TOrvRecordWriter::TTarget> TargetsOf(size_t count, TOrvRecordWriter& writer) const;

  const TOrvParams* params_ = nullptr;
};

}  // namespace orv
