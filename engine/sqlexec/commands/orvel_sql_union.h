#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/commands/orvel_sql_select.h"

namespace orv {

// A node of a query expression: a SELECT block, or a set operation of two nodes.
struct TOrvQueryExprNode {
  uint8_t Operation = 0;  // 0 SELECT, 1 UNION, 2 EXCEPT or MINUS, 3 INTERSECT
  std::unique_ptr<TOrvQueryExprNode> Left;
  std::unique_ptr<TOrvQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingList;
  std::unique_ptr<TOrvelSQLSelect> Select;
};

// Every query statement: SELECT blocks combined by UNION, INTERSECT and EXCEPT/MINUS, where
// INTERSECT binds tighter and operations of one level apply left to right.
class TOrvelSQLUnion : public TOrvelSQLCursorCommand {
 public:
  explicit TOrvelSQLUnion(TOrvelLexer* lexer);
  ~TOrvelSQLUnion() override;

  std::unique_ptr<TOrvQueryExprNode> Tree;

  void Parse() override;
  std::unique_ptr<TOrvelAO> BuildPlan(TOrvQueryContext& query) override;

 private:
  std::unique_ptr<TOrvQueryExprNode> QueryExpr();
  std::unique_ptr<TOrvQueryExprNode> QueryTerm();
  std::unique_ptr<TOrvQueryExprNode> QueryPrimary();
  std::unique_ptr<TOrvQueryExprNode> SetOperation(uint8_t operation,
                                                  std::unique_ptr<TOrvQueryExprNode> left);
  std::unique_ptr<TOrvelAO> BuildNode(TOrvQueryExprNode& node, TOrvQueryContext& query);
};

}  // namespace orv
