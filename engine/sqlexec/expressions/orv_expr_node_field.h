#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// A column reference, [TableName.]FieldName, resolved against the source it is bound to.
class TOrvExprNodeField : public TOrvExprNode {
 public:
  TOrvExprNodeField(std::string table_name, std::string field_name)
      : FieldName(std::move(field_name)), TableName(std::move(table_name)) {}

  TOrvRowSource* Source = nullptr;
  int32_t FieldIndex = -1;
  std::string FieldName;
  std::string TableName;

  bool DependsOnlyOn(TOrvRowSource& source) override;
  void GetText(TOrvRowSource& source, std::string& text) override;
  void ApplyAliases(const TOrvFields& select_list) override;
  void Bind(TOrvRowSource* source) override;
  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  bool IsConstant() override { return false; }
  void DumpTree(int level, std::string& text) override;
  std::string_view ClassName() const override { return "TOrvExprNodeField"; }
  TOrvExprNodePtr Clone() const override;

  // "table.field", or the field alone.
  std::string QualifiedName() const;
  // How many columns of source the reference names (the first goes to index); with reveal the
  // columns become part of the source's output.
  int32_t Resolve(TOrvRowSource& source, int32_t* index, bool reveal = false) const;
};

}  // namespace orv
