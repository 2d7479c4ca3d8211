#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// "+" (n-ary), unary "-", "*" and "/".
class TOrvExprNodeArithmetic : public TOrvExprNode {
 public:
  using TOrvExprNode::TOrvExprNode;

  void GetText(TOrvRowSource&, std::string& text) override { text.clear(); }
  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  std::string_view ClassName() const override { return "TOrvExprNodeArithmetic"; }
  TOrvExprNodePtr Clone() const override;
};

// The width of a string built from node's children: their sizes, or the display width of a
// non-string child; doubled for a wide result. 0 when the node's type is not a string.
int32_t ConcatenatedSize(TOrvExprNode& node);

}  // namespace orv
