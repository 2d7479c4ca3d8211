#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"

#include "platform/exception.h"

namespace orv {

int32_t ConcatenatedSize(TOrvExprNode& node) {
  const uint8_t type = node.GetDataType();
  if (!IsStringLikeType(type)) return 0;
  int64_t size = 0;
  for (auto& child : node.Children) {
    const uint8_t child_type = child->GetDataType();
    size += IsStringLikeType(child_type) ? child->GetDataSize() : DisplayWidth(child_type);
  }
  if (type == ftWideString) size *= 2;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void TOrvExprNodeArithmetic::Evaluate(TOrvelDataset* context) {
  for (auto& child : Children) child->Evaluate(context);
  switch (Operator) {
    case eoAdd:
      Value = Children[0]->Value;
      for (size_t i = 1; i < Children.size(); ++i) Add(Value, Children[i]->Value, false);
      return;
    case eoNegate:
      Value = Children[0]->Value;
      Negate(Value);
      return;
    case eoMultiply:
      Value = Children[0]->Value;
      Multiply(Value, Children[1]->Value);
      return;
    case eoDivide:
      Value = Children[0]->Value;
      Divide(Value, Children[1]->Value);
      return;
    default:
      throw Exception("Unknown Operator");
  }
}

int32_t TOrvExprNodeArithmetic::GetDataSize() {
  return Operator == eoAdd ? ConcatenatedSize(*this) : 0;
}

uint8_t TOrvExprNodeArithmetic::GetDataType() {
  return Operator == eoDivide ? static_cast<uint8_t>(ftFloat) : TOrvExprNode::GetDataType();
}

TOrvExprNodePtr TOrvExprNodeArithmetic::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeArithmetic>(Operator));
}

}  // namespace orv
