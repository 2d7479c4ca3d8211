// Parses arbitrary text as each definition command; a statement that parses runs, followed by
// the statements of the script after it, on an in-memory database of a fresh engine. Only
// exceptions may come out: no crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/engine_globals.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "engine/sqlexec/commands/orvel_ddl_create_index.h"
#include "engine/sqlexec/commands/orvel_ddl_create_table.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_index.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_table.h"
#include "platform/exception.h"

namespace {

// The command parses the script's command number index from a lexer of its own.
template <typename Command>
std::unique_ptr<orv::TOrvelSQLCommand> Parse(const std::string& text, int32_t index,
                                             std::unique_ptr<orv::TOrvelLexer>& lexer) {
  try {
    lexer = std::make_unique<orv::TOrvelLexer>(text, nullptr);
    for (int32_t c = 0; c <= index; ++c) lexer->NextCommand();
    auto parsed = std::make_unique<Command>(lexer.get());
    parsed->CheckAllTokensUsed();
    return parsed;
  } catch (const orv::Exception&) {
    return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t commands = 0;
  try {
    commands = orv::TOrvelLexer(text, nullptr).CommandCount();
  } catch (const orv::Exception&) {
    return 0;
  }
  orv::TOrvelEngineScope engine;
  orv::TOrvQueryContext query;
  query.InMemory = true;
  for (int32_t c = 0; c < commands; ++c) {
    for (auto parse : {Parse<orv::TOrvelDDLCreateTable>, Parse<orv::TOrvelDDLDropTable>,
                       Parse<orv::TOrvelDDLAlterTable>, Parse<orv::TOrvelDDLCreateIndex>,
                       Parse<orv::TOrvelDDLDropIndex>}) {
      std::unique_ptr<orv::TOrvelLexer> lexer;
      std::unique_ptr<orv::TOrvelSQLCommand> command = parse(text, c, lexer);
      if (command == nullptr) continue;
      try {
        command->Execute(query, true);
      } catch (const orv::Exception&) {
      }
    }
  }
  return 0;
}
