/*
 * Parses search conditions into boolean and comparison node trees, layered as OR over AND over NOT
 * over truth tests over predicates, with OR and AND each gathering their operands in one n-ary
 * node. A predicate reads its left operand once, and the next token picks comparison, IS NULL,
 * LIKE, BETWEEN or IN. EXISTS and IN subqueries keep the SQL text of the inner SELECT. An
 * alternative that fails moves the lexer back with Mark and Restore and returns null, so the
 * caller can try another reading from the same token, while a malformed truth test raises at once.
 */
#include "engine/sqlexec/expressions/orv_expr_node_boolean.h"
#include "engine/sqlexec/expressions/orv_expr_node_comparison.h"
#include "engine/sqlexec/expressions/orv_expr_node_const.h"
#include "engine/sqlexec/expressions/orv_expr_node_sub_query.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_expression_internal.h"

namespace orv {

namespace {

// Only symbol tokens (tktString) can be comparison operators; any other token or symbol gives
// eoNone, which PredicateAfter reads as "no comparison here".
uint8_t ComparisonOperator(const TToken& token) {
  if (token.TokenType != tktString) return eoNone;
  const std::string& text = token.Text;
  if (text == "=") return eoEqual;
  if (text == "<>") return eoNotEqual;
  if (text == ">") return eoGreater;
  if (text == "<") return eoLess;
  if (text == ">=") return eoGreaterEqual;
  if (text == "<=") return eoLessEqual;
  return eoNone;
}

// Null children are skipped, so one helper builds the unary NOT and IS tests, the binary LIKE and
// the ternary BETWEEN.
TOrvExprNodePtr MakeBoolean(uint8_t op, TOrvExprNodePtr first, TOrvExprNodePtr second = nullptr,
                            TOrvExprNodePtr third = nullptr) {
  auto node = std::make_unique<TOrvExprNodeBoolean>(op);
  node->AddChild(std::move(first));
  if (second) node->AddChild(std::move(second));
  if (third) node->AddChild(std::move(third));
  return node;
}

}  // namespace

int32_t TOrvExpression::Mark() const {
  return Lexer->GetPosition();
}

// Moves the lexer back and reloads Token from it, so the current token matches the restored
// position.
void TOrvExpression::Restore(int32_t position) {
  Lexer->SetPosition(position, Token);
}

bool TOrvExpression::AtWord(uint8_t word) const {
  return TOrvelLexer::IsReservedWord(Token, word);
}

bool TOrvExpression::AtSymbol(std::string_view text) const {
  return Token.TokenType == tktString && Token.Text == text;
}

void TOrvExpression::FailAtToken(int code) {
  throw EOrvException::Fmt(code, {}, Token.Text, Token.Line, Token.Column);
}

void TOrvExpression::FailArgument(int code, std::string_view first) {
  throw EOrvException::Fmt(code, {}, std::string(first), Token.Line, Token.Column);
}

void TOrvExpression::FailExpected(int code, std::string_view expected) {
  throw EOrvException::Fmt(code, {}, std::string(expected), Token.Text, Token.Line, Token.Column);
}

// Condition := AndTerm { OR AndTerm }. The operands gather in one OR node, so a long OR list
// does not become a deep tree.
TOrvExprNodePtr TOrvExpression::Condition() {
  TNesting nesting(*this);
  TOrvExprNodePtr first = AndTerm();
  // A lone AndTerm is returned as is, so no OR node wraps a condition without OR; a failed operand
  // after any OR makes the whole condition fail.
  if (first == nullptr || !AtWord(rwOR)) return first;
  auto node = std::make_unique<TOrvExprNodeBoolean>(eoOr);
  node->AddChild(std::move(first));
  while (AtWord(rwOR)) {
    NextToken();
    TOrvExprNodePtr next = AndTerm();
    if (next == nullptr) return nullptr;
    node->AddChild(std::move(next));
  }
  return node;
}

TOrvExprNodePtr TOrvExpression::AndTerm() {
  TOrvExprNodePtr first = NotTerm();
  // AND binds tighter than OR because Condition reads whole AndTerms: a OR b AND c gives OR(a,
  // AND(b, c)).
  if (first == nullptr || !AtWord(rwAND)) return first;
  auto node = std::make_unique<TOrvExprNodeBoolean>(eoAnd);
  node->AddChild(std::move(first));
  while (AtWord(rwAND)) {
    NextToken();
    TOrvExprNodePtr next = NotTerm();
    if (next == nullptr) return nullptr;
    node->AddChild(std::move(next));
  }
  return node;
}

TOrvExprNodePtr TOrvExpression::NotTerm() {
  // NOT EXISTS is tried before a plain NOT so the negation lands in the subquery node's Negated
  // flag; a failed ExistsTest restores the lexer, leaving NOT for the next line.
  if (TOrvExprNodePtr exists = ExistsTest()) return exists;
  if (!AtWord(rwNOT)) return Test();
  NextToken();
  TOrvExprNodePtr test = Test();
  if (test == nullptr) return nullptr;
  return MakeBoolean(eoNot, std::move(test));
}

// Test := Primary [ IS [NOT] (TRUE | FALSE | UNKNOWN) ]. The truth tests give true or false,
// never NULL: IS NOT TRUE is true for a NULL operand.
TOrvExprNodePtr TOrvExpression::Test() {
  TOrvExprNodePtr primary = Primary();
  // Once a term is expected, finding none is an error here, not a failed alternative.
  if (primary == nullptr) FailAtToken(1041);
  if (!AtWord(rwIS)) return primary;
  NextToken();
  bool negated = false;
  if (!AtWord(kAnyReservedWord)) FailAtToken(1042);
  if (AtWord(rwNOT)) {
    negated = true;
    NextToken();
    if (!AtWord(kAnyReservedWord)) FailAtToken(1043);
  }
  uint8_t op = eoNone;
  // IS UNKNOWN is the NULL test and IS NOT UNKNOWN maps straight to eoIsNotNull, while IS NOT TRUE
  // and IS NOT FALSE become NOT over the positive test, e.g. NOT(IsTrue(x)).
  if (AtWord(rwTRUE))
    op = eoIsTrue;
  else if (AtWord(rwFALSE))
    op = eoIsFalse;
  else if (AtWord(rwUNKNOWN))
    op = negated ? eoIsNotNull : eoIsNull;
  else
    FailExpected(1044, "TRUE, FALSE or UNKNOWN");
  NextToken();
  TOrvExprNodePtr test = MakeBoolean(op, std::move(primary));
  if (negated && op != eoIsNotNull) test = MakeBoolean(eoNot, std::move(test));
  return test;
}

TOrvExprNodePtr TOrvExpression::Primary() {
  // A "(" here is always read as a nested condition, and the token after it is consumed as its
  // closing parenthesis.
  if (!AtKind(tktLeftParenthesis)) return Predicate();
  NextToken();
  TOrvExprNodePtr condition = Condition();
  NextToken();
  return condition;
}

TOrvExprNodePtr TOrvExpression::BooleanLiteral() {
  if (!AtWord(rwTRUE) && !AtWord(rwFALSE)) return nullptr;
  TOrvValue value;
  value.SetBoolean(AtWord(rwTRUE));
  NextToken();
  return std::make_unique<TOrvExprNodeConst>(std::move(value));
}

// Every predicate after the literals starts with an operand, so it is read once and the token
// after it picks the only alternative that can still succeed.
TOrvExprNodePtr TOrvExpression::Predicate() {
  if (TOrvExprNodePtr literal = BooleanLiteral()) return literal;
  const int32_t start = Mark();
  TOrvExprNodePtr left = Operand();
  if (left == nullptr) return ExistsTest();
  TOrvExprNodePtr predicate = PredicateAfter(std::move(left));
  // PredicateAfter may have consumed NOT, IS or an operator before failing; restoring to the
  // operand's start gives the caller an untouched position.
  if (predicate == nullptr) Restore(start);
  return predicate;
}

TOrvExprNodePtr TOrvExpression::PredicateAfter(TOrvExprNodePtr left) {
  if (uint8_t op = ComparisonOperator(Token); op != eoNone) {
    NextToken();
    TOrvExprNodePtr right = Operand();
    if (right == nullptr) return nullptr;
    auto node = std::make_unique<TOrvExprNodeComparison>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    return node;
  }
  if (AtWord(rwIS)) {
    NextToken();
    const bool negated = AtWord(rwNOT);
    if (negated) NextToken();
    if (!AtWord(rwNULL)) return nullptr;
    NextToken();
    return MakeBoolean(negated ? eoIsNotNull : eoIsNull, std::move(left));
  }
  const bool negated = AtWord(rwNOT);
  if (negated) NextToken();
  if (AtWord(rwLIKE)) {
    NextToken();
    TOrvExprNodePtr pattern = Operand();
    if (pattern == nullptr) return nullptr;
    return MakeBoolean(negated ? eoNotLike : eoLike, std::move(left), std::move(pattern));
  }
  if (AtWord(rwBETWEEN)) {
    NextToken();
    TOrvExprNodePtr low = Operand();
    // The AND after the lower bound belongs to BETWEEN, so in "a BETWEEN 1 AND 2 AND b = 3" only
    // the second AND reaches AndTerm.
    if (low == nullptr || !AtWord(rwAND)) return nullptr;
    NextToken();
    TOrvExprNodePtr high = Operand();
    if (high == nullptr) return nullptr;
    return MakeBoolean(negated ? eoNotBetween : eoBetween, std::move(left), std::move(low),
                       std::move(high));
  }
  if (AtWord(rwIN)) {
    NextToken();
    return InList(std::move(left), negated);
  }
  return nullptr;
}

TOrvExprNodePtr TOrvExpression::InList(TOrvExprNodePtr left, bool negated) {
  // A parenthesised SELECT is tried first and kept as SQL text; the tested value becomes the IN
  // node's only child.
  if (TOrvExprNodePtr query = SubQuery()) {
    std::string text = static_cast<TOrvExprNodeSubQuery*>(query.get())->SQLText;
    auto node = std::make_unique<TOrvExprNodeSubQueryIN>(std::move(text));
    node->Negated = negated;
    node->AddChild(std::move(left));
    return node;
  }
  if (!AtKind(tktLeftParenthesis)) return nullptr;
  NextToken();
  auto node = std::make_unique<TOrvExprNodeBoolean>(negated ? eoNotIn : eoIn);
  node->AddChild(std::move(left));
  TOrvExprNodePtr item = Value();
  if (item == nullptr) return nullptr;
  node->AddChild(std::move(item));
  // Commas between items are optional: values are read until a ")" and the list fails as soon as a
  // value cannot be read, end of input included.
  while (!AtKind(tktRightParenthesis)) {
    if (AtKind(tktComma)) NextToken();
    item = Value();
    if (item == nullptr) return nullptr;
    node->AddChild(std::move(item));
  }
  NextToken();
  return node;
}

TOrvExprNodePtr TOrvExpression::ExistsTest() {
  const int32_t start = Mark();
  // NOT is consumed speculatively; without EXISTS and a subquery after it, the lexer returns to
  // start so the caller reads NOT again.
  const bool negated = AtWord(rwNOT);
  if (negated) NextToken();
  if (!AtWord(rwEXISTS)) {
    Restore(start);
    return nullptr;
  }
  NextToken();
  TOrvExprNodePtr query = SubQuery();
  if (query == nullptr) {
    Restore(start);
    return nullptr;
  }
  std::string text = static_cast<TOrvExprNodeSubQuery*>(query.get())->SQLText;
  auto node = std::make_unique<TOrvExprNodeSubQueryExists>(std::move(text));
  node->Negated = negated;
  return node;
}

TOrvExprNodePtr TOrvExpression::Operand() {
  if (AtWord(rwNULL)) {
    NextToken();
    return std::make_unique<TOrvExprNodeConst>();
  }
  return Value();
}

}  // namespace orv
