#pragma once

#include <string>
#include <vector>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

struct TOrvelIndexField {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// CREATE [UNIQUE] INDEX name ON table ( column [ASC | DESC] [CASE | NOCASE] | PASSWORD 'x' , ... ).
class TOrvelDDLCreateIndex : public TOrvelSQLCommand {
 public:
  explicit TOrvelDDLCreateIndex(TOrvelLexer* lexer);

  bool Unique = false;
  std::string IndexName;
  std::string TableName;
  std::string Password;
  std::vector<TOrvelIndexField> Fields;

  void Parse() override;
  void CheckAllTokensUsed() override;
  void Execute(TOrvQueryContext& query, bool live) override;
};

}  // namespace orv
