/*
 * Resolves and reads a column reference. Resolve counts how many columns of a row source match the
 * reference. Bind records the source and the index of its single match, and Evaluate then reads
 * that column from the dataset context if one is given, otherwise from the bound source. Type and
 * size are ftUnknown and 0 until a successful Bind.
 */
#include "engine/sqlexec/expressions/orv_expr_node_field.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_dataset.h"
#include "engine/sqlexec/expressions/orv_row_source.h"
#include "engine/sqlexec/expressions/orv_select_list.h"
#include "platform/value_text.h"

namespace orv {

std::string TOrvExprNodeField::QualifiedName() const {
  return TableName.empty() ? FieldName : TableName + "." + FieldName;
}

int32_t TOrvExprNodeField::Resolve(TOrvRowSource& source, int32_t* index, bool reveal) const {
  std::vector<int32_t> found;
  const int32_t count = source.FindColumns(FieldName, TableName, reveal, found);
  // index gets the first match or -1, so a caller must check the returned count before trusting
  // it.
  if (index != nullptr) *index = found.empty() ? -1 : found[0];
  return count;
}

bool TOrvExprNodeField::DependsOnlyOn(TOrvRowSource& source) {
  return Resolve(source, nullptr) == 1;
}

void TOrvExprNodeField::GetText(TOrvRowSource& source, std::string& text) {
  int32_t index = -1;
  if (Resolve(source, &index) == 0) throw EOrvException::Fmt(1052, {}, FieldName);
  text = source.ColumnName(index);
  // A name containing a space is wrapped in brackets, so Order Date becomes [Order Date].
  if (text.find(' ') != std::string::npos) text = "[" + text + "]";
}

void TOrvExprNodeField::ApplyAliases(const TOrvFields& select_list) {
  for (const TOrvSelectListItem& item : select_list.Items) {
    // Only plain column items with an alias are considered. The first alias that matches FieldName
    // by SameText replaces the reference with that item's column.
    if (item.IsExpression || item.AllFields || item.Alias.empty()) continue;
    if (!SameText(item.Alias, FieldName)) continue;
    FieldName = item.FieldName;
    TableName = item.TableName;
    return;
  }
}

void TOrvExprNodeField::Bind(TOrvRowSource* source) {
  Source = source;
  // FieldIndex is reset first, so a null source leaves the node unbound and a later Evaluate
  // throws.
  FieldIndex = -1;
  if (source == nullptr) return;
  int32_t index = -1;
  if (Resolve(*source, &index, true) != 1) throw EOrvException::Fmt(2108, {}, QualifiedName());
  FieldIndex = index;
}

void TOrvExprNodeField::Evaluate(TOrvelDataset* context) {
  if (FieldIndex < 0) throw EOrvException::Fmt(2108, {}, QualifiedName());
  if (context != nullptr)
    context->GetFieldValue(Value, FieldIndex, false);
  else
    Source->ColumnValue(FieldIndex, Value);
}

int32_t TOrvExprNodeField::GetDataSize() {
  return FieldIndex >= 0 ? Source->ColumnSize(FieldIndex) : 0;
}

uint8_t TOrvExprNodeField::GetDataType() {
  return FieldIndex >= 0 ? Source->ColumnType(FieldIndex) : ftUnknown;
}

void TOrvExprNodeField::DumpTree(int level, std::string& text) {
  text.append(static_cast<size_t>(2 * level), IndentChar);
  text += '(';
  text += QualifiedName();
  text += ")  [field]\n";
}

TOrvExprNodePtr TOrvExprNodeField::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeField>(TableName, FieldName));
}

}  // namespace orv
