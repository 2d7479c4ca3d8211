/*
 * Parses CREATE TABLE through the shared table-manipulation parser. Execute puts the element
 * list's options, columns and primary index on a fresh table component and then creates the table.
 * An existing table raises 2117 before anything is set. Failures during creation are rethrown as
 * 2014 with the original message.
 */
#include "engine/sqlexec/commands/orvel_ddl_create_table.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"

namespace orv {

TOrvelDDLCreateTable::TOrvelDDLCreateTable(TOrvelLexer* lexer) : TOrvelDDLTableManipulation(lexer) {
  Parse();
}

void TOrvelDDLCreateTable::Parse() {
  // From CREATE; the script processor has seen TABLE after it.
  Lexer->GetCurrentToken(Token);
  if (AtWord(rwCREATE)) NextToken();
  ParseTableName(1004);
  ParseElements();
}

void TOrvelDDLCreateTable::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  std::unique_ptr<TOrvelTable> table = MakeTable(query);
  if (table->Exists()) throw EOrvException::Fmt(2117, {}, TableName);
  try {
    table->SetEncrypted(!Password.empty());
    table->SetAutoIndexes(AutoIndexes);
    // BLOB options are set only when given; BlobCompression holds the level + 1, so 1 becomes
    // NONE's level 0.
    if (BlobCompression != 0) table->SetBLOBCompression(uint8_t(BlobCompression - 1));
    if (BlobBlockSize != 0) table->SetBLOBBlockSize(BlobBlockSize);
    for (const TOrvelFieldDef& field : FieldDefs)
      table->FieldDefs().Add(field.Name, static_cast<TFieldType>(field.DataType), field.Size,
                             field.Nullable == 0);
    AddPrimaryIndex(table->IndexDefs());
    table->SetCreateLastIdentifier(LastAutoInc);
    table->CreateTable();
  } catch (const std::exception& e) {
    throw EOrvException::Fmt(2014, {}, std::string(e.what()));
  }
}

}  // namespace orv
