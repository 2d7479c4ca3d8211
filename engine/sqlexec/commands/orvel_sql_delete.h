#pragma once

#include <memory>

#include "engine/sqlexec/commands/orvel_sql_command.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"

namespace orv {

// DELETE FROM table [WHERE condition], parsed as SELECT * FROM table [WHERE condition]; Execute
// deletes the rows that SELECT shows.
class TOrvelSQLDelete : public TOrvelSQLCommand {
 public:
  explicit TOrvelSQLDelete(TOrvelLexer* lexer);
  ~TOrvelSQLDelete() override;

  std::unique_ptr<TOrvelSQLSelect> Select;

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;
  void CheckAllTokensUsed() override;
};

}  // namespace orv
