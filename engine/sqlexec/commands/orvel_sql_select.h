#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orv_table_reference.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"
#include "engine/sqlexec/expressions/orv_select_list.h"

namespace orv {

// One SELECT block, parsed from the lexer's current token on construction; the lexer is left
// at the first token after the block.
class TOrvelSQLSelect : public TOrvelSQLCursorCommand {
 public:
  explicit TOrvelSQLSelect(TOrvelLexer* lexer);
  ~TOrvelSQLSelect() override;

  TOrvFields SelectList;
  bool Distinct = false;
  int32_t TopCount = -1;
  int32_t TopStart = -1;
  std::vector<std::unique_ptr<TOrvTableReference>> From;
  std::unique_ptr<TOrvExpression> Where;
  TOrvFields GroupBy;
  std::unique_ptr<TOrvExpression> Having;
  std::vector<TOrvSortSpecification> OrderBy;
  bool SelectAll = false;

  void Parse() override;
  std::unique_ptr<TOrvelAO> BuildPlan(TOrvQueryContext& query) override;

 private:
  // The current token as a count: a non-negative 32-bit integer, else code.
  int32_t IntegerToken(int code) const;
  void ParseSelectList();
  bool ParseQualifiedStar(std::string& qualifier);
  void ParseInto();
  void ParseFrom();
  std::unique_ptr<TOrvTableReference> ParseTableRef();
  std::unique_ptr<TOrvTableReference> ParseTablePrimary();
  bool ParseJoin(std::unique_ptr<TOrvTableReference>& ref);
  void ParseUsingList(TOrvTableReference& ref);
  std::unique_ptr<TOrvExpression> ParseCondition();
  void ParseGroupBy();
  void ParseOrderBy();

  std::unique_ptr<TOrvelAO> BuildSource(TOrvTableReference& ref, TOrvQueryContext& query);
  std::unique_ptr<TOrvelAO> BuildSources(TOrvQueryContext& query);
};

}  // namespace orv
