/*
 * Declares the CAST node. Its reported data type is the TargetType fixed at construction, whatever
 * type the child would evaluate to.
 */
#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// CAST(value AS type).
class TOrvExprNodeCast : public TOrvExprNode {
 public:
  explicit TOrvExprNodeCast(uint8_t target_type) : TOrvExprNode(eoCast), TargetType(target_type) {}

  uint8_t TargetType;

  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override { return TargetType; }
  std::string_view ClassName() const override { return "TOrvExprNodeCast"; }
  TOrvExprNodePtr Clone() const override;
};

}  // namespace orv
