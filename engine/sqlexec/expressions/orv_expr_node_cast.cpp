/*
 * Evaluates CAST by evaluating its one child, copying that value and converting the copy to
 * TargetType. A NULL operand is not converted: it becomes a NULL of TargetType.
 */
#include "engine/sqlexec/expressions/orv_expr_node_cast.h"

#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"

namespace orv {

void TOrvExprNodeCast::Evaluate(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  const TOrvValue& operand = Child(0)->Value;
  if (operand.IsNull()) {
    Value.SetNull(TargetType);
    return;
  }
  Value = operand;
  Value.ConvertTo(TargetType);
}

int32_t TOrvExprNodeCast::GetDataSize() {
  return ConcatenatedSize(*this);
}

TOrvExprNodePtr TOrvExprNodeCast::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeCast>(TargetType));
}

}  // namespace orv
