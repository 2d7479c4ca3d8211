/*
 * Declares DROP INDEX table.index [PASSWORD 'x']: parsing fills the three names, and Execute
 * deletes the named index.
 */
#pragma once

#include <string>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

// DROP INDEX table.index [PASSWORD 'x'].
class TOrvelDDLDropIndex : public TOrvelSQLCommand {
 public:
  explicit TOrvelDDLDropIndex(TOrvelLexer* lexer);

  std::string TableName;
  std::string IndexName;
  std::string Password;

  void Parse() override;
  // A token after the command raises 2062.
  void CheckAllTokensUsed() override;
  void Execute(TOrvQueryContext& query, bool live) override;
};

}  // namespace orv
