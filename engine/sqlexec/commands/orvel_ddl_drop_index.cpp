#include "engine/sqlexec/commands/orvel_ddl_drop_index.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_ddl_target.h"

namespace orv {

TOrvelDDLDropIndex::TOrvelDDLDropIndex(TOrvelLexer* lexer) : TOrvelSQLCommand(lexer) {
  Parse();
}

void TOrvelDDLDropIndex::Parse() {
  // From DROP; the script processor has seen INDEX after it.
  Lexer->GetCurrentToken(Token);
  if (AtWord(rwDROP)) NextToken();
  if (!NextToken()) throw EOrvException::Fmt(2060, {}, Token.Line);
  TableName = Token.Text;
  // A lone name is a table without its index: the "." is what is missing.
  if (!NextToken() || !AtKind(tktDot)) FailExpected(2064, ".");
  if (!NextToken()) throw EOrvException::Fmt(2065, {}, Token.Line);
  IndexName = Token.Text;
  if (!NextToken()) return;
  if (!AtWord(rwPASSWORD)) FailAtToken(2061);
  NextToken();
  if (!AtKind(tktQuotedString)) FailAtToken(2066);
  Password = Token.Text;
  TToken next;
  if (Lexer->PeekNextToken(next)) {
    NextToken();
    FailAtToken(2061);
  }
}

void TOrvelDDLDropIndex::CheckAllTokensUsed() {
  SyncToken();
  if (NextToken()) FailAtToken(2062);
}

void TOrvelDDLDropIndex::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  std::unique_ptr<TOrvelTable> table = MakeDDLTable(query, TableName, Password, false);
  table->DeleteIndex(IndexName);
}

}  // namespace orv
