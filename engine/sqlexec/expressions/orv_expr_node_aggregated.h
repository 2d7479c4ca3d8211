#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// SUM, AVG, MIN, MAX, COUNT and COUNT(*); the grouping operator resets and accumulates them
// per group, and Evaluate gives the group's result.
class TOrvExprNodeAggregated : public TOrvExprNode {
 public:
  TOrvExprNodeAggregated(uint8_t op, bool distinct) : TOrvExprNode(op), Distinct(distinct) {}

  bool Distinct;
  int32_t Count = 0;
  TOrvValue Sum;

  void Evaluate(TOrvelDataset* context) override;
  void ResetAggregates() override;
  void Accumulate() override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  bool IsAggregate() override { return true; }
  bool IsConstant() override { return false; }
  void DumpTree(int level, std::string& text) override;
  std::string_view ClassName() const override { return "TOrvExprNodeAggregated"; }
  TOrvExprNodePtr Clone() const override;

 private:
  uint8_t ArgumentType();
};

}  // namespace orv
