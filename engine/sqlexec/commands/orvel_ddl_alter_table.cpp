/*
 * Parses ALTER TABLE into one mode (ADD, DROP or MODIFY) plus the shared element list, then runs
 * it by reading the table's current structure, applying the column changes to its field
 * definitions, replacing the primary index and restructuring the table. Execute reads the
 * structure and BLOB settings while the table is open, and closes it before restructuring. Options
 * given in the command override the values read, and only when they are set. Any failure in
 * Execute is rethrown as 2047, carrying the original message.
 */
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"

namespace orv {

TOrvelDDLAlterTable::TOrvelDDLAlterTable(TOrvelLexer* lexer) : TOrvelDDLTableManipulation(lexer) {
  Parse();
}

void TOrvelDDLAlterTable::Parse() {
  Lexer->GetCurrentToken(Token);
  if (AtWord(rwALTER)) NextToken();
  // The table name comes before the mode keyword, so 2039 is raised when nothing follows ALTER
  // TABLE.
  ParseTableName(2039);
  if (!NextToken()) FailAtLine(2042);
  if (AtWord(rwADD))
    Mode = 0;
  else if (AtWord(rwDROP))
    Mode = 1;
  else if (AtWord(rwMODIFY))
    Mode = 2;
  else
    FailAtToken(AtKind(tktReservedWord) ? 2040 : 2041);
  ParseElements();
}

bool TOrvelDDLAlterTable::ParseOwnElement() {
  if (!AtWord(rwNEW)) return false;
  NextToken();
  if (!AtWord(rwPASSWORD)) FailAtToken(2016);
  NewPassword = ParsePassword(2016);
  NewPasswordGiven = true;
  ExpectSeparator(2017);
  return true;
}

void TOrvelDDLAlterTable::ChangeFields(TFieldDefs& defs) const {
  for (const TOrvelFieldDef& field : FieldDefs) {
    // The single Mode applies to every listed column alike, so one ALTER cannot mix adding and
    // dropping.
    switch (Mode) {
      case 0:
        defs.Add(field.Name, static_cast<TFieldType>(field.DataType), field.Size,
                 field.Nullable == 0);
        break;
      case 1:
        // Dropping a column the table lacks is passed over without an error, while MODIFY of a
        // missing column raises 2048.
        if (const int at = defs.IndexOf(field.Name); at >= 0) defs.Delete(at);
        break;
      default: {
        const int at = defs.IndexOf(field.Name);
        if (at < 0) throw EOrvException::Fmt(2048, {}, field.Name);
        TFieldDef* def = defs[at];
        // DataType 0 means the column named no type, so the type and size stay as they were.
        // Nullable 2 leaves the required flag unchanged.
        if (field.DataType != 0) {
          def->SetDataType(static_cast<TFieldType>(field.DataType));
          def->SetSize(field.Size);
        }
        if (field.Nullable != 2) def->SetRequired(field.Nullable == 0);
        break;
      }
    }
  }
}

void TOrvelDDLAlterTable::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  try {
    std::unique_ptr<TOrvelTable> table = MakeTable(query);
    table->SetEncrypted(!Password.empty());
    table->Open();
    TOrvelTableStructure structure;
    table->ReadStructure(structure);
    // BlobCompression holds the level + 1: DEFAULT is level 2, stored as 3, and passed on as 2. A
    // value of 0 keeps the table's current setting.
    const uint8_t compression =
        BlobCompression != 0 ? uint8_t(BlobCompression - 1) : table->BLOBCompression();
    const int32_t block_size = BlobBlockSize != 0 ? BlobBlockSize : table->BLOBBlockSize();
    table->Close();
    ChangeFields(structure.FieldDefs);
    // Only the first index flagged ixPrimary is removed; the loop stops there.
    for (int i = 0; i < structure.IndexDefs.Count(); ++i) {
      if ((structure.IndexDefs[i]->Options() & ixPrimary) == 0) continue;
      structure.IndexDefs.Delete(i);
      break;
    }
    AddPrimaryIndex(structure.IndexDefs);
    if (AutoIndexesGiven) structure.AutoIndexes = AutoIndexes;
    // The last identifier only grows: a lower LASTAUTOINC would hand out identifiers again.
    structure.LastIdentifier = std::max(structure.LastIdentifier, LastAutoInc);
    // Without a PASSWORD the table may have opened with one of its session's passwords.
    const std::string password = NewPasswordGiven ? NewPassword : table->Password();
    table->SetAutoIndexes(structure.AutoIndexes);
    // The table is encrypted exactly when the password it ends up with is non-empty.
    table->RestructureTable(structure, !password.empty(), password, compression, block_size);
  } catch (const std::exception& e) {
    throw EOrvException::Fmt(2047, {}, std::string(e.what()));
  }
}

}  // namespace orv
