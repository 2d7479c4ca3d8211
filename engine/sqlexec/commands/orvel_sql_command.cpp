/*
 * Token tests, error raising and name-list parsing shared by SQL commands, plus the cursor
 * command's Execute. That Execute builds the operator plan, passes any INTO target to its root,
 * prepares it, and decides whether a live result stays read-only.
 */
#include "engine/sqlexec/commands/orvel_sql_command.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"

namespace orv {

void TOrvelSQLCommand::CheckAllTokensUsed() {
  SyncToken();
  // In the base command, any token other than tktNone left over raises 1006.
  if (Token.TokenType != tktNone) FailAtToken(1006);
}

bool TOrvelSQLCommand::AtPlainName() const {
  return Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
         Token.TokenType == tktBracketedString;
}

bool TOrvelSQLCommand::AtName() const {
  return AtPlainName() || Token.TokenType == tktReservedWord;
}

void TOrvelSQLCommand::FailAtToken(int code) const {
  // Errors carry the token's text, line and column.
  throw EOrvException::Fmt(code, {}, Token.Text, Token.Line, Token.Column);
}

void TOrvelSQLCommand::FailExpected(int code, std::string_view expected) const {
  throw EOrvException::Fmt(code, {}, std::string(expected), Token.Text, Token.Line, Token.Column);
}

void TOrvelSQLCommand::ParseNameList(std::vector<std::string>& names) {
  if (!AtPlainName()) FailAtToken(1035);
  for (;;) {
    names.push_back(Token.Text);
    NextToken();
    if (!AtKind(tktComma)) break;
    NextToken();
    // A trailing comma at the end of input raises 1036, and a non-name after a comma raises 1034.
    if (AtKind(tktNone)) FailAtToken(1036);
    if (!AtPlainName()) FailAtToken(1034);
  }
  // A closing ")" is consumed when present; any other token is left current.
  if (AtKind(tktRightParenthesis)) NextToken();
}

void TOrvelSQLCommand::SyncToken() {
  Lexer->GetCurrentToken(Token);
}

void TOrvelSQLCursorCommand::Execute(TOrvQueryContext& query, bool live) {
  Query = &query;
  Root = BuildPlan(query);
  if (Root == nullptr) return;
  // Unless the result goes to memory, an INTO table with no database of its own lands in the
  // query's database file.
  if (!IntoInMemory && !query.InMemory && IntoDatabase.empty())
    IntoDatabase = query.DatabaseFileName;
  // The INTO target is handed on only when the root is not itself a table source.
  if (!Root->IsTableSource && !IntoTable.empty()) {
    Root->IntoTableName = IntoTable;
    Root->IntoDatabaseFileName = IntoDatabase;
    Root->IntoInMemory = IntoInMemory || query.InMemory;
  }
  Root->Prepare(live);
  // A live request gives an editable result only when RequestLive is set and the root reads a
  // table directly. Without live, ReadOnly keeps whatever value it had.
  if (live) {
    query.ReadOnly = false;
    if (!(query.RequestLive && Root->IsTableSource)) query.ReadOnly = true;
  }
}

TOrvelTable* TOrvelSQLCursorCommand::GetResultDataset() {
  return Root == nullptr ? nullptr : Root->ResultTable.get();
}

}  // namespace orv
