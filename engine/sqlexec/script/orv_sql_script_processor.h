#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

class TOrvelAO;
class TOrvelTable;

// A script of ";"-separated commands. Every command is parsed in the constructor, so a syntax
// error anywhere stops the script before anything has changed; Execute then runs them in
// order, and only the last command (and with it its result) survives.
class TSQLScriptProcessor {
 public:
  // params may be nullptr; when given it must outlive the processor.
  TSQLScriptProcessor(std::string sql, const TOrvParams* params);
  // The same from the text's tokens, made by a lexer with params.
  TSQLScriptProcessor(std::unique_ptr<TOrvelLexer> lexer, const TOrvParams* params);
  ~TSQLScriptProcessor();
  TSQLScriptProcessor(const TSQLScriptProcessor&) = delete;
  TSQLScriptProcessor& operator=(const TSQLScriptProcessor&) = delete;

  void Execute(TOrvQueryContext& query);
  // Whether the last command is a query, that is, whether the script yields rows.
  bool YieldsRows() const;
  // The last command's result table; nullptr for a data-changing or DDL command.
  TOrvelTable* GetResultDataset();
  // The last command's operator tree; 1068 when it is no query.
  TOrvelAO* GetRoot();
  int32_t CommandCount() const { return static_cast<int32_t>(Commands.size()); }

  std::unique_ptr<TOrvelLexer> Lexer;
  const TOrvParams* Params;
  std::vector<std::unique_ptr<TOrvelSQLCommand>> Commands;

 private:
  TOrvelSQLCommand* LastCommand() const;
};

}  // namespace orv
