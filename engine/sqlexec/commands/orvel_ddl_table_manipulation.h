#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

class TIndexDefs;

// One column of a table command.
struct TOrvelFieldDef {
  std::string Name;
  uint8_t DataType = 0;  // 0: not given
  int32_t Size = 0;      // 0 for types without a size
  uint8_t Nullable = 1;  // 1 nullable, 0 NOT NULL, 2 leave unchanged
};

// CREATE, DROP and ALTER TABLE: the table name and the element list with the table options,
// which map one to one onto the table component's properties.
class TOrvelDDLTableManipulation : public TOrvelSQLCommand {
 public:
  explicit TOrvelDDLTableManipulation(TOrvelLexer* lexer) : TOrvelSQLCommand(lexer) {}

  std::string Password;
  int32_t BlobBlockSize = 0;    // 0: not given
  uint8_t BlobCompression = 0;  // the level + 1; 0: not given
  int32_t LastAutoInc = 0;      // 0: not given
  std::string TableName;
  bool InMemory = false;
  std::vector<TOrvelFieldDef> FieldDefs;
  std::vector<std::string> PrimaryKey;
  bool AutoIndexes = false;
  bool AutoIndexesGiven = false;

  // Nothing may follow.
  void Parse() override;
  // The leftover token is the one after the last token the command used.
  void CheckAllTokensUsed() override;

 protected:
  // The code a token left after the command raises.
  virtual int LeftoverCode() const = 0;
  // From the keyword TABLE: [MEMORY] name; blank_code when nothing follows TABLE.
  void ParseTableName(int blank_code);
  // From the token before "(": the element list up to its ")".
  void ParseElements();
  // ALTER's NEW PASSWORD; false when the current element is none of the command's own.
  virtual bool ParseOwnElement() { return false; }
  // In ALTER a column needs no type, and its nullability starts unchanged.
  virtual bool AlteringColumns() const { return false; }
  // The next token must be "," or ")".
  void ExpectSeparator(int code);
  // A quoted password after the current token.
  std::string ParsePassword(int code);
  // The current token as a non-negative 32-bit decimal; code when it is none.
  int32_t IntegerToken(int code) const;
  [[noreturn]] void FailAtLine(int code) const;
  // The table component for this command's table in the query's database.
  std::unique_ptr<TOrvelTable> MakeTable(const TOrvQueryContext& query) const;
  // Adds the primary index on PrimaryKey under a name no index in defs has.
  void AddPrimaryIndex(TIndexDefs& defs) const;

 private:
  void ParseColumn();
  // From the type name: type and, for the sized types, "(" size ")".
  void ParseType(TOrvelFieldDef& field);
  void ParsePrimaryKey();
};

}  // namespace orv
