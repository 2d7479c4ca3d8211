/*
 * Parses the built-in numeric, string and date function calls into function nodes. Each parser
 * returns null without consuming anything unless its keyword is the current token; once the
 * keyword is read it is committed, and a missing parenthesis, separator or argument raises an
 * error coded for that place. String arguments come from StringValue, numeric ones from Value or
 * Additive, and date formats must be quoted strings wrapped in a shared formatter.
 */
#include "engine/sqlexec/expressions/orv_expr_node_date_function.h"
#include "engine/sqlexec/expressions/orv_expr_node_string_function.h"
#include "engine/sqlexec/expressions/orv_expr_node_system.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_expression_internal.h"

namespace orv {

namespace {

// Same rule as MakeBoolean: null optional arguments are left out, so SUBSTRING without a length
// gets two children.
TOrvExprNodePtr MakeFunction(TOrvExprNodePtr node, TOrvExprNodePtr first,
                             TOrvExprNodePtr second = nullptr, TOrvExprNodePtr third = nullptr) {
  node->AddChild(std::move(first));
  if (second) node->AddChild(std::move(second));
  if (third) node->AddChild(std::move(third));
  return node;
}

}  // namespace

// NumFunction := POS | LENGTH | LASTAUTOINC.
TOrvExprNodePtr TOrvExpression::NumFunction() {
  // Each function parser returns null only when its keyword is absent, so the first non-null
  // result wins and the later parsers are not tried.
  if (TOrvExprNodePtr node = PosFunction()) return node;
  if (TOrvExprNodePtr node = LengthFunction()) return node;
  return LastAutoIncFunction();
}

TOrvExprNodePtr TOrvExpression::PosFunction() {
  if (!AtWord(rwPOSITION) && !AtWord(rwPOS)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2132);
  NextToken();
  TOrvExprNodePtr needle = StringValue();
  if (needle == nullptr) FailArgument(2134, "POS");
  // Both the comma and the SQL IN form are accepted, so POS('b', s) and POSITION('b' IN s) build
  // the same eoPos node, needle first, haystack second.
  if (!AtKind(tktComma) && !AtWord(rwIN)) FailExpected(2135, ",' or 'IN");
  NextToken();
  TOrvExprNodePtr haystack = StringValue();
  if (haystack == nullptr) FailArgument(2136, "POS");
  if (!AtKind(tktRightParenthesis)) FailAtToken(2133);
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeStringFunction>(eoPos), std::move(needle),
                      std::move(haystack));
}

TOrvExprNodePtr TOrvExpression::LengthFunction() {
  if (!AtWord(rwLENGTH)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2137);
  NextToken();
  TOrvExprNodePtr argument = StringValue();
  if (argument == nullptr) FailArgument(2138, "LENGTH");
  if (!AtKind(tktRightParenthesis)) FailAtToken(2139);
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeStringFunction>(eoLength), std::move(argument));
}

TOrvExprNodePtr TOrvExpression::LastAutoIncFunction() {
  if (!AtWord(rwLASTAUTOINC)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2155);
  NextToken();
  std::string table_name;
  std::string password;
  bool in_memory = false;
  // Every part inside the parentheses is optional: LASTAUTOINC() leaves the table name and
  // password empty. After MEMORY, a name or quoted string must follow.
  if (!AtKind(tktRightParenthesis)) {
    if (AtWord(rwMEMORY)) {
      in_memory = true;
      NextToken();
      if (!AtNameToken() && !AtKind(tktQuotedString)) FailAtToken(2152);
    }
    if (AtNameToken() || AtKind(tktQuotedString)) {
      table_name = Token.Text;
      NextToken();
    }
    if (AtWord(rwPASSWORD)) {
      NextToken();
      // A password may be quoted, bracketed, a bare word or a reserved word; its text is kept as
      // the token holds it.
      if (!AtKind(tktQuotedString) && !AtKind(tktBracketedString) && !AtKind(tktString) &&
          !AtKind(tktReservedWord))
        FailAtToken(2153);
      password = Token.Text;
      NextToken();
    }
  }
  if (!AtKind(tktRightParenthesis)) FailAtToken(2154);
  NextToken();
  return std::make_unique<TOrvExprNodeSystem>(std::move(table_name), std::move(password),
                                              in_memory);
}

// StringFunction := UPPER | LOWER | TRIM | LTRIM | RTRIM | SUBSTRING | TOSTRING.
TOrvExprNodePtr TOrvExpression::StringFunction() {
  if (TOrvExprNodePtr node = CaseFunction()) return node;
  if (TOrvExprNodePtr node = SubstringFunction()) return node;
  return ToStringFunction();
}

