/*
 * Declares the string-function node. One class covers every string operator: Evaluate dispatches
 * on Operator, and each private helper handles one group of functions.
 */
#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// "||", UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS and SUBSTRING.
class TOrvExprNodeStringFunction : public TOrvExprNode {
 public:
  using TOrvExprNode::TOrvExprNode;

  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  void DumpTree(int level, std::string& text) override;
  std::string_view ClassName() const override { return "TOrvExprNodeStringFunction"; }
  TOrvExprNodePtr Clone() const override;

 private:
  void EvaluateCase(TOrvelDataset* context);
  void EvaluateLength(TOrvelDataset* context);
  void EvaluatePos(TOrvelDataset* context);
  void EvaluateSubstring(TOrvelDataset* context);
};

}  // namespace orv
