/*
 * Declares DROP TABLE, which reuses the shared parser for its name and raises 2034 for a leftover
 * token.
 */
#pragma once

#include "engine/sqlexec/commands/orvel_ddl_table_manipulation.h"

namespace orv {

// DROP TABLE [MEMORY] name.
class TOrvelDDLDropTable : public TOrvelDDLTableManipulation {
 public:
  explicit TOrvelDDLDropTable(TOrvelLexer* lexer);

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;

 protected:
  int LeftoverCode() const override { return 2034; }
};

}  // namespace orv
