#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/commands/orv_merging_source.h"
#include "engine/sqlexec/commands/orvel_sql_select.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/sqlexec/operators/orvel_ao_group_by.h"
#include "engine/sqlexec/operators/orvel_ao_join.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"
#include "engine/sqlexec/operators/orvel_ao_table_expr.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// The table or alias that a USING column of one side is found under: a side that is itself a
// join answers to no single name, so the column is followed down to its table.
std::string QualifierIn(TOrvelAO& side, const std::string& name) {
  std::vector<int32_t> found;
  if (side.FindColumns(name, "", false, found) != 1) return {};
  TOrvelAO* op = &side;
  int32_t index = found[0];
  while (!op->IsTableSource) {
    const TOrvFieldLink& column = op->Columns[static_cast<size_t>(index)];
    if (column.SourceAO == nullptr) return {};
    op = column.SourceAO;
    index = column.SourceIndex;
  }
  return op->Alias.empty() ? op->TableName : op->Alias;
}

// Moving a condition down settles a bare name in the first input that has it, so a name that
// more than one of the joined tables has must be refused before.
void CheckUnambiguous(const TOrvExprNode* node, std::initializer_list<TOrvelAO*> scope) {
  if (node == nullptr) return;
  if (const auto* field = dynamic_cast<const TOrvExprNodeField*>(node);
      field != nullptr && field->TableName.empty()) {
    int32_t count = 0;
    for (TOrvelAO* op : scope) {
      std::vector<int32_t> found;
      count += op->FindColumns(field->FieldName, "", false, found);
    }
    if (count > 1) throw EOrvException::Fmt(1057, {}, field->FieldName);
  }
  for (const TOrvExprNodePtr& child : node->Children) CheckUnambiguous(child.get(), scope);
}

void MoveInto(TOrvExpression& condition, TOrvelAO& op) {
  TOrvMergingSource view(op);
  condition.MoveConditionsTo(view);
}

[[noreturn]] void FailNotApplicable(TOrvExpression& condition, TOrvelAO& op) {
  std::string text;
  condition.GetText(op, text);
  throw EOrvException::Fmt(1069, {}, text);
}

}  // namespace

std::unique_ptr<TOrvelAO> TOrvelSQLSelect::BuildSource(TOrvTableReference& ref,
                                                       TOrvQueryContext& query) {
  if (!ref.IsJoin) {
    return std::make_unique<TOrvelAOTable>(
        ref.TableName, ref.Password, ref.InMemory || query.InMemory, query.SessionName,
        query.DatabaseFileName, ref.DatabaseName.empty() ? query.DatabaseName : ref.DatabaseName,
        ref.Alias);
  }
  std::unique_ptr<TOrvelAO> left = BuildSource(*ref.LeftRef, query);
  std::unique_ptr<TOrvelAO> right = BuildSource(*ref.RightRef, query);
  TOrvFields left_keys, right_keys;
  int32_t join_type = ref.JoinType;
  if (!ref.Natural && join_type != jtCross) {
    if (!ref.UsingList.empty()) {
      for (const std::string& name : ref.UsingList) {
        left_keys.AddField(QualifierIn(*left, name), name);
        right_keys.AddField(QualifierIn(*right, name), name);
      }
    } else if (ref.OnCondition != nullptr) {
      ref.OnCondition->ExtractJoinFields(*left, *right, left_keys, right_keys);
    } else {
      for (TOrvTableReference* side : {ref.LeftRef.get(), ref.RightRef.get()})
        if (side->OnCondition != nullptr)
          side->OnCondition->ExtractJoinFields(*left, *right, left_keys, right_keys);
    }
    // WHERE is applied after an outer join, so its equalities cannot match rows there.
    if (join_type == jtInner && Where != nullptr)
      Where->ExtractJoinFields(*left, *right, left_keys, right_keys);
    // An inner join without equalities pairs every row and lets its condition choose.
    if (join_type == jtInner && left_keys.Count() == 0) join_type = jtCross;
  }
  // The rest of an outer join's ON decides which rows match: terms on the side whose rows are
  // not kept anyway filter that side before matching.
  if (ref.OnCondition != nullptr && !ref.OnCondition->IsEmpty()) {
    CheckUnambiguous(ref.OnCondition->Root.get(), {left.get(), right.get()});
    if (join_type == jtLeftOuter) MoveInto(*ref.OnCondition, *right);
    if (join_type == jtRightOuter) MoveInto(*ref.OnCondition, *left);
  }
  auto join = std::make_unique<TOrvelAOJoin>(std::move(left), &left_keys, &right_keys, ref.Natural,
                                             join_type, std::move(right));
  if (!ref.Natural && !ref.UsingList.empty()) join->MergeKeys(ref.UsingList.size());
  if (ref.OnCondition != nullptr && !ref.OnCondition->IsEmpty()) {
    // An outer join filters its rows after matching, which would drop kept rows whose
    // matches all fail the rest; such a condition is refused rather than answered wrongly.
    if (!join->IsOuter) MoveInto(*ref.OnCondition, *join);
    if (!ref.OnCondition->IsEmpty()) FailNotApplicable(*ref.OnCondition, *join);
  }
  return join;
}

