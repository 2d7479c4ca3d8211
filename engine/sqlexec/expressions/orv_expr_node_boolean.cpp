/*
 * Boolean nodes map their children's Values to three-valued truth through TruthOf and store the
 * result as a Boolean, or as a Boolean-typed NULL for Unknown. The NOT forms of IN, BETWEEN and
 * LIKE negate the positive test, which leaves Unknown unknown. IS NULL, IS NOT NULL, IS TRUE and
 * IS FALSE yield only true or false. AND and OR stop evaluating children at the first operand that
 * decides the result.
 */
#include "engine/sqlexec/expressions/orv_expr_node_boolean.h"

#include "engine/common/collation.h"
#include "engine/common/orv_exception.h"
#include "platform/exception.h"

namespace orv {

namespace {

// Unknown stays Unknown, so NOT of a NULL is NULL.
TOrvTruth Negated(TOrvTruth truth) {
  switch (truth) {
    case TOrvTruth::False:
      return TOrvTruth::True;
    case TOrvTruth::True:
      return TOrvTruth::False;
    default:
      return TOrvTruth::Unknown;
  }
}

}  // namespace

// A non-Boolean value is converted on a copy, and a conversion that ends in NULL counts as
// Unknown.
TOrvTruth TruthOf(const TOrvValue& value) {
  if (value.IsNull()) return TOrvTruth::Unknown;
  if (value.DataType() == ftBoolean) return value.AsBoolean() ? TOrvTruth::True : TOrvTruth::False;
  TOrvValue copy = value;
  copy.ConvertTo(ftBoolean);
  if (copy.IsNull()) return TOrvTruth::Unknown;
  return copy.AsBoolean() ? TOrvTruth::True : TOrvTruth::False;
}

void TOrvExprNodeBoolean::SetTruth(TOrvTruth truth) {
  if (truth == TOrvTruth::Unknown)
    Value.SetNull(ftBoolean);
  else
    Value.SetBoolean(truth == TOrvTruth::True);
}

void TOrvExprNodeBoolean::Evaluate(TOrvelDataset* context) {
  switch (Operator) {
    case eoNot:
      Child(0)->Evaluate(context);
      SetTruth(Negated(TruthOf(Child(0)->Value)));
      return;
    case eoAnd:
      SetTruth(EvaluateAnd(context));
      return;
    case eoOr:
      SetTruth(EvaluateOr(context));
      return;
    case eoIn:
      SetTruth(EvaluateIn(context));
      return;
    case eoNotIn:
      SetTruth(Negated(EvaluateIn(context)));
      return;
    case eoBetween:
      SetTruth(EvaluateBetween(context));
      return;
    case eoNotBetween:
      SetTruth(Negated(EvaluateBetween(context)));
      return;
    case eoLike:
      SetTruth(EvaluateLike(context));
      return;
    case eoNotLike:
      SetTruth(Negated(EvaluateLike(context)));
      return;
    case eoIsNull:
    case eoIsNotNull:
      Child(0)->Evaluate(context);
      // IS NULL is true exactly when the child is NULL and IS NOT NULL is the reverse; neither is
      // ever NULL.
      Value.SetBoolean(Child(0)->Value.IsNull() == (Operator == eoIsNull));
      return;
    case eoIsTrue:
    case eoIsFalse: {
      Child(0)->Evaluate(context);
      const TOrvTruth wanted = Operator == eoIsTrue ? TOrvTruth::True : TOrvTruth::False;
      // A NULL child is Unknown, so both IS TRUE and IS FALSE give false for it.
      Value.SetBoolean(TruthOf(Child(0)->Value) == wanted);
      return;
    }
    default:
      throw Exception("Unknown Operator");
  }
}

// A false operand decides whatever comes before it; NULL only when none is false.
TOrvTruth TOrvExprNodeBoolean::EvaluateAnd(TOrvelDataset* context) {
  TOrvTruth result = TOrvTruth::True;
  for (auto& child : Children) {
    child->Evaluate(context);
    const TOrvTruth truth = TruthOf(child->Value);
    // Children after a false one are not evaluated. TRUE AND NULL gives Unknown, while NULL AND
    // FALSE gives False.
    if (truth == TOrvTruth::False) return TOrvTruth::False;
    if (truth == TOrvTruth::Unknown) result = TOrvTruth::Unknown;
  }
  return result;
}

// Mirrors AND: a true child ends the loop, so FALSE OR NULL is Unknown and NULL OR TRUE is True.
TOrvTruth TOrvExprNodeBoolean::EvaluateOr(TOrvelDataset* context) {
  TOrvTruth result = TOrvTruth::False;
  for (auto& child : Children) {
    child->Evaluate(context);
    const TOrvTruth truth = TruthOf(child->Value);
    if (truth == TOrvTruth::True) return TOrvTruth::True;
    if (truth == TOrvTruth::Unknown) result = TOrvTruth::Unknown;
  }
  return result;
}

// A NULL left side is Unknown without evaluating the list. 3 IN (1, NULL) is Unknown, so NOT IN is
// Unknown too, while 3 IN (NULL, 3) is True.
TOrvTruth TOrvExprNodeBoolean::EvaluateIn(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  const TOrvValue& left = Child(0)->Value;
  if (left.IsNull()) return TOrvTruth::Unknown;
  TOrvTruth result = TOrvTruth::False;
  for (size_t i = 1; i < Children.size(); ++i) {
    Child(i)->Evaluate(context);
    const TOrvValue& item = Child(i)->Value;
    if (item.IsNull()) {
      result = TOrvTruth::Unknown;
      continue;
    }
    if (Compare(left, item, false, false) == crEqual) return TOrvTruth::True;
  }
  return result;
}

TOrvTruth TOrvExprNodeBoolean::EvaluateBetween(TOrvelDataset* context) {
  // All three operands are evaluated first. A NULL bound still gives False when the other bound
  // excludes the value: 5 BETWEEN NULL AND 3 is False, but 2 BETWEEN NULL AND 3 is Unknown.
  for (auto& child : Children) child->Evaluate(context);
  const TOrvValue& value = Child(0)->Value;
  const TOrvValue& low = Child(1)->Value;
  const TOrvValue& high = Child(2)->Value;
  if (value.IsNull()) return TOrvTruth::Unknown;
  if (!low.IsNull() && Compare(value, low, false, false) == crLess) return TOrvTruth::False;
  if (!high.IsNull() && Compare(value, high, false, false) == crGreater) return TOrvTruth::False;
  if (low.IsNull() || high.IsNull()) return TOrvTruth::Unknown;
  return TOrvTruth::True;
}

TOrvTruth TOrvExprNodeBoolean::EvaluateLike(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  Child(1)->Evaluate(context);
  const TOrvValue& value = Child(0)->Value;
  const TOrvValue& pattern = Child(1)->Value;
  uint8_t type;
  // When one side has type ftUnknown, the other side's type decides; otherwise CommonType does. A
  // result that is not String or WideString raises 2114.
  if (value.DataType() == ftUnknown)
    type = pattern.DataType();
  else if (pattern.DataType() == ftUnknown)
    type = value.DataType();
  else
    type = CommonType(value.DataType(), pattern.DataType());
  if (type != ftString && type != ftWideString) throw EOrvException::Fmt(2114, {}, "LIKE");
  if (type == ftWideString) {
    // A NULL operand is matched as empty text, so LIKE here yields only True or False.
    const std::u16string text = value.IsNull() ? std::u16string() : value.AsWideString();
    const std::u16string mask = pattern.IsNull() ? std::u16string() : pattern.AsWideString();
    return LikeMatchWide(text.c_str(), mask.c_str(), false) ? TOrvTruth::True : TOrvTruth::False;
  }
  // A value that is not a String is converted on a copy; a conversion that ends in NULL gives
  // empty text.
  auto text_of = [](const TOrvValue& v) {
    if (v.IsNull()) return std::string();
    if (v.DataType() == ftString) return v.AsString();
    TOrvValue copy = v;
    copy.ConvertTo(ftString);
    return copy.IsNull() ? std::string() : copy.AsString();
  };
  const std::string text = text_of(value);
  const std::string mask = text_of(pattern);
  return LikeMatch(text.c_str(), mask.c_str(), false) ? TOrvTruth::True : TOrvTruth::False;
}

TOrvExprNodePtr TOrvExprNodeBoolean::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeBoolean>(Operator));
}

}  // namespace orv
