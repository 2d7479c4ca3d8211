/*
 * Parses one SELECT block by recursive descent over the shared lexer and fills the public fields
 * that BuildPlan later reads. Parse takes the clauses in a fixed order: DISTINCT/ALL, TOP, select
 * list, INTO, FROM, WHERE, GROUP BY, HAVING and ORDER BY. Each helper starts at the current Token
 * and leaves it on the first token it did not use. Where an expression object reads the lexer
 * itself, SyncToken afterwards brings Token back in step. Errors are numbered exceptions raised at
 * the offending token.
 */
#include "engine/sqlexec/commands/orvel_sql_select.h"

#include <charconv>
#include <string>

#include "engine/common/orv_exception.h"

namespace orv {

TOrvelSQLSelect::TOrvelSQLSelect(TOrvelLexer* lexer) : TOrvelSQLCursorCommand(lexer) {
  Parse();
}

TOrvelSQLSelect::~TOrvelSQLSelect() = default;

void TOrvelSQLSelect::Parse() {
  // With no current token there is nothing to point at, so 1004 is thrown directly.
  if (!Lexer->GetCurrentToken(Token)) throw EOrvException(1004);
  if (!AtWord(rwSELECT)) FailAtToken(1005);
  NextToken();
  if (AtWord(rwDISTINCT)) {
    Distinct = true;
    NextToken();
  } else if (AtWord(rwALL)) {
    NextToken();
  }
  if (AtWord(rwTOP)) {
    NextToken();
    // TOP 10, 5 gives TopCount 10 and TopStart 5; left out, both stay -1, and the plan sets no
    // range.
    TopCount = IntegerToken(1091);
    NextToken();
    if (AtKind(tktComma)) {
      NextToken();
      TopStart = IntegerToken(1092);
      NextToken();
    }
  }
  ParseSelectList();
  if (AtWord(rwINTO)) ParseInto();
  ParseFrom();
  if (AtWord(rwWHERE)) {
    NextToken();
    Where = ParseCondition();
    // Only a real select list has aliases to apply; with * there are none.
    if (!SelectAll) Where->ApplyAliases(SelectList);
  }
  if (AtWord(rwGROUP)) ParseGroupBy();
  if (AtWord(rwHAVING)) {
    NextToken();
    Having = ParseCondition();
    if (!SelectAll) Having->ApplyAliases(SelectList);
  }
  if (AtWord(rwORDER)) ParseOrderBy();
}

int32_t TOrvelSQLSelect::IntegerToken(int code) const {
  // Only an integer token passes. from_chars must use every character and fit in int32_t, so
  // 2147483648 fails with code, as does a negative result.
  if (!AtKind(tktInt) || Token.Text.empty()) FailAtToken(code);
  int32_t number = 0;
  const char* end = Token.Text.data() + Token.Text.size();
  const std::from_chars_result result = std::from_chars(Token.Text.data(), end, number);
  if (result.ec != std::errc() || result.ptr != end || number < 0) FailAtToken(code);
  return number;
}

void TOrvelSQLSelect::ParseSelectList() {
  // A lone * selects every column and ends the list at once.
  if (AtKind(tktString) && Token.Text == "*") {
    SelectAll = true;
    NextToken();
    return;
  }
  for (;;) {
    if (AtKind(tktNone)) FailAtToken(1090);
    TOrvSelectListItem item;
    // qualifier.* is tried first; if it does not match, the lexer is back at the name and the item
    // is read as a value.
    if (ParseQualifiedStar(item.TableName)) {
      item.AllFields = true;
      item.FieldName = "*";
      SelectList.Items.push_back(std::move(item));
      if (!AtKind(tktComma)) return;
      NextToken();
      continue;
    }
    auto value = std::make_unique<TOrvExpression>(Lexer);
    value->ParseValue();
    // The expression advanced the lexer itself, so Token is reloaded before it is checked.
    SyncToken();
    if (value->IsEmpty()) FailAtToken(1090);
    if (value->IsField()) {
      value->GetFieldName(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == "*";
    } else {
      item.IsExpression = true;
      item.Expression = std::move(value);
    }
    if (AtWord(rwAS)) {
      NextToken();
      if (!AtPlainName()) FailAtToken(1010);
      item.Alias = Token.Text;
      NextToken();
    } else if (AtPlainName()) {
      item.Alias = Token.Text;
      NextToken();
    }
    SelectList.Items.push_back(std::move(item));
    if (!AtKind(tktComma)) return;
    NextToken();
  }
}

// qualifier.* is no value of its own, so the list reads it before trying one.
bool TOrvelSQLSelect::ParseQualifiedStar(std::string& qualifier) {
  if (!AtName()) return false;
  // Position and token are saved so that a name without .* can be handed back untouched to the
  // value parser.
  const int32_t start = Lexer->GetPosition();
  std::string name = Token.Text;
  NextToken();
  if (AtKind(tktDot)) {
    NextToken();
    if (AtKind(tktString) && Token.Text == "*") {
      NextToken();
      qualifier = std::move(name);
      return true;
    }
  }
  // Rewinds the lexer and reloads Token, undoing the one or two tokens read.
  Lexer->SetPosition(start, Token);
  return false;
}

void TOrvelSQLSelect::ParseInto() {
  NextToken();
  if (AtWord(rwMEMORY)) {
    IntoInMemory = true;
    NextToken();
  }
  if (!AtName()) FailAtToken(1012);
  IntoTable = Token.Text;
  NextToken();
  // With a dot, the first name was the database: INTO db.t gives IntoDatabase db and IntoTable t.
  if (AtKind(tktDot)) {
    NextToken();
    if (!AtName()) FailAtToken(1012);
    IntoDatabase = std::move(IntoTable);
    IntoTable = Token.Text;
    NextToken();
  }
}

void TOrvelSQLSelect::ParseFrom() {
  if (!AtWord(rwFROM)) FailAtToken(1014);
  NextToken();
  if (!AtName() && !AtKind(tktLeftParenthesis)) FailAtToken(1015);
  From.push_back(ParseTableRef());
  // Comma-separated references stay side by side in From; BuildSources joins them later.
  while (AtKind(tktComma)) {
    NextToken();
    if (!AtName() && !AtKind(tktLeftParenthesis)) FailAtToken(1016);
    From.push_back(ParseTableRef());
  }
}

std::unique_ptr<TOrvTableReference> TOrvelSQLSelect::ParseTableRef() {
  std::unique_ptr<TOrvTableReference> ref = ParseTablePrimary();
  // Each ParseJoin wraps the tree built so far, so a JOIN b JOIN c becomes (a JOIN b) JOIN c.
  while (ParseJoin(ref)) {
  }
  return ref;
}

std::unique_ptr<TOrvTableReference> TOrvelSQLSelect::ParseTablePrimary() {
  if (AtKind(tktLeftParenthesis)) {
    NextToken();
    if (!AtName() && !AtKind(tktLeftParenthesis)) FailAtToken(1022);
    std::unique_ptr<TOrvTableReference> inner = ParseTableRef();
    if (AtKind(tktRightParenthesis)) NextToken();
    return inner;
  }
  auto ref = std::make_unique<TOrvTableReference>();
  if (AtWord(rwMEMORY)) {
    ref->InMemory = true;
    if (!NextToken()) FailAtToken(1015);
  }
  ref->TableName = Token.Text;
  NextToken();
  if (AtKind(tktDot)) {
    if (!NextToken()) FailAtToken(1015);
    ref->DatabaseName = std::move(ref->TableName);
    ref->TableName = Token.Text;
    NextToken();
  }
  if (AtWord(rwAS)) {
    NextToken();
    if (!AtPlainName()) FailAtToken(1018);
    ref->Alias = Token.Text;
    NextToken();
  } else if (AtKind(tktString) || AtKind(tktBracketedString)) {
    ref->Alias = Token.Text;
    NextToken();
  }
  if (AtWord(rwPASSWORD)) {
    NextToken();
    if (!AtKind(tktQuotedString)) FailAtToken(1058);
    ref->Password = Token.Text;
    NextToken();
  }
  return ref;
}

bool TOrvelSQLSelect::ParseJoin(std::unique_ptr<TOrvTableReference>& ref) {
  const TTokenTypes word{tktReservedWord};
  bool keyword = false;
  bool natural = false;
  // Join codes set here: 0 cross, 1 inner (the default), 3 left, 4 right, 5 full.
  uint8_t join_type = 1;
  if (AtWord(rwCROSS)) {
    join_type = 0;
    keyword = NextTokenChecked(word, 1026, true);
  } else if (AtWord(rwNATURAL)) {
    natural = true;
    keyword = NextTokenChecked(word, 1025, true);
  }
  if (AtWord(rwINNER)) {
    join_type = 1;
    keyword = NextTokenChecked(word, 1027, true);
  } else if (AtWord(rwLEFT) || AtWord(rwRIGHT) || AtWord(rwFULL)) {
    const int code = AtWord(rwLEFT) ? 1028 : AtWord(rwRIGHT) ? 1029 : 1030;
    join_type = AtWord(rwLEFT) ? 3 : AtWord(rwRIGHT) ? 4 : 5;
    keyword = NextTokenChecked(word, code, true);
    if (AtWord(rwOUTER)) NextTokenChecked(word, 1031, true);
  }
  // Once a join word has been consumed, JOIN must follow. With none, the reference simply ends,
  // and false stops the loop in ParseTableRef.
  if (!AtWord(rwJOIN)) {
    if (keyword) FailExpected(1024, "JOIN");
    return false;
  }
  if (!NextToken() || (!AtName() && !AtKind(tktLeftParenthesis))) FailAtToken(1032);
  auto join = std::make_unique<TOrvTableReference>();
  join->IsJoin = true;
  join->Natural = natural;
  join->JoinType = join_type;
  join->LeftRef = std::move(ref);
  // The right side is a single primary, so a further join wraps this one instead of nesting to the
  // right.
  join->RightRef = ParseTablePrimary();
  if (AtWord(rwON)) {
    NextToken();
    join->OnCondition = ParseCondition();
  } else if (AtWord(rwUSING)) {
    ParseUsingList(*join);
  }
  ref = std::move(join);
  return true;
}

void TOrvelSQLSelect::ParseUsingList(TOrvTableReference& ref) {
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailExpected(1033, "(");
  NextToken();
  ParseNameList(ref.UsingList);
}

std::unique_ptr<TOrvExpression> TOrvelSQLSelect::ParseCondition() {
  // At the end of input there is no condition to read, and an empty parse fails the same way.
  if (AtKind(tktNone)) FailAtToken(1090);
  auto condition = std::make_unique<TOrvExpression>(Lexer);
  condition->ParseCondition();
  SyncToken();
  if (condition->IsEmpty()) FailAtToken(1090);
  return condition;
}

void TOrvelSQLSelect::ParseGroupBy() {
  NextToken();
  if (!AtWord(rwBY)) FailExpected(1063, "BY");
  NextToken();
  for (;;) {
    // The item's first token is kept so that a non-field is reported where it starts, not where
    // parsing stopped.
    const TToken start = Token;
    if (AtKind(tktNone)) FailAtToken(1066);
    TOrvExpression field(Lexer);
    field.ParseValue();
    if (!field.IsField()) {
      Token = start;
      FailAtToken(1066);
    }
    SyncToken();
    std::string table_name, field_name;
    field.GetFieldName(table_name, field_name);
    GroupBy.AddField(std::move(table_name), std::move(field_name));
    if (!AtKind(tktComma)) return;
    NextToken();
    // A comma must be followed by another name, so a trailing comma fails with 1046.
    if (!AtName()) FailAtToken(1046);
  }
}

void TOrvelSQLSelect::ParseOrderBy() {
  NextToken();
  if (!AtWord(rwBY)) FailExpected(1045, "BY");
  NextToken();
  if (!AtName()) FailAtToken(1049);
  for (;;) {
    TOrvSortSpecification spec;
    spec.FieldName = Token.Text;
    NextToken();
    if (AtKind(tktDot)) {
      NextToken();
      if (!AtName()) FailAtToken(1050);
      // ORDER BY t.f moves t into TableName and keeps f as FieldName.
      spec.TableName = std::move(spec.FieldName);
      spec.FieldName = Token.Text;
      NextToken();
    }
    if (AtWord(rwDESC)) {
      spec.Descending = true;
      NextToken();
    } else if (AtWord(rwASC)) {
      NextToken();
    }
    OrderBy.push_back(std::move(spec));
    if (!AtKind(tktComma)) return;
    NextToken();
    if (!AtName()) FailAtToken(1046);
  }
}

}  // namespace orv
