/*
 * Parses a query expression into a tree of TOrvQueryExprNode and turns that tree into union
 * operators. QueryExpr handles UNION and EXCEPT/MINUS, while QueryTerm handles the tighter
 * INTERSECT. Each level loops, so operators of one level group to the left. SELECT leaves parse
 * themselves from the shared lexer. BuildNode builds both inputs before combining them.
 */
#include "engine/sqlexec/commands/orvel_sql_union.h"

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/operators/orvel_ao_union.h"

namespace orv {

TOrvelSQLUnion::TOrvelSQLUnion(TOrvelLexer* lexer) : TOrvelSQLCursorCommand(lexer) {
  Parse();
}

TOrvelSQLUnion::~TOrvelSQLUnion() = default;

void TOrvelSQLUnion::Parse() {
  if (!Lexer->GetCurrentToken(Token)) throw EOrvException(1004);
  Tree = QueryExpr();
  // INTO reaches the command only when the statement is a single SELECT.
  if (Tree->Operation == 0) {
    IntoTable = Tree->Select->IntoTable;
    IntoDatabase = Tree->Select->IntoDatabase;
    IntoInMemory = Tree->Select->IntoInMemory;
  }
}

std::unique_ptr<TOrvQueryExprNode> TOrvelSQLUnion::QueryExpr() {
  std::unique_ptr<TOrvQueryExprNode> node = QueryTerm();
  for (;;) {
    if (AtWord(rwUNION))
      node = SetOperation(1, std::move(node));
    else if (AtWord(rwMINUS) || AtWord(rwEXCEPT))
      node = SetOperation(2, std::move(node));
    else
      return node;
  }
}

std::unique_ptr<TOrvQueryExprNode> TOrvelSQLUnion::QueryTerm() {
  std::unique_ptr<TOrvQueryExprNode> node = QueryPrimary();
  while (AtWord(rwINTERSECT)) node = SetOperation(3, std::move(node));
  return node;
}

std::unique_ptr<TOrvQueryExprNode> TOrvelSQLUnion::SetOperation(
    uint8_t operation, std::unique_ptr<TOrvQueryExprNode> left) {
  auto node = std::make_unique<TOrvQueryExprNode>();
  node->Operation = operation;
  node->Left = std::move(left);
  NextToken();
  if (AtWord(rwALL)) {
    node->All = true;
    NextToken();
  }
  if (AtWord(rwCORRESPONDING)) {
    node->Corresponding = true;
    NextToken();
    if (AtWord(rwBY)) {
      NextToken();
      if (!AtKind(tktLeftParenthesis)) FailExpected(1060, "(");
      NextToken();
      ParseNameList(node->CorrespondingList);
    }
  }
  // The right operand of UNION or EXCEPT is a whole term, so A UNION B INTERSECT C gives A UNION
  // (B INTERSECT C). The caller's loop puts later operators above this node, so A EXCEPT B UNION C
  // gives (A EXCEPT B) UNION C.
  node->Right = operation == 3 ? QueryPrimary() : QueryTerm();
  return node;
}

std::unique_ptr<TOrvQueryExprNode> TOrvelSQLUnion::QueryPrimary() {
  if (AtKind(tktLeftParenthesis)) {
    NextToken();
    std::unique_ptr<TOrvQueryExprNode> node = QueryExpr();
    if (AtKind(tktRightParenthesis)) NextToken();
    return node;
  }
  if (!AtWord(rwSELECT)) FailExpected(1061, "SELECT");
  auto node = std::make_unique<TOrvQueryExprNode>();
  node->Select = std::make_unique<TOrvelSQLSelect>(Lexer);
  // The SELECT constructor moved the lexer past the block, so Token is reloaded.
  SyncToken();
  return node;
}

std::unique_ptr<TOrvelAO> TOrvelSQLUnion::BuildPlan(TOrvQueryContext& query) {
  Query = &query;
  return BuildNode(*Tree, query);
}

std::unique_ptr<TOrvelAO> TOrvelSQLUnion::BuildNode(TOrvQueryExprNode& node,
                                                    TOrvQueryContext& query) {
  if (node.Operation == 0) return node.Select->BuildPlan(query);
  std::unique_ptr<TOrvelAO> left = BuildNode(*node.Left, query);
  std::unique_ptr<TOrvelAO> right = BuildNode(*node.Right, query);
  TOrvFields names;
  for (const std::string& name : node.CorrespondingList) names.AddField("", name);
  const int32_t operation = node.Operation == 1   ? soUnion
                            : node.Operation == 3 ? soIntersect
                                                  : soExcept;
  // Without ALL the result is distinct; with no BY list, null is passed instead of an empty field
  // set.
  return std::make_unique<TOrvelAOUnion>(std::move(left), names.Count() > 0 ? &names : nullptr,
                                         !node.All, node.Corresponding, operation,
                                         std::move(right));
}

}  // namespace orv
