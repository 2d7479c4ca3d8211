/*
 * Hands conditions down to the wrapped operator and wraps its inputs on demand, so condition
 * pushdown can walk the operator tree through TOrvRowSource alone.
 */
#include "engine/sqlexec/commands/orv_merging_source.h"

#include "engine/sqlexec/expressions/orv_expr_node_boolean.h"

namespace orv {

void TOrvMergingSource::SetCondition(std::unique_ptr<TOrvExpression> condition) {
  // A missing or empty condition leaves the operator's condition unchanged.
  if (condition == nullptr || condition->IsEmpty()) return;
  if (op_.Condition == nullptr || op_.Condition->IsEmpty()) {
    op_.SetCondition(std::move(condition));
    return;
  }
  // For example, an ON remainder a=b already on the operator and a WHERE term c>0 become the
  // single tree AND(a=b, c>0).
  auto both = std::make_unique<TOrvExprNodeBoolean>(eoAnd);
  both->AddChild(std::move(op_.Condition->Root));
  both->AddChild(std::move(condition->Root));
  op_.SetCondition(std::make_unique<TOrvExpression>(std::move(both)));
}

TOrvRowSource* TOrvMergingSource::LeftInput() {
  if (op_.Left == nullptr) return nullptr;
  // Each input wrapper is built once and kept, so later pushes reach the same wrapper.
  if (left_ == nullptr) left_ = std::make_unique<TOrvMergingSource>(*op_.Left);
  return left_.get();
}

TOrvRowSource* TOrvMergingSource::RightInput() {
  if (op_.Right == nullptr) return nullptr;
  if (right_ == nullptr) right_ = std::make_unique<TOrvMergingSource>(*op_.Right);
  return right_.get();
}

}  // namespace orv
