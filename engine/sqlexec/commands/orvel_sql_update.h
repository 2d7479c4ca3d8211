#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orv_record_writer.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"

namespace orv {

class TOrvelAOTable;

// UPDATE [MEMORY] table [PASSWORD 'pw'] SET column = value, ... [WHERE condition]. Parsing
// rewrites the command into SELECT columns FROM table WHERE condition, whose result is the
// table itself with the condition as its filter; Execute edits the rows it shows.
class TOrvelSQLUpdate : public TOrvelSQLCommand {
 public:
  explicit TOrvelSQLUpdate(TOrvelLexer* lexer);
  ~TOrvelSQLUpdate() override;

  std::string TableName;
  std::string Password;
  std::vector<std::string> ColumnNames;
  std::vector<std::unique_ptr<TOrvExpression>> Values;
  std::unique_ptr<TOrvelSQLSelect> Select;

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;
  void CheckAllTokensUsed() override;

 private:
  [[noreturn]] void FailAtEnd(int code) const;
  void ParseAssignments(std::vector<TToken>& columns);
  void Rewrite(const TToken& start, const TToken& table, const std::vector<TToken>& columns,
               int32_t where_begin, int32_t where_end);
  void UpdateRows(TOrvelAOTable& root, TOrvelTable& table, int32_t& count);
  // Every row changed straight on its record image, when each SET value allows it.
  bool UpdateImages(TOrvelAOTable& root, TOrvelTable& table,
                    const std::vector<TOrvRecordWriter::TTarget>& targets,
                    const std::vector<int32_t>& rows, int32_t& count);

  const TOrvParams* params_ = nullptr;
  // A token after the WHERE condition; the rewritten SELECT does not carry it.
  bool has_leftover_ = false;
  TToken leftover_;
};

}  // namespace orv
