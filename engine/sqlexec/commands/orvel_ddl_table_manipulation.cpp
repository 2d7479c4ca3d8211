/*
 * Shared parsing for CREATE, ALTER and DROP TABLE: the table name with optional MEMORY, and the
 * parenthesised element list. Each element is a table option, a primary key, an auto-index switch,
 * a subclass's own element or a column. Parsing fills public fields that each command's Execute
 * reads, and 0 in a numeric option means it was not given. Subclasses steer the parse through
 * LeftoverCode, ParseOwnElement and AlteringColumns, while MakeTable and AddPrimaryIndex give
 * Execute its table component and primary index.
 */
#include "engine/sqlexec/commands/orvel_ddl_table_manipulation.h"

#include <charconv>
#include <cstdint>
#include <iterator>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sql/orv_value.h"
#include "engine/sqlexec/commands/orvel_ddl_target.h"
#include "platform/index_defs.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// BLOBCOMPRESSIONLEVEL names, by level.
constexpr std::string_view kCompressionLevels[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};

// Only these types take "(size)"; every other type keeps Size 0.
bool IsSizedType(uint8_t type) {
  return type == ftString || type == ftBytes || type == ftWideString;
}

}  // namespace

// The base Parse only checks that no token follows the current one.
void TOrvelDDLTableManipulation::Parse() {
  TToken next;
  if (Lexer->PeekNextToken(next)) {
    NextToken();
    FailAtToken(2015);
  }
}

void TOrvelDDLTableManipulation::CheckAllTokensUsed() {
  SyncToken();
  if (NextToken()) FailAtToken(LeftoverCode());
}

void TOrvelDDLTableManipulation::FailAtLine(int code) const {
  throw EOrvException::Fmt(code, {}, Token.Line);
}

int32_t TOrvelDDLTableManipulation::IntegerToken(int code) const {
  if (!AtKind(tktInt) || Token.Text.empty()) FailAtToken(code);
  int32_t number = 0;
  const char* end = Token.Text.data() + Token.Text.size();
  const std::from_chars_result result = std::from_chars(Token.Text.data(), end, number);
  // A value above the 32-bit range, text that from_chars does not consume completely, or a
  // negative number all fail with code.
  if (result.ec != std::errc() || result.ptr != end || number < 0) FailAtToken(code);
  return number;
}

void TOrvelDDLTableManipulation::ParseTableName(int blank_code) {
  // A missing name raises blank_code. A token that is not a name raises 2003, or 2152 when it
  // follows MEMORY.
  if (!NextToken()) throw EOrvException(blank_code);
  if (AtWord(rwMEMORY)) {
    InMemory = true;
    NextToken();
    if (!AtKind(tktString) && !AtKind(tktBracketedString) && !AtKind(tktReservedWord))
      FailAtToken(2152);
  } else if (!AtKind(tktString) && !AtKind(tktBracketedString) && !AtKind(tktReservedWord)) {
    FailAtToken(2003);
  }
  TableName = Token.Text;
}

void TOrvelDDLTableManipulation::ExpectSeparator(int code) {
  NextToken();
  // The separator becomes the current token, so ParseElements' loop ends when it is ")".
  if (!AtKind(tktComma) && !AtKind(tktRightParenthesis)) FailAtToken(code);
}

std::string TOrvelDDLTableManipulation::ParsePassword(int code) {
  NextToken();
  if (!AtKind(tktQuotedString)) FailAtToken(code);
  return Token.Text;
}

void TOrvelDDLTableManipulation::ParseElements() {
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2004);
  do {
    NextToken();
    // Each branch below leaves the current token at the "," or ")" that ends its element.
    if (!AtName()) FailAtToken(2005);
    TToken next;
    if (AtWord(rwPASSWORD)) {
      Password = ParsePassword(2016);
      ExpectSeparator(2017);
    } else if (AtWord(rwBLOBCOMPRESSIONLEVEL)) {
      NextToken();
      if (!AtKind(tktString) && !AtKind(tktReservedWord)) FailAtToken(2019);
      std::string upper;
      // Matching ignores case: "fastest" becomes "FASTEST", which is level 1 and is stored as 2.
      for (char c : Token.Text) upper += UpperCaseChar(c);
      BlobCompression = 0;
      for (uint8_t level = 0; level < std::size(kCompressionLevels); ++level)
        if (upper == kCompressionLevels[level]) BlobCompression = uint8_t(level + 1);
      if (BlobCompression == 0) FailAtToken(2020);
      ExpectSeparator(2021);
    } else if (AtWord(rwBLOBBLOCKSIZE)) {
      NextToken();
      BlobBlockSize = IntegerToken(2023);
      ExpectSeparator(2024);
    } else if (AtWord(rwLASTAUTOINC)) {
      NextToken();
      LastAutoInc = IntegerToken(2026);
      // The identifier after it must still be a 32-bit number.
      if (LastAutoInc == INT32_MAX) FailAtToken(2026);
      ExpectSeparator(2027);
    } else if (AtWord(rwPRIMARY) && Lexer->PeekNextToken(next) &&
               TOrvelLexer::IsReservedWord(next, rwKEY)) {
      // ParsePrimaryKey stops at the key list's ")", and ExpectSeparator then needs the element
      // list's "," or ")".
      ParsePrimaryKey();
      ExpectSeparator(2044);
    } else if (AtWord(rwAUTOINDEXES) || AtWord(rwNOAUTOINDEXES)) {
      AutoIndexes = AtWord(rwAUTOINDEXES);
      AutoIndexesGiven = true;
      ExpectSeparator(2044);
    } else if (!ParseOwnElement()) {
      ParseColumn();
    }
  } while (!AtKind(tktRightParenthesis));
}

