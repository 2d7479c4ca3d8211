/*
 * Parses value expressions: arithmetic sums and products, string concatenation, literals, field
 * references, subqueries, aggregates, casts and parenthesised values. Value tries the arithmetic
 * reading first and falls back to concatenation when a string constant or a following "||" rules
 * arithmetic out, restoring the lexer between readings. Atoms and string atoms are memoised by
 * start position in two tables, so an operand reached again by another alternative is cloned from
 * the table, not parsed anew. TNesting guards bound the recursion of Value, StringValue and long
 * product chains.
 */
#include <limits>

#include "engine/sqlexec/expressions/orv_expr_node_aggregated.h"
#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"
#include "engine/sqlexec/expressions/orv_expr_node_cast.h"
#include "engine/sqlexec/expressions/orv_expr_node_const.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/sqlexec/expressions/orv_expr_node_string_function.h"
#include "engine/sqlexec/expressions/orv_expr_node_sub_query.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_expression_internal.h"
#include "platform/value_text.h"

namespace orv {

namespace {

bool IsOperatorText(std::string_view text) {
  return text == "+" || text == "-" || text == "*" || text == "/" || text == "=" || text == "<>" ||
         text == "<" || text == ">" || text == "<=" || text == ">=" || text == "||";
}

bool IsCastTarget(uint8_t type) {
  switch (type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftWideString:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Aggregate names are matched case-insensitively whether the lexer gave them as plain words or
// reserved words.
uint8_t AggregateOperator(const TToken& token) {
  if (token.TokenType != tktString && token.TokenType != tktReservedWord) return eoNone;
  if (SameText(token.Text, "COUNT")) return eoCount;
  if (SameText(token.Text, "AVG")) return eoAvg;
  if (SameText(token.Text, "MAX")) return eoMax;
  if (SameText(token.Text, "MIN")) return eoMin;
  if (SameText(token.Text, "SUM")) return eoSum;
  return eoNone;
}

}  // namespace

bool TOrvExpression::AtNameToken() const {
  switch (Token.TokenType) {
    case tktString:
      return !IsOperatorText(Token.Text);
    case tktBracketedString:
    case tktReservedWord:
      return true;
    default:
      return false;
  }
}

TOrvExprNodePtr TOrvExpression::Remember(TMemoTable& table, int32_t start, TOrvExprNodePtr node) {
  // Failures are stored as a null node so a second attempt fails at once; successes are stored as
  // a clone, so the returned tree stays the caller's and the table keeps its own copy.
  const int32_t end = Mark();
  // Single tokens are cheaper to read again than to copy.
  if (node == nullptr || end - start > 1) {
    TMemo& memo = table[start];
    memo.End = end;
    memo.Node = node != nullptr ? node->Clone() : nullptr;
  }
  return node;
}

bool TOrvExpression::Recall(TMemoTable& table, int32_t start, TOrvExprNodePtr& node) {
  auto found = table.find(start);
  if (found == table.end()) return false;
  if (found->second.Node == nullptr) {
    node = nullptr;
    return true;
  }
  // A remembered success is cloned again and the lexer jumps to the end of the operand, skipping
  // its tokens.
  node = found->second.Node->Clone();
  Restore(found->second.End);
  return true;
}

// Value := Additive (not followed by "||") | StringValue | DateFunction | TRUE | FALSE | NULL.
TOrvExprNodePtr TOrvExpression::Value() {
  TNesting nesting(*this);
  const int32_t start = Mark();
  if (TOrvExprNodePtr additive = Additive()) {
    // An arithmetic reading followed by "||" is only the first piece of a concatenation, so the
    // lexer goes back and StringValue reads the whole, e.g. a || 'x'.
    if (!AtSymbol("||")) return additive;
    Restore(start);
  }
  if (TOrvExprNodePtr text = StringValue()) return text;
  if (TOrvExprNodePtr date = DateFunction()) return date;
  if (TOrvExprNodePtr literal = BooleanLiteral()) return literal;
  if (AtWord(rwNULL)) {
    NextToken();
    return std::make_unique<TOrvExprNodeConst>();
  }
  return nullptr;
}

// Additive := Term { ("+" | "-") Term }: one n-ary "+" whose terms carry their own signs.
TOrvExprNodePtr TOrvExpression::Additive() {
  const int32_t start = Mark();
  TOrvExprNodePtr first = Term();
  if (first == nullptr) return nullptr;
  if (!AtSymbol("+") && !AtSymbol("-")) return first;
  auto sum = std::make_unique<TOrvExprNodeArithmetic>(eoAdd);
  sum->AddChild(std::move(first));
  // A "-" is not consumed here: Signed reads it and wraps the next term in eoNegate, so a - b
  // becomes Add(a, Negate(b)).
  while (AtSymbol("+") || AtSymbol("-")) {
    if (AtSymbol("+")) NextToken();
    TOrvExprNodePtr next = Term();
    // A failing term abandons the whole sum and restores to its start, so Value can try the string
    // reading: a + 'x' fails here because Factor refuses 'x', then parses as a concatenation.
    if (next == nullptr) {
      Restore(start);
      return nullptr;
    }
    sum->AddChild(std::move(next));
  }
  return sum;
}

// Term := Signed { ("*" | "/") Signed }, left-associative. An operator without its right
// operand is an error at the operator; each link of the chain counts as a level of nesting.
TOrvExprNodePtr TOrvExpression::Term() {
  TOrvExprNodePtr left = Signed();
  if (left == nullptr) return nullptr;
  int links = 0;
  while (AtSymbol("*") || AtSymbol("/")) {
    // The guard lives for one iteration with ++links levels, so the k-th operator needs k free
    // levels: at a nesting of 3 the 198th "*" raises (3 + 198 > 200), bounding the left-deep tree.
    TNesting link(*this, ++links);
    const uint8_t op = AtSymbol("*") ? eoMultiply : eoDivide;
    const TToken operator_token = Token;
    NextToken();
    TOrvExprNodePtr right = Signed();
    if (right == nullptr) {
      // At end of input the message shows the operator itself, otherwise the token that could not
      // start an operand; the position is always the operator's.
      const std::string found = AtKind(tktNone) ? operator_token.Text : Token.Text;
      throw EOrvException::Fmt(1090, {}, found, operator_token.Line, operator_token.Column);
    }
    auto node = std::make_unique<TOrvExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    left = std::move(node);
  }
  return left;
}

TOrvExprNodePtr TOrvExpression::Signed() {
  const int32_t start = Mark();
  const bool negative = AtSymbol("-");
  // A leading "+" is dropped; if no factor follows, the sign goes back with the lexer and stays
  // for the caller.
  if (negative || AtSymbol("+")) NextToken();
  TOrvExprNodePtr factor = Factor();
  if (factor == nullptr) {
    Restore(start);
    return nullptr;
  }
  if (!negative) return factor;
  auto node = std::make_unique<TOrvExprNodeArithmetic>(eoNegate);
  node->AddChild(std::move(factor));
  return node;
}

// Factor := Atom | NumFunction; a constant that is no number is left to StringValue.
TOrvExprNodePtr TOrvExpression::Factor() {
  const int32_t start = Mark();
  if (TOrvExprNodePtr atom = Atom()) {
    auto* constant = dynamic_cast<TOrvExprNodeConst*>(atom.get());
    // Fields, functions and other non-constant atoms are accepted; a string constant is refused
    // and the lexer restored so the string path can read it.
    if (constant == nullptr || IsNumericType(constant->Value.DataType())) return atom;
    Restore(start);
  }
  return NumFunction();
}

TOrvExprNodePtr TOrvExpression::Atom() {
  const int32_t start = Mark();
  TOrvExprNodePtr node;
  if (Recall(atoms_, start, node)) return node;
  return Remember(atoms_, start, ParseAtom());
}

TOrvExprNodePtr TOrvExpression::ParseAtom() {
  // Order matters: FieldRef refuses a name followed by "(", so COUNT( falls through to Aggregate
  // and CAST( to Cast, and SubQuery comes before ParenthesisedValue so "(SELECT" is a subquery.
  if (TOrvExprNodePtr node = NumericLiteral()) return node;
  if (TOrvExprNodePtr node = StringLiteral()) return node;
  if (TOrvExprNodePtr node = FieldRef()) return node;
  if (TOrvExprNodePtr node = SubQuery()) return node;
  if (TOrvExprNodePtr node = Aggregate()) return node;
  if (TOrvExprNodePtr node = ParenthesisedValue()) return node;
  return Cast();
}

// Integers that do not fit 32 bits are LargeInt literals.
bool TOrvExpression::LiteralValue(const TToken& token, TOrvValue& value) {
  if (token.TokenType == tktInt) {
    if (token.Text.empty()) {
      value.SetNull(ftInteger);
    } else {
      int64_t number = 0;
      // Values that fit int32 stay Integer; 3000000000 exceeds 2147483647 and becomes a Largeint.
      if (!TryStrToInt64(token.Text, &number)) number = StrToInt64(token.Text);
      if (number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max())
        value.SetInteger(static_cast<int32_t>(number));
      else
        value.SetLargeint(number);
    }
  } else if (token.TokenType == tktFloat) {
    if (token.Text.empty()) {
      value.SetNull(ftFloat);
    } else {
      // SQL writes float literals with "." whatever the user's number format.
      value.SetFloat(StrToFloat(token.Text, '.'));
    }
  } else if (token.TokenType == tktQuotedString) {
    if (!token.WideText.empty())
      value.SetWideString(token.WideText);
    else if (token.Text.empty())
      value.SetNull(ftString);
    else
      value.SetString(token.Text);
  } else {
    return false;
  }
  return true;
}

TOrvExprNodePtr TOrvExpression::NumericLiteral() {
  if (!AtKind(tktInt) && !AtKind(tktFloat)) return nullptr;
  TOrvValue value;
  LiteralValue(Token, value);
  NextToken();
  return std::make_unique<TOrvExprNodeConst>(std::move(value));
}

TOrvExprNodePtr TOrvExpression::StringLiteral() {
  if (!AtKind(tktQuotedString)) return nullptr;
  TOrvValue value;
  LiteralValue(Token, value);
  NextToken();
  return std::make_unique<TOrvExprNodeConst>(std::move(value));
}

TOrvExprNodePtr TOrvExpression::FieldRef() {
  if (!AtNameToken()) return nullptr;
  const int32_t start = Mark();
  // The first token is copied because NextToken overwrites Token; with a dot it becomes the
  // qualifier and the token after the dot becomes the field name.
  TToken name = Token;
  std::string qualifier;
  NextToken();
  if (AtKind(tktDot)) {
    NextToken();
    if (!AtNameToken()) {
      Restore(start);
      return nullptr;
    }
    qualifier = std::move(name.Text);
    name = Token;
    NextToken();
  }
  // A name followed by "(" is a function call, and a reserved word is left to the keyword rules;
  // both restore to the first token.
  if (AtKind(tktLeftParenthesis) || name.TokenType == tktReservedWord) {
    Restore(start);
    return nullptr;
  }
  return std::make_unique<TOrvExprNodeField>(std::move(qualifier), std::move(name.Text));
}

// The tokens of "(" SELECT ... ")" joined back into SQL text for a query of its own.
bool TOrvExpression::SubQueryText(std::string& text) {
  if (!AtKind(tktLeftParenthesis)) return false;
  TToken next;
  // Only "(" with SELECT as the very next token starts a subquery; the peek leaves the lexer in
  // place, so a plain parenthesised value is not disturbed.
  if (!Lexer->PeekNextToken(next) || !TOrvelLexer::IsReservedWord(next, rwSELECT)) return false;
  NextToken();
  int depth = 1;
  bool glue = false;
  text.clear();
  while (!AtKind(tktNone)) {
    if (AtKind(tktLeftParenthesis)) ++depth;
    // Depth counts nested parentheses; only the ")" closing the first one ends the text, and inner
    // parentheses are copied through the default case.
    if (AtKind(tktRightParenthesis) && --depth == 0) {
      NextToken();
      return true;
    }
    // A dot glues its neighbours, so the tokens t . x come out as t.x, while other tokens are
    // separated by one space.
    if (AtKind(tktDot)) {
      text += '.';
      glue = true;
      NextToken();
      continue;
    }
    if (!glue) text += ' ';
    glue = false;
    switch (Token.TokenType) {
      case tktBracketedString:
        text += "[" + Token.Text + "]";
        break;
      case tktQuotedString:
        if (Token.Text.empty()) {
          text += "NULL";
        } else {
          // Inner apostrophes are doubled so the text reads back as the same literal.
          text += '\'';
          for (char c : Token.Text) {
            text += c;
            if (c == '\'') text += '\'';
          }
          text += '\'';
        }
        break;
      case tktInt:
      case tktFloat:
        text += Token.Text.empty() ? std::string("NULL") : Token.Text;
        break;
      default:
        text += Token.Text;
    }
    NextToken();
  }
  return false;
}

TOrvExprNodePtr TOrvExpression::SubQuery() {
  const int32_t start = Mark();
  std::string text;
  if (!SubQueryText(text)) {
    Restore(start);
    return nullptr;
  }
  return std::make_unique<TOrvExprNodeSubQuery>(std::move(text));
}

TOrvExprNodePtr TOrvExpression::Aggregate() {
  const uint8_t op = AggregateOperator(Token);
  if (op == eoNone) return nullptr;
  const std::string name = Token.Text;
  NextToken();
  bool distinct = false;
  if (AtWord(rwDISTINCT)) {
    distinct = true;
    NextToken();
  }
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2104);
  NextToken();
  // The standard place of DISTINCT, inside the parentheses, is taken as well.
  if (!distinct && AtWord(rwDISTINCT)) {
    distinct = true;
    NextToken();
  }
  // COUNT(*) is recognised only without DISTINCT; COUNT(DISTINCT *) goes on to Value, which cannot
  // read "*", and raises 2105.
  if (op == eoCount && !distinct && AtSymbol("*")) {
    NextToken();
    if (!AtKind(tktRightParenthesis)) FailAtToken(2103);
    NextToken();
    return std::make_unique<TOrvExprNodeAggregated>(eoCountAll, false);
  }
  TOrvExprNodePtr argument = Value();
  if (argument == nullptr) FailArgument(2105, name);
  if (!AtKind(tktRightParenthesis)) FailAtToken(2106);
  NextToken();
  auto node = std::make_unique<TOrvExprNodeAggregated>(op, distinct);
  node->AddChild(std::move(argument));
  return node;
}

TOrvExprNodePtr TOrvExpression::ParenthesisedValue() {
  if (!AtKind(tktLeftParenthesis)) return nullptr;
  const int32_t start = Mark();
  NextToken();
  TOrvExprNodePtr value = Value();
  if (value == nullptr) {
    // Restoring keeps the "(" for other readings when no value follows it; once a value has been
    // read, a missing ")" is an error.
    Restore(start);
    return nullptr;
  }
  if (!AtKind(tktRightParenthesis)) FailAtToken(2111);
  NextToken();
  return value;
}

TOrvExprNodePtr TOrvExpression::Cast() {
  if (!AtWord(rwCAST)) return nullptr;
  const int32_t start = Mark();
  NextToken();
  if (!AtKind(tktLeftParenthesis)) {
    Restore(start);
    return nullptr;
  }
  NextToken();
  TOrvExprNodePtr operand;
  if (AtWord(rwNULL)) {
    NextToken();
    operand = std::make_unique<TOrvExprNodeConst>();
  } else {
    operand = Value();
  }
  // Without a value followed by "," or AS, CAST( is not taken as a cast and the lexer returns to
  // the keyword.
  if (operand == nullptr || (!AtKind(tktComma) && !AtWord(rwAS))) {
    Restore(start);
    return nullptr;
  }
  NextToken();
  // The type comes from the token's text; an unknown name or a type outside IsCastTarget raises,
  // naming the type as TypeName reports it.
  const uint8_t type = SqlTypeByName(Token.Text);
  if (AtKind(tktNone) || !IsCastTarget(type))
    throw EOrvException::Fmt(2115, {}, std::string(TypeName(type)));
  NextToken();
  if (!AtKind(tktRightParenthesis)) FailAtToken(2116);
  NextToken();
  auto node = std::make_unique<TOrvExprNodeCast>(type);
  node->AddChild(std::move(operand));
  return node;
}

// StringValue := StringAtom ("||" | "+") StringAtom { ... } | StringAtom. A repetition that
// does not complete ends before its operator.
TOrvExprNodePtr TOrvExpression::StringValue() {
  TNesting nesting(*this);
  TOrvExprNodePtr first = StringAtom();
  if (first == nullptr) return nullptr;
  if (!AtSymbol("||") && !AtSymbol("+")) return first;
  auto concat = std::make_unique<TOrvExprNodeStringFunction>(eoConcat);
  concat->AddChild(std::move(first));
  while (AtSymbol("||") || AtSymbol("+")) {
    const int32_t before = Mark();
    NextToken();
    TOrvExprNodePtr next = StringAtom();
    // An operator without a following string atom is left unread, so the concatenation ends before
    // it and the caller sees the operator.
    if (next == nullptr) {
      Restore(before);
      break;
    }
    concat->AddChild(std::move(next));
  }
  // If even the first repetition failed, the node holds one child, and that child is returned
  // alone instead of a one-operand concatenation.
  if (concat->Children.size() >= 2) return concat;
  return std::move(concat->Children[0]);
}

TOrvExprNodePtr TOrvExpression::StringAtom() {
  const int32_t start = Mark();
  TOrvExprNodePtr node;
  // String atoms have their own memo because ParseStringAtom also accepts string functions, which
  // Atom does not.
  if (Recall(string_atoms_, start, node)) return node;
  return Remember(string_atoms_, start, ParseStringAtom());
}

TOrvExprNodePtr TOrvExpression::ParseStringAtom() {
  if (TOrvExprNodePtr atom = Atom()) return atom;
  return StringFunction();
}

}  // namespace orv
