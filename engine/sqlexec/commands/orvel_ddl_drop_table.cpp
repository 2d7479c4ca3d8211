/*
 * Parses DROP TABLE [MEMORY] name and deletes that table, refusing a name that has no table.
 */
#include "engine/sqlexec/commands/orvel_ddl_drop_table.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "platform/exception.h"

namespace orv {

TOrvelDDLDropTable::TOrvelDDLDropTable(TOrvelLexer* lexer) : TOrvelDDLTableManipulation(lexer) {
  Parse();
}

void TOrvelDDLDropTable::Parse() {
  Lexer->GetCurrentToken(Token);
  if (AtWord(rwDROP)) NextToken();
  ParseTableName(2037);
}

void TOrvelDDLDropTable::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  try {
    // Every failure, including the missing table, reaches the caller as 2033 wrapping the inner
    // message.
    std::unique_ptr<TOrvelTable> table = MakeTable(query);
    // Deleting nothing would report a mistyped name as done.
    if (!table->Exists())
      throw Exception("TOrvelDataset.OpenTable - table \"" + TableName + "\" does not exist.");
    table->DeleteTable();
  } catch (const std::exception& e) {
    throw EOrvException::Fmt(2033, {}, std::string(e.what()));
  }
}

}  // namespace orv
