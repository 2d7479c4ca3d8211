/*
 * Wraps an expression tree held in Root. ParseCondition or ParseValue builds Root from the lexer's
 * tokens, and GetValue evaluates it against a dataset context. ExtractJoinFields removes equi-join
 * comparisons from a top-level AND and records their column pairs. MoveConditionsTo hands
 * conjuncts to the row sources that can evaluate them alone, leaving in Root only what spans
 * several sources.
 */
#include "engine/sqlexec/expressions/orv_expression.h"

#include "engine/sqlexec/expressions/orv_expr_node_boolean.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/sqlexec/expressions/orv_expression_internal.h"
#include "engine/sqlexec/expressions/orv_row_source.h"
#include "engine/sqlexec/expressions/orv_select_list.h"
#include "platform/value_text.h"

namespace orv {

TOrvExpression::TOrvExpression(TOrvelLexer* lexer) : TOrvelParser(lexer) {}

TOrvExpression::TOrvExpression(TOrvExprNodePtr root)
    : TOrvelParser(nullptr), Root(std::move(root)) {}

TOrvExpression::~TOrvExpression() = default;

void TOrvExpression::Parse() {
  // Only ParseCondition and ParseValue build a tree; this generic entry point always throws.
  throw Exception("This Method is not supported");
}

void TOrvExpression::BeginParse() {
  if (Lexer == nullptr || !Lexer->GetCurrentToken(Token))
    throw EOrvException::Fmt(1039, {}, Token.Line);
  // Each parse starts from an empty tree and cleared atom lists, so one parser object can run
  // several parses.
  Root.reset();
  nesting_ = 0;
  atoms_.clear();
  string_atoms_.clear();
}

void TOrvExpression::EndParse() {
  atoms_.clear();
  string_atoms_.clear();
}

void TOrvExpression::ParseCondition() {
  BeginParse();
  try {
    // EndParse runs on both the failing and the normal path, so the atom lists never outlive a
    // parse.
    Root = Condition();
  } catch (...) {
    EndParse();
    throw;
  }
  EndParse();
  if (Root == nullptr || Root->Operator != eoAnd ||
      dynamic_cast<TOrvExprNodeBoolean*>(Root.get()) == nullptr)
    return;
  // One flat AND list: operands of AND operands are lifted into the root.
  std::vector<TOrvExprNodePtr> flat;
  // One level is lifted, so (a AND (b AND c)) AND d becomes AND(a, AND(b, c), d). The flat list
  // lets ExtractJoinFields and MoveConditionsTo take each conjunct on its own.
  for (auto& child : Root->Children) {
    if (child->Operator == eoAnd && dynamic_cast<TOrvExprNodeBoolean*>(child.get()) != nullptr) {
      for (auto& grandchild : child->Children) flat.push_back(std::move(grandchild));
    } else {
      flat.push_back(std::move(child));
    }
  }
  Root->Children = std::move(flat);
}

void TOrvExpression::ParseValue() {
  BeginParse();
  try {
    if (LoneLiteral()) {
      // What the rules make of it too, without trying each of them first.
      Root = AtKind(tktQuotedString) ? StringLiteral() : NumericLiteral();
      EndParse();
      return;
    }
    Root = Value();
  } catch (...) {
    EndParse();
    throw;
  }
  EndParse();
}

bool TOrvExpression::LoneLiteral() const {
  if (!AtKind(tktInt) && !AtKind(tktFloat) && !AtKind(tktQuotedString)) return false;
  // No rule goes on over a comma or a closing parenthesis, as every operator would.
  TToken next;
  if (!Lexer->PeekNextToken(next)) return false;
  // So 5, or 'x', followed by a comma or closing parenthesis is taken straight as a literal, while
  // 5 + 1 goes through Value.
  return next.TokenType == tktComma || next.TokenType == tktRightParenthesis;
}

void TOrvExpression::Bind(TOrvRowSource* source) {
  if (Root != nullptr) Root->Bind(source);
}

void TOrvExpression::GetValue(TOrvelDataset* context, TOrvValue& value) {
  if (Root == nullptr) throw EOrvException(1070);
  Root->Evaluate(context);
  value = TOrvValue::View(Root->Value);
}

uint8_t TOrvExpression::GetDataType() {
  return Root != nullptr ? Root->GetDataType() : static_cast<uint8_t>(ftUnknown);
}

int32_t TOrvExpression::GetDataSize() {
  return Root != nullptr ? Root->GetDataSize() : 0;
}

bool TOrvExpression::IsAggregate() {
  return Root != nullptr && Root->IsAggregate();
}

bool TOrvExpression::IsConstant() {
  return Root != nullptr && Root->IsConstant();
}

void TOrvExpression::ResetAggregates() {
  if (Root != nullptr) Root->ResetAggregates();
}

void TOrvExpression::Accumulate() {
  if (Root != nullptr) Root->Accumulate();
}

bool TOrvExpression::IsField() const {
  // Only a tree that is a bare column reference counts as a field, and GetFieldName throws for
  // anything else.
  return dynamic_cast<const TOrvExprNodeField*>(Root.get()) != nullptr;
}

void TOrvExpression::GetFieldName(std::string& table_name, std::string& field_name) const {
  const auto* field = dynamic_cast<const TOrvExprNodeField*>(Root.get());
  if (field == nullptr) throw EOrvException(1062);
  table_name = field->TableName;
  field_name = field->FieldName;
}

void TOrvExpression::ApplyAliases(const TOrvFields& select_list) {
  if (Root != nullptr) Root->ApplyAliases(select_list);
}

void TOrvExpression::GetText(TOrvRowSource& source, std::string& text) {
  text.clear();
  if (Root != nullptr) Root->GetText(source, text);
}

std::string TOrvExpression::DumpTree() {
  std::string text;
  if (Root != nullptr) Root->DumpTree(0, text);
  return text;
}

namespace {

bool IsAndNode(const TOrvExprNode* node) {
  return node != nullptr && node->Operator == eoAnd &&
         dynamic_cast<const TOrvExprNodeBoolean*>(node) != nullptr;
}

void AddJoinPair(TOrvExprNode& comparison, TOrvRowSource& left, TOrvFields& left_fields,
                 TOrvFields& right_fields) {
  // The static casts rely on IsJoinCondition having checked that both children are field nodes.
  auto* first = static_cast<TOrvExprNodeField*>(comparison.Child(0));
  auto* second = static_cast<TOrvExprNodeField*>(comparison.Child(1));
  // The pair is swapped so first is the column from left: for b.id = a.id with a on the left, a.id
  // goes to left_fields.
  if (first->Resolve(left, nullptr) != 1) std::swap(first, second);
  left_fields.AddField(first->TableName, first->FieldName);
  right_fields.AddField(second->TableName, second->FieldName);
}

}  // namespace

int32_t TOrvExpression::ExtractJoinFields(TOrvRowSource& left, TOrvRowSource& right,
                                          TOrvFields& left_fields, TOrvFields& right_fields) {
  if (Root == nullptr) return 0;
  int32_t count = 0;
  if (IsAndNode(Root.get())) {
    std::vector<TOrvExprNodePtr> kept;
    // Join comparisons are removed and counted, and the rest keep their order. If no conjunct is
    // left, the whole tree is dropped.
    for (auto& child : Root->Children) {
      if (child->IsJoinCondition(left, right)) {
        AddJoinPair(*child, left, left_fields, right_fields);
        ++count;
      } else {
        kept.push_back(std::move(child));
      }
    }
    Root->Children = std::move(kept);
    if (Root->Children.empty()) Root.reset();
  } else if (Root->IsJoinCondition(left, right)) {
    AddJoinPair(*Root, left, left_fields, right_fields);
    // A lone join comparison is consumed entirely, leaving no condition.
    Root.reset();
    count = 1;
  }
  return count;
}

void TOrvExpression::MoveConditionsTo(TOrvRowSource& source) {
  // Inputs are handled before source itself, so a conjunct an input can evaluate goes to that
  // input first. The inputs of an outer join source are never visited, so conditions stay at that
  // source or above it.
  if (!source.IsOuterJoinSource()) {
    if (TOrvRowSource* input = source.LeftInput()) MoveConditionsTo(*input);
    if (TOrvRowSource* input = source.RightInput()) MoveConditionsTo(*input);
  }
  if (Root == nullptr) return;
  std::vector<TOrvExprNodePtr> moved;
  if (IsAndNode(Root.get())) {
    std::vector<TOrvExprNodePtr> kept;
    for (auto& child : Root->Children) {
      if (child->DependsOnlyOn(source))
        moved.push_back(std::move(child));
      else
        kept.push_back(std::move(child));
    }
    Root->Children = std::move(kept);
    if (Root->Children.empty()) Root.reset();
  } else if (Root->DependsOnlyOn(source)) {
    moved.push_back(std::move(Root));
  }
  if (moved.empty()) return;
  TOrvExprNodePtr condition;
  // Several moved conjuncts are rejoined under a new AND node; a single one is handed over as it
  // is.
  if (moved.size() == 1) {
    condition = std::move(moved[0]);
  } else {
    condition = std::make_unique<TOrvExprNodeBoolean>(eoAnd);
    condition->Children = std::move(moved);
  }
  // The source receives a new expression that owns the moved tree, so those conjuncts no longer
  // belong to this expression.
  source.SetCondition(std::make_unique<TOrvExpression>(std::move(condition)));
}

}  // namespace orv
