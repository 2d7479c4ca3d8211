#pragma once

#include <cstdint>
#include <string>

#include "engine/sqlexec/commands/orvel_ddl_table_manipulation.h"

namespace orv {

class TFieldDefs;

// ALTER TABLE [MEMORY] name ADD | DROP | MODIFY ( column ... | option | NEW PASSWORD 'x' , ... ):
// the table is rebuilt through the table component's restructure.
class TOrvelDDLAlterTable : public TOrvelDDLTableManipulation {
 public:
  explicit TOrvelDDLAlterTable(TOrvelLexer* lexer);

  std::string NewPassword;
  bool NewPasswordGiven = false;
  uint8_t Mode = 0;  // 0 ADD, 1 DROP, 2 MODIFY

  void Parse() override;
  void Execute(TOrvQueryContext& query, bool live) override;

 protected:
  int LeftoverCode() const override { return 2043; }
  bool ParseOwnElement() override;
  bool AlteringColumns() const override { return true; }

 private:
  void ChangeFields(TFieldDefs& defs) const;
};

}  // namespace orv