TOrvExprNodePtr TOrvExpression::CaseFunction() {
  uint8_t op = eoNone;
  if (AtWord(rwUPPER)) op = eoUpper;
  if (AtWord(rwLOWER)) op = eoLower;
  if (AtWord(rwTRIM)) op = eoTrim;
  if (AtWord(rwLTRIM)) op = eoLTrim;
  if (AtWord(rwRTRIM)) op = eoRTrim;
  if (op == eoNone) return nullptr;
  // The keyword text is copied before NextToken replaces Token, so the missing-argument error
  // names the function as the user wrote it.
  const std::string name = Token.Text;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2094);
  NextToken();
  TOrvExprNodePtr argument = StringValue();
  if (argument == nullptr)
    throw EOrvException::Fmt(2096, {}, name, Token.Text, Token.Line, Token.Column);
  if (!AtKind(tktRightParenthesis)) FailAtToken(2095);
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeStringFunction>(op), std::move(argument));
}

TOrvExprNodePtr TOrvExpression::SubstringFunction() {
  if (!AtWord(rwSUBSTRING)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2126);
  NextToken();
  TOrvExprNodePtr text = StringValue();
  if (text == nullptr) FailArgument(2127, "SUBSTRING");
  if (!AtKind(tktComma) && !AtWord(rwFROM)) FailExpected(2128, ",' or 'from");
  NextToken();
  // Start and length are arithmetic (Additive) while the text is a string value; both the comma
  // form and SUBSTRING(s FROM 2 FOR 3) are read.
  TOrvExprNodePtr start = Additive();
  if (start == nullptr) FailArgument(2129, "SUBSTRING");
  TOrvExprNodePtr length;
  if (AtKind(tktComma) || AtWord(rwFOR)) {
    NextToken();
    length = Additive();
    if (length == nullptr) FailArgument(2129, "SUBSTRING");
    if (!AtKind(tktRightParenthesis)) FailAtToken(2131);
  } else if (!AtKind(tktRightParenthesis)) {
    FailExpected(2130, ")' or ',' or 'FOR");
  }
  // Consumes the closing parenthesis checked on either branch above.
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeStringFunction>(eoSubstring), std::move(text),
                      std::move(start), std::move(length));
}

std::string TOrvExpression::QuotedFormat(int code) {
  // The format must be a quoted string token; the caller passes the error code to raise otherwise.
  if (!AtKind(tktQuotedString)) FailAtToken(code);
  std::string format = Token.Text;
  NextToken();
  return format;
}

TOrvExprNodePtr TOrvExpression::ToStringFunction() {
  if (!AtWord(rwTOSTRING)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2147);
  NextToken();
  // ToString takes any value, not only a string, and accepts FROM in place of the comma before the
  // format.
  TOrvExprNodePtr value = Value();
  if (value == nullptr) FailArgument(2148, "ToString");
  if (!AtKind(tktComma) && !AtWord(rwFROM)) FailExpected(2149, ",");
  NextToken();
  // The formatter is built once at parse time from the quoted format and shared by the node.
  auto formatter = std::make_shared<const TDateFormater>(QuotedFormat(2144));
  if (!AtKind(tktRightParenthesis)) FailAtToken(2131);
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeDateFunction>(eoToString, formatter),
                      std::move(value));
}

// DateFunction := SYSDATE | NOW | CURRENT_TIMESTAMP | CURRENT_TIME | CURRENT_DATE | TODATE.
TOrvExprNodePtr TOrvExpression::DateFunction() {
  uint8_t op = eoNone;
  // These keywords take no parentheses or arguments and become argument-less date nodes.
  if (AtWord(rwSYSDATE) || AtWord(rwNOW) || AtWord(rwCURRENT_TIMESTAMP)) op = eoNow;
  if (AtWord(rwCURRENT_TIME)) op = eoCurrentTime;
  if (AtWord(rwCURRENT_DATE)) op = eoCurrentDate;
  if (op != eoNone) {
    NextToken();
    return std::make_unique<TOrvExprNodeDateFunction>(op);
  }
  if (!AtWord(rwTODATE)) return nullptr;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2142);
  NextToken();
  TOrvExprNodePtr text = StringValue();
  if (text == nullptr) FailArgument(2141, "ToDate");
  // Unlike ToString, ToDate accepts only a comma before its format.
  if (!AtKind(tktComma)) FailExpected(2143, ",");
  NextToken();
  auto formatter = std::make_shared<const TDateFormater>(QuotedFormat(2144));
  if (!AtKind(tktRightParenthesis)) FailAtToken(2145);
  NextToken();
  return MakeFunction(std::make_unique<TOrvExprNodeDateFunction>(eoToDate, formatter),
                      std::move(text));
}

}  // namespace orv
