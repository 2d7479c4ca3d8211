/*
 * Declares the comparison node, whose type is always boolean and which can report itself as an
 * equi-join condition between two row sources.
 */
#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// "=", "<>", ">", "<", ">=", "<=" of two operands; NULL when either is NULL.
class TOrvExprNodeComparison : public TOrvExprNode {
 public:
  using TOrvExprNode::TOrvExprNode;

  bool IsJoinCondition(TOrvRowSource& left, TOrvRowSource& right) override;
  void Evaluate(TOrvelDataset* context) override;
  uint8_t GetDataType() override { return ftBoolean; }
  std::string_view ClassName() const override { return "TOrvExprNodeComparison"; }
  TOrvExprNodePtr Clone() const override;
};

}  // namespace orv
