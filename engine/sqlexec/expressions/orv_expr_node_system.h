/*
 * Declares the LASTAUTOINC node. It carries the table name, password and in-memory flag it needs
 * to open the table itself, and keeps the source given to Bind for finding the table's database.
 */
#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// LASTAUTOINC(table): the last AutoInc value a table handed out.
class TOrvExprNodeSystem : public TOrvExprNode {
 public:
  TOrvExprNodeSystem(std::string table_name, std::string password, bool in_memory)
      : TableName(std::move(table_name)), Password(std::move(password)), InMemory(in_memory) {}

  TOrvRowSource* SourceTree = nullptr;
  std::string TableName;
  std::string Password;
  bool InMemory;

  void Bind(TOrvRowSource* source) override;
  void Evaluate(TOrvelDataset* context) override;
  uint8_t GetDataType() override { return ftInteger; }
  std::string_view ClassName() const override { return "TOrvExprNodeSystem"; }
  TOrvExprNodePtr Clone() const override;
};

}  // namespace orv
