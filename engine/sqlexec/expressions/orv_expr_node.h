#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/orv_value.h"

namespace orv {

class TOrvelDataset;
class TOrvRowSource;
struct TOrvFields;

// Operator codes of expression nodes; the names appear in tree dumps and messages.
enum TOrvExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 1,
  eoNotEqual = 2,
  eoGreater = 3,
  eoLess = 4,
  eoGreaterEqual = 5,
  eoLessEqual = 6,
  eoNot = 7,
  eoAnd = 8,
  eoOr = 9,
  eoIn = 10,
  eoNotIn = 11,
  eoBetween = 12,
  eoNotBetween = 13,
  eoLike = 14,
  eoNotLike = 15,
  eoIsNull = 16,
  eoIsNotNull = 17,
  // Truth tests: true or false, never NULL.
  eoIsTrue = 18,
  eoIsFalse = 19,
  eoAdd = 20,
  eoNegate = 21,
  eoMultiply = 22,
  eoDivide = 23,
  eoConcat = 25,
  eoUpper = 26,
  eoLower = 27,
  eoTrim = 28,
  eoLTrim = 29,
  eoRTrim = 30,
  eoLength = 31,
  eoPos = 32,
  eoSubstring = 33,
  eoSum = 34,
  eoAvg = 35,
  eoMin = 36,
  eoMax = 37,
  eoCount = 38,
  eoCountAll = 39,
  eoNow = 40,
  eoCurrentDate = 41,
  eoCurrentTime = 42,
  eoToDate = 43,
  eoToString = 44,
  eoCast = 45,
};

// The dump name of an operator code; "unknown" for codes without one.
std::string_view OperatorName(uint8_t op);

class TOrvExprNode;
using TOrvExprNodePtr = std::unique_ptr<TOrvExprNode>;

// A node of an expression tree. Evaluate leaves the node's result in Value, which parents read
// directly, so a row's evaluation allocates nothing for values that need no new payload.
class TOrvExprNode {
 public:
  explicit TOrvExprNode(uint8_t op = eoNone) : Operator(op) {}
  virtual ~TOrvExprNode() = default;
  TOrvExprNode(const TOrvExprNode&) = delete;
  TOrvExprNode& operator=(const TOrvExprNode&) = delete;

  std::vector<TOrvExprNodePtr> Children;
  uint8_t Operator = eoNone;
  TOrvValue Value;
  char IndentChar = ' ';

  virtual bool DependsOnlyOn(TOrvRowSource& source);
  virtual void GetText(TOrvRowSource& source, std::string& text);
  virtual bool IsJoinCondition(TOrvRowSource& left, TOrvRowSource& right);
  virtual void ApplyAliases(const TOrvFields& select_list);
  virtual void Bind(TOrvRowSource* source);
  // context: the dataset the expression runs against, or none.
  virtual void Evaluate(TOrvelDataset* context) = 0;
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual int32_t GetDataSize();
  virtual uint8_t GetDataType();
  virtual bool IsAggregate();
  virtual bool IsConstant();
  virtual void DumpTree(int level, std::string& text);

  virtual std::string_view ClassName() const = 0;
  // A deep copy of the parsed tree (no evaluation state).
  virtual TOrvExprNodePtr Clone() const = 0;

  TOrvExprNode* Child(size_t i) const { return Children[i].get(); }
  void AddChild(TOrvExprNodePtr child) { Children.push_back(std::move(child)); }

 protected:
  // Copies the operator and clones the children into copy; returns copy.
  TOrvExprNodePtr CloneInto(TOrvExprNodePtr copy) const;
  // The dump line "(" name ") " class, indented for level.
  void DumpLine(int level, std::string_view name, std::string_view suffix, std::string& text);
  void DumpChildren(int level, std::string& text);
};

// Fixed display width of a non-string value in a string result.
int32_t DisplayWidth(uint8_t type);
bool IsStringLikeType(uint8_t type);

}  // namespace orv
