#pragma once

#include "engine/sqlexec/commands/orvel_ddl_table_manipulation.h"

namespace orv {

// CREATE TABLE [MEMORY] name ( column type [(size)] [NOT NULL | NULL] | option , ... ).
class TOrvelDDLCreateTable : public TOrvelDDLTableManipulation {
 public:
  explicit TOrvelDDLCreateTable(TOrvelLexer* lexer);

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;

 protected:
  int LeftoverCode() const override { return 2003; }
};

}  // namespace orv
