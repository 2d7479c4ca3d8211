#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// Truth of a value in SQL's three-valued logic.
enum class TOrvTruth : uint8_t { False, True, Unknown };
// A NULL is unknown; other values are converted to Boolean.
TOrvTruth TruthOf(const TOrvValue& value);

// NOT, AND, OR (both n-ary), IN and NOT IN over a value list, [NOT] BETWEEN, [NOT] LIKE,
// IS [NOT] NULL, and the truth tests IS TRUE and IS FALSE.
class TOrvExprNodeBoolean : public TOrvExprNode {
 public:
  using TOrvExprNode::TOrvExprNode;

  void Evaluate(TOrvelDataset* context) override;
  uint8_t GetDataType() override { return ftBoolean; }
  std::string_view ClassName() const override { return "TOrvExprNodeBoolean"; }
  TOrvExprNodePtr Clone() const override;

 private:
  TOrvTruth EvaluateAnd(TOrvelDataset* context);
  TOrvTruth EvaluateOr(TOrvelDataset* context);
  TOrvTruth EvaluateIn(TOrvelDataset* context);
  TOrvTruth EvaluateBetween(TOrvelDataset* context);
  TOrvTruth EvaluateLike(TOrvelDataset* context);
  void SetTruth(TOrvTruth truth);
};

}  // namespace orv
