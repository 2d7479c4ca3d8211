/*
 * Chooses a script command's kind from its leading tokens and builds the command object for it.
 * ClassifySQLCommand reads the current token and, for ALTER, CREATE and DROP, peeks at the next
 * one; a left parenthesis or SELECT means a query. CreateSQLCommand builds only queries, as
 * TOrvelSQLUnion; every other kind raises an Exception naming its statement, so a command can
 * classify successfully and still fail to build.
 */
#include "engine/sqlexec/script/orv_sql_command_factory.h"

#include <fmt/format.h>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "platform/exception.h"

namespace orv {

namespace {

[[noreturn]] void FailAt(int code, const TToken& token) {
  throw EOrvException::Fmt(code, {}, token.Text, token.Line, token.Column);
}

// The token after the first one; a command that ends there raises end_code with the line of
// its first token.
TToken SecondToken(TOrvelLexer& lexer, const TToken& first, int end_code) {
  TToken next;
  // A command of one token, such as a lone CREATE, raises 2001 with the line of CREATE.
  if (!lexer.PeekNextToken(next)) throw EOrvException::Fmt(end_code, {}, first.Line);
  return next;
}

bool Is(const TToken& token, uint8_t word) {
  return TOrvelLexer::IsReservedWord(token, word);
}

// Query breaks out to the closing "SELECT"; every other kind returns its leading keywords.
std::string_view KindText(TSQLCommandKind kind) {
  switch (kind) {
    case TSQLCommandKind::Insert:
      return "INSERT";
    case TSQLCommandKind::Update:
      return "UPDATE";
    case TSQLCommandKind::Delete:
      return "DELETE";
    case TSQLCommandKind::CreateTable:
      return "CREATE TABLE";
    case TSQLCommandKind::CreateIndex:
      return "CREATE INDEX";
    case TSQLCommandKind::DropTable:
      return "DROP TABLE";
    case TSQLCommandKind::DropIndex:
      return "DROP INDEX";
    case TSQLCommandKind::AlterTable:
      return "ALTER TABLE";
    case TSQLCommandKind::Query:
      break;
  }
  return "SELECT";
}

}  // namespace

TSQLCommandKind ClassifySQLCommand(TOrvelLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token)) throw EOrvException(1002);
  if (token.TokenType == tktLeftParenthesis) return TSQLCommandKind::Query;
  // Any first token that is neither a left parenthesis nor a reserved word raises 1059 at that
  // token.
  if (token.TokenType != tktReservedWord) FailAt(1059, token);
  switch (token.ReservedWord) {
    case rwSELECT:
      return TSQLCommandKind::Query;
    case rwINSERT:
      return TSQLCommandKind::Insert;
    case rwUPDATE:
      return TSQLCommandKind::Update;
    case rwDELETE:
      return TSQLCommandKind::Delete;
    case rwALTER: {
      const TToken next = SecondToken(lexer, token, 2036);
      if (!Is(next, rwTABLE)) FailAt(2035, next);
      return TSQLCommandKind::AlterTable;
    }
    case rwCREATE: {
      const TToken next = SecondToken(lexer, token, 2001);
      if (Is(next, rwTABLE)) return TSQLCommandKind::CreateTable;
      // Both CREATE UNIQUE and CREATE INDEX classify as an index creation.
      if (Is(next, rwUNIQUE) || Is(next, rwINDEX)) return TSQLCommandKind::CreateIndex;
      FailAt(2002, next);
    }
    case rwDROP: {
      // DROP shares the codes of ALTER: 2036 for a missing second token, 2035 for a wrong one.
      const TToken next = SecondToken(lexer, token, 2036);
      if (Is(next, rwTABLE)) return TSQLCommandKind::DropTable;
      if (Is(next, rwINDEX)) return TSQLCommandKind::DropIndex;
      FailAt(2035, next);
    }
    default:
      // Reserved words that start no known command raise 1003.
      FailAt(1003, token);
  }
}

std::unique_ptr<TOrvelSQLCommand> CreateSQLCommand(TSQLCommandKind kind, TOrvelLexer* lexer) {
  if (kind == TSQLCommandKind::Query) return std::make_unique<TOrvelSQLUnion>(lexer);
  throw Exception(fmt::format("{} statements are not supported yet", KindText(kind)));
}

}  // namespace orv
