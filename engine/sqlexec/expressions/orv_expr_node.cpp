/*
 * Default behaviour of expression tree nodes: most virtuals recurse over Children, so a subclass
 * overrides only what differs. DependsOnlyOn and IsConstant hold when every child holds them,
 * which makes them true for a node with no children. IsAggregate holds when any child does. Bind,
 * ApplyAliases, ResetAggregates and Accumulate pass the call down unchanged. Free helpers give
 * operator names for dumps and fixed display widths of non-string types.
 */
#include "engine/sqlexec/expressions/orv_expr_node.h"

#include <array>

namespace orv {

// Codes without a case here, such as eoIn, eoBetween or eoLength, dump as "unknown".
std::string_view OperatorName(uint8_t op) {
  switch (op) {
    case eoEqual:
      return "=";
    case eoNotEqual:
      return "<>";
    case eoGreater:
      return ">";
    case eoLess:
      return "<";
    case eoGreaterEqual:
      return ">=";
    case eoLessEqual:
      return "<=";
    case eoNot:
      return "NOT";
    case eoAnd:
      return "AND";
    case eoOr:
      return "OR";
    case eoLike:
      return "LIKE";
    case eoNotLike:
      return "NOT LIKE";
    case eoIsNull:
      return "IS NULL";
    case eoIsNotNull:
      return "IS NOT NULL";
    case eoIsTrue:
      return "IS TRUE";
    case eoIsFalse:
      return "IS FALSE";
    case eoAdd:
      return "+";
    case eoNegate:
      return "-";
    case eoMultiply:
      return "*";
    case eoDivide:
      return "/";
    case eoConcat:
      return "||";
    case eoUpper:
      return "UPPER";
    case eoLower:
      return "LOWER";
    case eoTrim:
      return "TRIM";
    case eoLTrim:
      return "LTRIM";
    case eoRTrim:
      return "RTRIM";
    case eoSum:
      return "SUM";
    case eoAvg:
      return "AVG";
    case eoMin:
      return "MIN";
    case eoMax:
      return "MAX";
    case eoCount:
      return "COUNT";
    case eoCountAll:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

// Returns 0 for string types and for any type not listed here, so such a child adds nothing to
// ConcatenatedSize.
int32_t DisplayWidth(uint8_t type) {
  switch (type) {
    case ftSmallint:
      return 6;
    case ftInteger:
    case ftAutoInc:
      return 11;
    case ftWord:
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return 26;
    case ftCurrency:
      return 21;
    case ftLargeint:
      return 20;
    default:
      return 0;
  }
}

bool IsStringLikeType(uint8_t type) {
  return type == ftString || type == ftBytes || type == ftWideString;
}

bool TOrvExprNode::DependsOnlyOn(TOrvRowSource& source) {
  for (auto& child : Children)
    if (!child->DependsOnlyOn(source)) return false;
  return true;
}

// Each child's text is preceded by a space, so children giving "a" and "b" produce " a b"; a node
// with no children yields empty text.
void TOrvExprNode::GetText(TOrvRowSource& source, std::string& text) {
  text.clear();
  std::string part;
  for (auto& child : Children) {
    child->GetText(source, part);
    text += ' ';
    text += part;
  }
}

bool TOrvExprNode::IsJoinCondition(TOrvRowSource&, TOrvRowSource&) {
  return false;
}

void TOrvExprNode::ApplyAliases(const TOrvFields& select_list) {
  for (auto& child : Children) child->ApplyAliases(select_list);
}

void TOrvExprNode::Bind(TOrvRowSource* source) {
  for (auto& child : Children) child->Bind(source);
}

void TOrvExprNode::ResetAggregates() {
  for (auto& child : Children) child->ResetAggregates();
}

void TOrvExprNode::Accumulate() {
  for (auto& child : Children) child->Accumulate();
}

// 0 unless a subclass reports a size.
int32_t TOrvExprNode::GetDataSize() {
  return 0;
}

// Folds the children's types left to right through CommonType; for example, three children give
// CommonType(CommonType(t0, t1), t2). With no children the type is ftUnknown.
uint8_t TOrvExprNode::GetDataType() {
  if (Children.empty()) return ftUnknown;
  uint8_t type = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i) type = CommonType(type, Children[i]->GetDataType());
  return type;
}

bool TOrvExprNode::IsAggregate() {
  for (auto& child : Children)
    if (child->IsAggregate()) return true;
  return false;
}

bool TOrvExprNode::IsConstant() {
  for (auto& child : Children)
    if (!child->IsConstant()) return false;
  return true;
}

void TOrvExprNode::DumpTree(int level, std::string& text) {
  DumpLine(level, OperatorName(Operator), "", text);
  DumpChildren(level, text);
}

// Indents two IndentChar per level; at level 2 the name "+" gives four spaces, then "(+) ", the
// class name, the suffix and a newline.
void TOrvExprNode::DumpLine(int level, std::string_view name, std::string_view suffix,
                            std::string& text) {
  text.append(static_cast<size_t>(2 * level), IndentChar);
  text += '(';
  text += name;
  text += ") ";
  text += ClassName();
  text += suffix;
  text += '\n';
}

void TOrvExprNode::DumpChildren(int level, std::string& text) {
  for (auto& child : Children) child->DumpTree(level + 1, text);
}

// Each child is copied through its own Clone, so subclass state travels with it. Only Operator and
// Children are copied; Value and IndentChar keep the new node's defaults.
TOrvExprNodePtr TOrvExprNode::CloneInto(TOrvExprNodePtr copy) const {
  copy->Operator = Operator;
  copy->Children.reserve(Children.size());
  for (const auto& child : Children) copy->Children.push_back(child->Clone());
  return copy;
}

}  // namespace orv
