/*
 * Parses CREATE [UNIQUE] INDEX into an index name, a table name, a password and an ordered list of
 * index fields with their direction and case flags. Execute joins the field names into
 * ";"-separated lists and adds the index through a table component from MakeDDLTable. A PASSWORD
 * entry may stand among the columns; it sets the password and adds no field.
 */
#include "engine/sqlexec/commands/orvel_ddl_create_index.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orvel_ddl_target.h"

namespace orv {

TOrvelDDLCreateIndex::TOrvelDDLCreateIndex(TOrvelLexer* lexer) : TOrvelSQLCommand(lexer) {
  Parse();
}

void TOrvelDDLCreateIndex::Parse() {
  // From CREATE; the script processor has seen UNIQUE or INDEX after it.
  Lexer->GetCurrentToken(Token);
  // CREATE as the last token ends the command with 2051.
  if (AtWord(rwCREATE) && !NextToken()) throw EOrvException(2051);
  if (AtWord(rwUNIQUE)) {
    Unique = true;
    // UNIQUE must be followed directly by INDEX.
    if (!NextToken() || !AtWord(rwINDEX)) FailAtToken(2052);
  }
  if (!NextToken()) throw EOrvException(2051);
  if (!AtName()) FailAtToken(2053);
  IndexName = Token.Text;
  NextToken();
  if (!AtWord(rwON)) FailAtToken(2054);
  NextToken();
  if (!AtName()) FailAtToken(2055);
  TableName = Token.Text;
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2056);
  do {
    NextToken();
    TOrvelIndexField field;
    const bool password = AtWord(rwPASSWORD);
    if (password) {
      NextToken();
      if (!AtKind(tktQuotedString)) FailAtToken(2059);
      Password = Token.Text;
    } else {
      if (!AtName()) FailAtToken(2057);
      field.Name = Token.Text;
    }
    // The modifiers after a column are read up to "," or ")". Unknown words are passed over, and
    // the last of ASC/DESC or CASE/NOCASE wins.
    for (;;) {
      // Running out of tokens inside the list raises 2058 with only the line.
      if (!NextToken()) throw EOrvException::Fmt(2058, {}, Token.Line);
      if (AtKind(tktComma) || AtKind(tktRightParenthesis)) break;
      if (AtWord(rwASC))
        field.Descending = false;
      else if (AtWord(rwDESC))
        field.Descending = true;
      else if (AtWord(rwCASE))
        field.CaseInsensitive = false;
      else if (AtWord(rwNOCASE))
        field.CaseInsensitive = true;
    }
    if (!password) Fields.push_back(std::move(field));
  } while (!AtKind(tktRightParenthesis));
  // The ")" must be the last token; any token after it raises 2050 at that token.
  TToken next;
  if (Lexer->PeekNextToken(next)) {
    NextToken();
    FailAtToken(2050);
  }
}

void TOrvelDDLCreateIndex::CheckAllTokensUsed() {
  SyncToken();
  if (NextToken()) FailAtToken(2049);
}

void TOrvelDDLCreateIndex::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  std::string fields, case_insensitive, descending;
  // Names are separated by ";" with none at the start. For columns A and B where only B is DESC,
  // the lists become "A;B", "" and "B".
  const auto append = [](std::string& list, const std::string& name) {
    list += (list.empty() ? "" : ";") + name;
  };
  for (const TOrvelIndexField& field : Fields) {
    append(fields, field.Name);
    if (field.CaseInsensitive) append(case_insensitive, field.Name);
    if (field.Descending) append(descending, field.Name);
  }
  std::unique_ptr<TOrvelTable> table = MakeDDLTable(query, TableName, Password, false);
  table->AddIndex(IndexName, fields, case_insensitive, descending, Unique ? ixUnique : 0);
}

}  // namespace orv