std::unique_ptr<TOrvelAO> TOrvelSQLSelect::BuildSources(TOrvQueryContext& query) {
  std::unique_ptr<TOrvelAO> root = BuildSource(*From[0], query);
  for (size_t i = 1; i < From.size(); ++i) {
    std::unique_ptr<TOrvelAO> right = BuildSource(*From[i], query);
    TOrvFields left_keys, right_keys;
    int32_t pairs = 0;
    if (Where != nullptr) pairs = Where->ExtractJoinFields(*root, *right, left_keys, right_keys);
    root = std::make_unique<TOrvelAOJoin>(std::move(root), &left_keys, &right_keys, false,
                                          pairs > 0 ? jtInner : jtCross, std::move(right));
  }
  return root;
}

std::unique_ptr<TOrvelAO> TOrvelSQLSelect::BuildPlan(TOrvQueryContext& query) {
  Query = &query;
  std::unique_ptr<TOrvelAO> root = BuildSources(query);
  if (Where != nullptr) CheckUnambiguous(Where->Root.get(), {root.get()});
  if (Having != nullptr) CheckUnambiguous(Having->Root.get(), {root.get()});
  bool grouping = GroupBy.Count() > 0;
  bool computed = false;
  if (!SelectAll) {
    for (TOrvSelectListItem& item : SelectList.Items) {
      if (!item.IsExpression) continue;
      computed = true;
      if (item.Expression->IsAggregate()) grouping = true;
    }
  }
  // Rows copied INTO a table go through an operator above the table, so only the rows its
  // condition and range select are written.
  if (!grouping && (computed || !IntoTable.empty()) && root->IsTableSource)
    root = std::make_unique<TOrvelAOTableExpr>(std::move(root));
  if (Where != nullptr) MoveInto(*Where, *root);
  if (grouping) root = std::make_unique<TOrvelAOGroupBy>(std::move(root), &GroupBy);
  root->SetSelectList(SelectList, Distinct);
  // HAVING reaches aggregates through the select list's aliases, which exist from here on.
  if (Having != nullptr && !Having->IsEmpty()) {
    if (!grouping) FailNotApplicable(*Having, *root);
    TOrvMergingSource(*root).SetCondition(std::move(Having));
  }
  CheckAliases(*root);
  if (Where != nullptr && !Where->IsEmpty()) {
    MoveInto(*Where, *root);
    if (!Where->IsEmpty()) FailNotApplicable(*Where, *root);
  }
  if (!OrderBy.empty()) {
    const bool reveal = dynamic_cast<TOrvelAOGroupBy*>(root.get()) == nullptr;
    std::string fields, descending;
    for (const TOrvSortSpecification& spec : OrderBy) {
      std::vector<int32_t> found;
      if (root->FindColumns(spec.FieldName, spec.TableName, reveal, found) == 0)
        throw EOrvException::Fmt(1051, {}, spec.FieldName);
      if (spec.TableName.empty() && found.size() > 1) {
        // As in the select list, a bare name that more than one column answers to is refused,
        // unless the result shows just one column under that name.
        std::vector<int32_t> shown;
        for (int32_t index : root->SelectedColumns)
          if (SameText(root->Columns[static_cast<size_t>(index)].DisplayName, spec.FieldName))
            shown.push_back(index);
        found = std::move(shown);
        if (found.size() != 1) throw EOrvException::Fmt(34, {}, spec.FieldName);
      }
      for (int32_t index : found) {
        const std::string name = root->GetColumnName(index, false);
        fields += (fields.empty() ? "" : ";") + name;
        if (spec.Descending) descending += (descending.empty() ? "" : ";") + name;
      }
    }
    root->SetSortFields(fields, descending, "");
  }
  if (TopCount >= 0 || TopStart >= 0) root->SetRange(TopStart, TopCount);
  return root;
}

}  // namespace orv
