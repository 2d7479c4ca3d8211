#include "engine/sqlexec/commands/orvel_sql_delete.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_session.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orv_command_table.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"

namespace orv {

TOrvelSQLDelete::TOrvelSQLDelete(TOrvelLexer* lexer) : TOrvelSQLCommand(lexer) {
  Parse();
}

TOrvelSQLDelete::~TOrvelSQLDelete() = default;

void TOrvelSQLDelete::Parse() {
  if (!Lexer->GetCurrentToken(Token)) FailAtToken(2081);
  std::vector<TToken> tokens;
  TToken select = Token;
  select.TokenType = tktReservedWord;
  select.ReservedWord = rwSELECT;
  select.Text = "select";
  select.WideText.clear();
  TToken star = select;
  star.TokenType = tktString;
  star.ReservedWord = kAnyReservedWord;
  star.Text = "*";
  tokens.push_back(select);
  tokens.push_back(star);
  while (NextToken()) tokens.push_back(Token);
  Lexer->ReplaceCurrentCommand(tokens);
  Select = std::make_unique<TOrvelSQLSelect>(Lexer);
  SyncToken();
  // Rows of a join or a grouping are rows of a temporary result, not of a table.
  CheckSingleTableSelect(*Select);
}

void TOrvelSQLDelete::CheckAllTokensUsed() {
  SyncToken();
  if (Token.TokenType != tktNone) FailAtToken(2067);
}

void TOrvelSQLDelete::Execute(TOrvQueryContext& query, bool live) {
  int32_t count = 0;
  try {
    TOrvelAOTable& root = RunTargetSelect(*Select, query, live);
    TOrvelTable& table = *root.ResultTable;
    TOrvelSessionLock lock(table.DatasetSession());
    // Highest physical number first: the last record, which takes a deleted one's number, is
    // then never one still to be deleted, so the numbers taken now stay right.
    const TmvIntArray& visible = table.VisibleRecords();
    std::vector<int32_t> rows(visible.begin(), visible.end());
    std::sort(rows.begin(), rows.end(), std::greater<>());
    table.DeleteDirectRecords(rows, count);
  } catch (...) {
    query.RowsAffected = count;
    throw;
  }
  query.RowsAffected = count;
}

}  // namespace orv
