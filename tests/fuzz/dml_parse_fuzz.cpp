// Parses arbitrary text as INSERT, UPDATE and DELETE commands, with their rewriting into a
// SELECT; only the engine's own errors may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sqlexec/commands/orvel_sql_delete.h"
#include "engine/sqlexec/commands/orvel_sql_insert.h"
#include "engine/sqlexec/commands/orvel_sql_update.h"
#include "platform/exception.h"

namespace {

template <typename Command>
void Parse(const std::string& text, const orv::TOrvParams& params) {
  try {
    orv::TOrvelLexer lexer(text, &params);
    while (lexer.NextCommand()) {
      Command command(&lexer);
      command.CheckAllTokensUsed();
    }
  } catch (const orv::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  orv::TOrvValueParams params;
  orv::TOrvValue blob;
  blob.SetData(orv::ftBlob, "ab", 2);
  params.Set("p", blob);
  orv::TOrvValue number;
  number.SetInteger(7);
  params.Set("n", number);
  Parse<orv::TOrvelSQLInsert>(text, params);
  Parse<orv::TOrvelSQLUpdate>(text, params);
  Parse<orv::TOrvelSQLDelete>(text, params);
  return 0;
}
