#include "engine/sqlexec/script/orv_sql_command_factory.h"

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "engine/sqlexec/commands/orvel_ddl_create_index.h"
#include "engine/sqlexec/commands/orvel_ddl_create_table.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_index.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_table.h"
#include "engine/sqlexec/commands/orvel_sql_delete.h"
#include "engine/sqlexec/commands/orvel_sql_insert.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "engine/sqlexec/commands/orvel_sql_update.h"

namespace orv {

namespace {

[[noreturn]] void FailAt(int code, const TToken& token) {
  throw EOrvException::Fmt(code, {}, token.Text, token.Line, token.Column);
}

// The token after the first one; a command that ends there raises end_code with the line of
// its first token.
TToken SecondToken(TOrvelLexer& lexer, const TToken& first, int end_code) {
  TToken next;
  if (!lexer.PeekNextToken(next)) throw EOrvException::Fmt(end_code, {}, first.Line);
  return next;
}

bool Is(const TToken& token, uint8_t word) {
  return TOrvelLexer::IsReservedWord(token, word);
}

}  // namespace

TSQLCommandKind ClassifySQLCommand(TOrvelLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token)) throw EOrvException(1002);
  if (token.TokenType == tktLeftParenthesis) return TSQLCommandKind::Query;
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
      if (Is(next, rwUNIQUE) || Is(next, rwINDEX)) return TSQLCommandKind::CreateIndex;
      FailAt(2002, next);
    }
    case rwDROP: {
      const TToken next = SecondToken(lexer, token, 2036);
      if (Is(next, rwTABLE)) return TSQLCommandKind::DropTable;
      if (Is(next, rwINDEX)) return TSQLCommandKind::DropIndex;
      FailAt(2035, next);
    }
    default:
      FailAt(1003, token);
  }
}

std::unique_ptr<TOrvelSQLCommand> CreateSQLCommand(TSQLCommandKind kind, TOrvelLexer* lexer) {
  switch (kind) {
    case TSQLCommandKind::Insert:
      return std::make_unique<TOrvelSQLInsert>(lexer);
    case TSQLCommandKind::Update:
      return std::make_unique<TOrvelSQLUpdate>(lexer);
    case TSQLCommandKind::Delete:
      return std::make_unique<TOrvelSQLDelete>(lexer);
    case TSQLCommandKind::CreateTable:
      return std::make_unique<TOrvelDDLCreateTable>(lexer);
    case TSQLCommandKind::CreateIndex:
      return std::make_unique<TOrvelDDLCreateIndex>(lexer);
    case TSQLCommandKind::DropTable:
      return std::make_unique<TOrvelDDLDropTable>(lexer);
    case TSQLCommandKind::DropIndex:
      return std::make_unique<TOrvelDDLDropIndex>(lexer);
    case TSQLCommandKind::AlterTable:
      return std::make_unique<TOrvelDDLAlterTable>(lexer);
    case TSQLCommandKind::Query:
      break;
  }
  return std::make_unique<TOrvelSQLUnion>(lexer);
}

}  // namespace orv
