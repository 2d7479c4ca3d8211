/*
 * Evaluates the six comparison operators over two children and recognises equi-join conditions.
 * Evaluate compares the two child values and maps the compare result onto Operator; if either side
 * is NULL, the result is a NULL boolean. When both values are non-NULL integers of the same type,
 * it takes a direct int64 path. IsJoinCondition decides whether an "=" between two column
 * references links one column from each of two row sources.
 */
#include "engine/sqlexec/expressions/orv_expr_node_comparison.h"

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "platform/exception.h"

namespace orv {

namespace {

bool SameTypeIntegers(const TOrvValue& a, const TOrvValue& b) {
  return a.DataType() == b.DataType() && !a.IsNull() && !b.IsNull() &&
         (a.DataType() == ftInteger || a.DataType() == ftLargeint);
}

TOrvCompareResult CompareIntegers(const TOrvValue& a, const TOrvValue& b) {
  const int64_t x = a.DataType() == ftInteger ? a.AsInteger() : a.AsLargeint();
  const int64_t y = b.DataType() == ftInteger ? b.AsInteger() : b.AsLargeint();
  return x < y ? crLess : x > y ? crGreater : crEqual;
}

}  // namespace

bool TOrvExprNodeComparison::IsJoinCondition(TOrvRowSource& left, TOrvRowSource& right) {
  if (Operator != eoEqual || Children.size() != 2) return false;
  auto* first = dynamic_cast<TOrvExprNodeField*>(Child(0));
  auto* second = dynamic_cast<TOrvExprNodeField*>(Child(1));
  if (first == nullptr || second == nullptr) return false;
  // Each field is resolved against both sides. A count above 1 means the name matches several
  // columns, and that is thrown as an error rather than treated as a non-join.
  const int32_t first_left = first->Resolve(left, nullptr);
  const int32_t first_right = first->Resolve(right, nullptr);
  if (first_left + first_right > 1) throw EOrvException::Fmt(1054, {}, first->QualifiedName());
  const int32_t second_left = second->Resolve(left, nullptr);
  const int32_t second_right = second->Resolve(right, nullptr);
  if (second_left + second_right > 1) throw EOrvException::Fmt(1055, {}, second->QualifiedName());
  // A field matching neither side is not a join condition. The last test requires one field from
  // each side: first on left (1, 0) and second on right (0, 1) give 1 != 0, so the result is true.
  if (first_left + first_right != 1 || second_left + second_right != 1) return false;
  return first_left != second_left;
}

void TOrvExprNodeComparison::Evaluate(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  Child(1)->Evaluate(context);
  const TOrvValue& a = Child(0)->Value;
  const TOrvValue& b = Child(1)->Value;
  // Integers of one type, as a field and a literal mostly are, need no common type first.
  const TOrvCompareResult result =
      SameTypeIntegers(a, b) ? CompareIntegers(a, b) : Compare(a, b, false, false);
  if (result == crLeftNull || result == crRightNull || result == crBothNull) {
    Value.SetNull(ftBoolean);
    return;
  }
  bool outcome = false;
  switch (Operator) {
    case eoEqual:
      outcome = result == crEqual;
      break;
    case eoNotEqual:
      outcome = result != crEqual;
      break;
    case eoGreater:
      outcome = result == crGreater;
      break;
    case eoLess:
      outcome = result == crLess;
      break;
    case eoGreaterEqual:
      // ">=" means "not less", so both equal and greater count.
      outcome = result != crLess;
      break;
    case eoLessEqual:
      outcome = result != crGreater;
      break;
    default:
      throw Exception("Unknown Operator");
  }
  Value.SetBoolean(outcome);
}

TOrvExprNodePtr TOrvExprNodeComparison::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeComparison>(Operator));
}

}  // namespace orv
