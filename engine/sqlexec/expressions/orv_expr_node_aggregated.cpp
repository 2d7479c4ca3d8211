/*
 * Aggregate nodes keep per-group state in Count, Sum and Value. ResetAggregates clears that state,
 * Accumulate folds in one row's argument, and Evaluate turns the state into the group's result.
 * SUM, MIN and MAX build their result in Value while accumulating, so Evaluate leaves it as it is.
 * COUNT, COUNT(*) and AVG compute their result in Evaluate.
 */
#include "engine/sqlexec/expressions/orv_expr_node_aggregated.h"

#include "engine/common/orv_exception.h"

namespace orv {

uint8_t TOrvExprNodeAggregated::ArgumentType() {
  return Children.empty() ? static_cast<uint8_t>(ftUnknown) : Child(0)->GetDataType();
}

// A SUM keeps a Float or Currency argument's type; any other argument is summed as Largeint, so a
// SUM over an Integer column is typed Largeint. COUNT and COUNT(*) are Integer.
uint8_t TOrvExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case eoSum: {
      const uint8_t type = ArgumentType();
      if (type == ftFloat || type == ftCurrency) return type;
      return ftLargeint;
    }
    case eoAvg:
      return ftFloat;
    case eoMin:
    case eoMax:
      return ArgumentType();
    default:
      return ftInteger;
  }
}

// A string MIN or MAX is as wide as its argument; other results have fixed sizes.
int32_t TOrvExprNodeAggregated::GetDataSize() {
  if ((Operator == eoMin || Operator == eoMax) && !Children.empty() &&
      IsStringLikeType(Child(0)->GetDataType()))
    return Child(0)->GetDataSize();
  return 0;
}

// SUM restarts as a NULL of its result type, so a group with no non-null terms yields that typed
// NULL; MIN and MAX restart as an untyped NULL.
void TOrvExprNodeAggregated::ResetAggregates() {
  Count = 0;
  Value.SetNull(ftUnknown);
  if (Operator == eoAvg) Sum.SetNull(ftUnknown);
  if (Operator == eoSum) Value.SetNull(GetDataType());
}

void TOrvExprNodeAggregated::Accumulate() {
  // COUNT(*) counts rows without evaluating any argument.
  if (Operator == eoCountAll) {
    ++Count;
    return;
  }
  TOrvExprNode& argument = *Child(0);
  argument.Evaluate(nullptr);
  const TOrvValue& value = argument.Value;
  switch (Operator) {
    case eoSum:
    case eoAvg: {
      // A NULL is checked against its argument's declared type. An untyped NULL passes, and any
      // other non-numeric type raises 2109 naming the function; NULLs then add nothing.
      const uint8_t type = value.IsNull() ? argument.GetDataType() : value.DataType();
      if (!IsNumericType(type) && !(value.IsNull() && type == ftUnknown))
        throw EOrvException::Fmt(2109, {}, Operator == eoSum ? "sum" : "avg");
      if (value.IsNull()) return;
      if (Operator == eoSum) {
        if (Value.IsNull()) {
          // The first non-null term is converted to the sum's type, so an Integer 5 starts the sum
          // as Largeint 5.
          Value = value;
          Value.ConvertTo(GetDataType());
        } else {
          Add(Value, value, true);
        }
      } else {
        // Summed as floats, so a long run of large integers cannot overflow.
        TOrvValue term = value;
        term.ConvertTo(ftFloat);
        if (Sum.IsNull())
          Sum = std::move(term);
        else
          Sum.SetFloat(Sum.AsFloat() + term.AsFloat());
        // Only non-null terms are counted, so the AVG of 2, NULL and 4 is 6 / 2 = 3.
        ++Count;
      }
      return;
    }
    case eoCount:
      if (!value.IsNull()) ++Count;
      return;
    case eoMin:
    case eoMax:
      // While Value is NULL each row replaces it, so leading NULLs are overwritten by the first
      // non-null value, and a NULL never replaces a non-null value; a group of only NULLs ends
      // NULL.
      if (Value.IsNull()) {
        Value = value;
        return;
      }
      if (value.IsNull()) return;
      {
        const TOrvCompareResult order = Compare(value, Value, false, false);
        if ((Operator == eoMin && order == crLess) || (Operator == eoMax && order == crGreater))
          Value = value;
      }
      return;
    default:
      return;
  }
}

void TOrvExprNodeAggregated::Evaluate(TOrvelDataset*) {
  switch (Operator) {
    case eoCount:
    case eoCountAll:
      Value.SetInteger(Count);
      return;
    case eoAvg:
      // With no non-null terms the AVG is a Float-typed NULL; otherwise, for example, Sum 6.0 and
      // Count 2 give 3.0.
      if (Count == 0 || Sum.IsNull()) {
        Value.SetNull(ftFloat);
        return;
      }
      Value.SetFloat(Sum.AsFloat() / Count);
      return;
    default:
      return;
  }
}

void TOrvExprNodeAggregated::DumpTree(int level, std::string& text) {
  DumpLine(level, OperatorName(Operator), "  <group function>", text);
  DumpChildren(level, text);
}

TOrvExprNodePtr TOrvExprNodeAggregated::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeAggregated>(Operator, Distinct));
}

}  // namespace orv