void TOrvelDDLTableManipulation::ParsePrimaryKey() {
  NextToken();
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2118);
  do {
    NextToken();
    if (!AtKind(tktString) && !AtKind(tktReservedWord)) FailAtToken(2119);
    // Names are appended, so two PRIMARY KEY elements join into one key.
    PrimaryKey.push_back(Token.Text);
    NextToken();
    if (!AtKind(tktComma) && !AtKind(tktRightParenthesis)) FailAtToken(2120);
  } while (!AtKind(tktRightParenthesis));
}

void TOrvelDDLTableManipulation::ParseType(TOrvelFieldDef& field) {
  field.DataType = SqlTypeByName(Token.Text);
  // SqlTypeByName gives 0 for a name it does not know, which raises 2007.
  if (field.DataType == 0) FailAtToken(2007);
  field.Size = 0;
  if (!IsSizedType(field.DataType)) return;
  NextToken();
  // A sized type must carry its size: without "(" it fails with 2008, and without a closing ")"
  // with 2010.
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2008);
  NextToken();
  field.Size = IntegerToken(2009);
  NextToken();
  if (!AtKind(tktRightParenthesis)) FailAtToken(2010);
}

void TOrvelDDLTableManipulation::ParseColumn() {
  const bool altering = AlteringColumns();
  TOrvelFieldDef field;
  field.Name = Token.Text;
  // Outside ALTER a new column starts nullable. In ALTER it starts at 2, so only an explicit NULL
  // or NOT NULL changes it.
  field.Nullable = altering ? 2 : 1;
  if (!altering) {
    NextToken();
    if (!AtKind(tktString) && !AtKind(tktBracketedString) && !AtKind(tktReservedWord))
      FailAtToken(2006);
    ParseType(field);
  }
  for (;;) {
    NextToken();
    // Modifiers are read up to the separator, and the last NULL or NOT NULL wins. Names that are
    // neither, and are not a type in ALTER, are passed over.
    if (AtKind(tktComma) || AtKind(tktRightParenthesis)) break;
    if (!AtName()) FailAtToken(2044);
    if (AtWord(rwNOT)) {
      // NOT at the end of input raises 2012 with only the line, since there is no token to show.
      if (!NextToken() || !AtKind(tktReservedWord)) FailAtLine(2012);
      if (!AtWord(rwNULL)) FailAtToken(2011);
      field.Nullable = 0;
    } else if (AtWord(rwNULL)) {
      field.Nullable = 1;
    } else if (altering && SqlTypeByName(Token.Text) != 0) {
      ParseType(field);
    }
  }
  FieldDefs.push_back(std::move(field));
}

std::unique_ptr<TOrvelTable> TOrvelDDLTableManipulation::MakeTable(
    const TOrvQueryContext& query) const {
  return MakeDDLTable(query, TableName, Password, InMemory);
}

void TOrvelDDLTableManipulation::AddPrimaryIndex(TIndexDefs& defs) const {
  if (PrimaryKey.empty()) return;
  // The name starts as "PK_" plus the first key column, for example PK_ID. The callback tells
  // UniqueName which names defs already holds.
  const std::string name = UniqueName("PK_" + PrimaryKey.front(), [&](const std::string& taken) {
    return defs.IndexOf(taken) >= 0;
  });
  std::string fields;
  // Key columns are joined by ",": the key (A, B) becomes "A,B".
  for (const std::string& column : PrimaryKey) fields += (fields.empty() ? "" : ",") + column;
  defs.Add(name, fields, ixPrimary | ixUnique);
}

}  // namespace orv
