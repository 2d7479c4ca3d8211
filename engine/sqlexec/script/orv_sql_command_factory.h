#pragma once

#include <memory>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

// The command classes a script knows, chosen by the first keywords of a command.
enum class TSQLCommandKind {
  Query,
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,
  DropTable,
  DropIndex,
  AlterTable,
};

// The kind of the lexer's current command, from its first one or two tokens, without moving
// the lexer; raises the dispatch codes 1002, 1003, 1059, 2001, 2002, 2035 and 2036.
TSQLCommandKind ClassifySQLCommand(TOrvelLexer& lexer);

// A command of that kind parsed from the lexer's current command.
std::unique_ptr<TOrvelSQLCommand> CreateSQLCommand(TSQLCommandKind kind, TOrvelLexer* lexer);

}  // namespace orv
