/*
 * Arithmetic nodes evaluate every child first, then combine the children's Values into their own
 * Value. Addition and negation first try a path for Integer and Float operands, and otherwise use
 * the general Add, Negate, Multiply and Divide. A "+" whose type is a string reports a width
 * through ConcatenatedSize. Division is always typed Float.
 */
#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"

#include "platform/exception.h"

namespace orv {

namespace {

// An Integer is widened to double so it can be mixed with a Float.
double NumberOf(const TOrvValue& value) {
  return value.DataType() == ftFloat ? value.AsFloat() : value.AsInteger();
}

// Integers and Floats, the numbers a row's arithmetic meets most, without the general rules'
// copies and conversions; the outcome is the one those rules give. False for anything else.
bool AddNumbers(const TOrvValue& a, const TOrvValue& b, TOrvValue& sum) {
  if (a.IsNull() || b.IsNull()) return false;
  const uint8_t left = a.DataType();
  const uint8_t right = b.DataType();
  if ((left != ftInteger && left != ftFloat) || (right != ftInteger && right != ftFloat))
    return false;
  if (left == ftInteger && right == ftInteger)
    sum.SetInteger(static_cast<int32_t>(static_cast<uint32_t>(a.AsInteger()) +
                                        static_cast<uint32_t>(b.AsInteger())));
  else
    sum.SetFloat(NumberOf(a) + NumberOf(b));
  return true;
}

bool NegateNumber(const TOrvValue& operand, TOrvValue& result) {
  if (operand.IsNull()) return false;
  if (operand.DataType() == ftInteger) {
    // Negating through unsigned arithmetic makes -(-2147483648) wrap back to -2147483648 instead
    // of overflowing.
    result.SetInteger(static_cast<int32_t>(0u - static_cast<uint32_t>(operand.AsInteger())));
    return true;
  }
  if (operand.DataType() == ftFloat) {
    result.SetFloat(-operand.AsFloat());
    return true;
  }
  return false;
}

}  // namespace

// For example, a String result built from a string child of size 10 and an Integer child is 10 +
// 11 = 21 wide, or 42 when the result is wide. The total is summed in 64 bits and capped at
// INT32_MAX.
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
      // The fast path applies only to exactly two children; otherwise the sum starts from the
      // first child's Value and adds each later child in turn.
      if (Children.size() == 2 && AddNumbers(Children[0]->Value, Children[1]->Value, Value)) return;
      Value = Children[0]->Value;
      for (size_t i = 1; i < Children.size(); ++i) Add(Value, Children[i]->Value, false);
      return;
    case eoNegate:
      if (NegateNumber(Children[0]->Value, Value)) return;
      Value = Children[0]->Value;
      Negate(Value);
      return;
    // Multiplication and division read only the first two children.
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
