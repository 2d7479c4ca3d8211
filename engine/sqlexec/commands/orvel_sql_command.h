#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// What a query command needs of the component it runs for: where its tables live and how its
// result may be used. The query component fills it; tests drive commands with it directly.
struct TOrvQueryContext {
  std::string SessionName;
  std::string DatabaseName;
  std::string DatabaseFileName;
  bool InMemory = false;
  bool RequestLive = false;
  // Set by Execute: the result cannot be edited.
  bool ReadOnly = true;
  // Records the last UPDATE or DELETE changed; -1 until one has run. INSERT leaves it.
  int RowsAffected = -1;
};

// One SQL command, parsed from the lexer's current command when it is constructed.
class TOrvelSQLCommand : public TOrvelParser {
 public:
  explicit TOrvelSQLCommand(TOrvelLexer* lexer) : TOrvelParser(lexer) {}

  bool IntoInMemory = false;

  virtual void Execute(TOrvQueryContext& query, bool live) {
    (void)query;
    (void)live;
  }
  virtual TOrvelTable* GetResultDataset() { return nullptr; }

  // A token left over after the command parsed raises the command's own code (1006 for queries).
  virtual void CheckAllTokensUsed();

 protected:
  // Token-kind tests on the current token.
  bool AtWord(uint8_t word) const { return TOrvelLexer::IsReservedWord(Token, word); }
  bool AtKind(TTokenType kind) const { return Token.TokenType == kind; }
  // A bare word, quoted or bracketed token.
  bool AtPlainName() const;
  // A plain name or a reserved word.
  bool AtName() const;
  [[noreturn]] void FailAtToken(int code) const;
  [[noreturn]] void FailExpected(int code, std::string_view expected) const;
  // name { "," name } [")"], from the token after the "(".
  void ParseNameList(std::vector<std::string>& names);
  // Re-reads the current token after a nested parser moved the lexer.
  void SyncToken();
};

// A command whose result is a relational operator tree.
class TOrvelSQLCursorCommand : public TOrvelSQLCommand {
 public:
  explicit TOrvelSQLCursorCommand(TOrvelLexer* lexer) : TOrvelSQLCommand(lexer) {}

  TOrvQueryContext* Query = nullptr;
  std::unique_ptr<TOrvelAO> Root;
  std::string IntoDatabase;
  std::string IntoTable;

  // Builds and prepares the plan; the result stays until the command is freed.
  void Execute(TOrvQueryContext& query, bool live) override;
  TOrvelTable* GetResultDataset() override;
  virtual std::unique_ptr<TOrvelAO> BuildPlan(TOrvQueryContext& query) {
    (void)query;
    return nullptr;
  }
  TOrvelAO* GetRoot() const { return Root.get(); }
};

}  // namespace orv
