#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

class TOrvelDataset;
class TOrvRowSource;
struct TOrvFields;

// One SQL expression: a search condition or a value parsed from the current command's tokens,
// bound to a row source and evaluated row by row.
//
// The parser is a backtracking recursive descent: an alternative that fails puts the lexer
// back where it started and yields nothing, so the next one starts from the same token; some
// alternatives raise once committed. Atoms are remembered by position while one expression is
// parsed, so re-trying alternatives never re-parses a nested operand, and nesting deeper than
// kMaxNesting levels is refused before it can exhaust the stack.
class TOrvExpression : public TOrvelParser {
 public:
  static constexpr int kMaxNesting = 200;

  explicit TOrvExpression(TOrvelLexer* lexer);
  // Wraps an existing tree (a condition moved down to a source).
  explicit TOrvExpression(TOrvExprNodePtr root);
  ~TOrvExpression() override;

  TOrvExprNodePtr Root;

  // Raises "This Method is not supported": callers choose ParseCondition or ParseValue.
  void Parse() override;
  void ParseCondition();
  void ParseValue();
  // The value of a number or quoted string token, as the parser reads the literal; false for
  // any other token.
  static bool LiteralValue(const TToken& token, TOrvValue& value);

  void Bind(TOrvRowSource* source);
  // A view of the root's result; valid until the next evaluation.
  void GetValue(TOrvelDataset* context, TOrvValue& value);
  uint8_t GetDataType();
  int32_t GetDataSize();
  bool IsAggregate();
  bool IsConstant();
  void ResetAggregates();
  void Accumulate();
  bool IsField() const;
  void GetFieldName(std::string& table_name, std::string& field_name) const;
  bool IsEmpty() const { return Root == nullptr; }
  void ApplyAliases(const TOrvFields& select_list);
  void GetText(TOrvRowSource& source, std::string& text);
  std::string DumpTree();

  // Takes the parts of the condition that only source (or, below it, one of its inputs)
  // decides and gives them to that source as its condition.
  void MoveConditionsTo(TOrvRowSource& source);
  // Takes the equalities between a field of left and a field of right out of the condition and
  // appends their fields, pair by pair, to the two lists; returns how many pairs were taken.
  int32_t ExtractJoinFields(TOrvRowSource& left, TOrvRowSource& right, TOrvFields& left_fields,
                            TOrvFields& right_fields);

 private:
  class TNesting;
  struct TMemo {
    int32_t End = 0;
    TOrvExprNodePtr Node;  // null: the rule failed here
  };
  using TMemoTable = std::unordered_map<int32_t, TMemo>;

  void BeginParse();
  void EndParse();
  // Whether the current token is a number or a quoted string that a comma or a ")" follows:
  // a whole value by itself.
  bool LoneLiteral() const;

  // Token helpers; the current token is Token.
  int32_t Mark() const;
  void Restore(int32_t position);
  bool AtWord(uint8_t word) const;
  bool AtSymbol(std::string_view text) const;
  bool AtKind(TTokenType kind) const { return Token.TokenType == kind; }
  bool AtNameToken() const;
  [[noreturn]] void FailAtToken(int code);
  [[noreturn]] void FailArgument(int code, std::string_view first);
  [[noreturn]] void FailExpected(int code, std::string_view expected);

  // Conditions.
  TOrvExprNodePtr Condition();
  TOrvExprNodePtr AndTerm();
  TOrvExprNodePtr NotTerm();
  TOrvExprNodePtr Test();
  TOrvExprNodePtr Primary();
  TOrvExprNodePtr Predicate();
  TOrvExprNodePtr PredicateAfter(TOrvExprNodePtr left);
  TOrvExprNodePtr InList(TOrvExprNodePtr left, bool negated);
  TOrvExprNodePtr ExistsTest();
  TOrvExprNodePtr Operand();
  TOrvExprNodePtr BooleanLiteral();

  // Values.
  TOrvExprNodePtr Value();
  TOrvExprNodePtr Additive();
  TOrvExprNodePtr Term();
  TOrvExprNodePtr Signed();
  TOrvExprNodePtr Factor();
  TOrvExprNodePtr Atom();
  TOrvExprNodePtr ParseAtom();
  TOrvExprNodePtr NumericLiteral();
  TOrvExprNodePtr StringLiteral();
  TOrvExprNodePtr FieldRef();
  TOrvExprNodePtr SubQuery();
  bool SubQueryText(std::string& text);
  TOrvExprNodePtr Aggregate();
  TOrvExprNodePtr ParenthesisedValue();
  TOrvExprNodePtr Cast();
  TOrvExprNodePtr StringValue();
  TOrvExprNodePtr StringAtom();
  TOrvExprNodePtr ParseStringAtom();

  // Functions.
  TOrvExprNodePtr NumFunction();
  TOrvExprNodePtr PosFunction();
  TOrvExprNodePtr LengthFunction();
  TOrvExprNodePtr LastAutoIncFunction();
  TOrvExprNodePtr StringFunction();
  TOrvExprNodePtr CaseFunction();
  TOrvExprNodePtr SubstringFunction();
  TOrvExprNodePtr ToStringFunction();
  TOrvExprNodePtr DateFunction();
  std::string QuotedFormat(int code);

  // Remembers a rule's outcome at start for the parse in progress.
  TOrvExprNodePtr Remember(TMemoTable& table, int32_t start, TOrvExprNodePtr node);
  bool Recall(TMemoTable& table, int32_t start, TOrvExprNodePtr& node);

  int nesting_ = 0;
  TMemoTable atoms_;
  TMemoTable string_atoms_;
};

}  // namespace orv
