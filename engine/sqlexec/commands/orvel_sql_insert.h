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
  // The token at which each value starts, in the command.
  std::vector<int32_t> ValuePositions;
  std::unique_ptr<TOrvelSQLSelect> Select;

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;
  void CheckAllTokensUsed() override;
  // For a table component opened as Execute opens it: the fields the VALUES go to, and the
  // row appended to them; the targets hold as long as the component stays open. The VALUES
  // must be constants: they are taken before the row starts, and the cursor does not read the
  // row back after storing it.
  std::vector<TOrvRecordWriter::TTarget> ValueTargets(TOrvelTable& table) const;
  // Appends the VALUES' row to such a component. The values at the positions marked held are
  // taken from row as they stand: the current values of literals the caller keeps for them.
  // The others are evaluated into row; every value may be converted in place.
  void InsertRowInto(TOrvelTable& table, const std::vector<TOrvRecordWriter::TTarget>& targets,
                     std::vector<TOrvValue>& row, const std::vector<bool>& held);

 private:
  void ParseColumnList();
  void ParseValues();
  [[noreturn]] void FailAtEnd(int code) const;
  void InsertValues(TOrvelTable& table, TOrvRecordWriter& writer,
                    const std::vector<TOrvRecordWriter::TTarget>& targets);
  // direct: as a direct insert's record, which the cursor does not move to.
  void StoreRow(TOrvelTable& table, TOrvRecordWriter& writer,
                const std::vector<TOrvRecordWriter::TTarget>& targets, std::vector<TOrvValue>& row,
                bool direct);
  void InsertSelected(TOrvQueryContext& query, TOrvelTable& table, TOrvRecordWriter& writer);
  // The target of value i: the i-th listed column, else the table's i-th field.
  std::vector<TOrvRecordWriter::TTarget> TargetsOf(size_t count, TOrvRecordWriter& writer) const;

  const TOrvParams* params_ = nullptr;
  std::vector<TOrvValue> values_;
};

}  // namespace orv
