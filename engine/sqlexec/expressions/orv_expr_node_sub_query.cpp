/*
 * Runs uncorrelated sub-queries inside expressions. OpenQuery finds the session and database from
 * the evaluation context, or else from the bound row source, then creates and opens Query. The
 * scalar form and EXISTS each run once and cache their result through done_. IN keeps Query open
 * so it can look values up on every evaluation. Describe may open the query early so its type and
 * size are known in advance.
 */
#include "engine/sqlexec/expressions/orv_expr_node_sub_query.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_dataset.h"
#include "engine/sqlexec/expressions/orv_row_source.h"

namespace orv {

void TOrvExprNodeSubQuery::Bind(TOrvRowSource* source) {
  // The source is kept because calling FindDbInfo on it is the fallback when Evaluate gets no
  // context.
  source_ = source;
  TOrvExprNode::Bind(source);
}

void TOrvExprNodeSubQuery::OpenQuery(TOrvelDataset* context, int missing_context_code) {
  // An already open Query is reused, so a Describe before Evaluate, or repeated IN lookups, do not
  // reopen it.
  if (Query != nullptr) return;
  TOrvSubQueryPlace place;
  place.SQLText = SQLText;
  TOrvRowSource::TDbInfo info;
  if (context != nullptr) {
    place.SessionName = context->SessionName();
    place.DatabaseName = context->DatabaseName();
    place.DatabaseFileName = context->DatabaseFileName();
  } else if (source_ != nullptr && source_->FindDbInfo(info)) {
    place.SessionName = info.SessionName;
    place.DatabaseName = info.DatabaseName;
    place.DatabaseFileName = info.DatabaseFileName;
  } else {
    throw EOrvException(missing_context_code);
  }
  std::unique_ptr<TOrvSubQuery> query = CreateSubQuery(place);
  query->Open();
  Query = std::move(query);
}

void TOrvExprNodeSubQuery::Evaluate(TOrvelDataset* context) {
  if (done_) return;
  OpenQuery(context, 55);
  Query->First();
  // Having no row is an error, and Query is released before the throw so nothing stays open.
  if (Query->Eof()) {
    Query->Close();
    Query.reset();
    throw EOrvException(56);
  }
  Query->FirstColumnValue(Value);
  Query->Next();
  // A second row is an error too; the query is closed either way before anything is thrown.
  const bool more = !Query->Eof();
  Query->Close();
  Query.reset();
  if (more) throw EOrvException(57);
  done_ = true;
}

// A materialised result needs the column's type and width before any row is read, so the
// query is opened to learn them when the bound source tells where it runs.
bool TOrvExprNodeSubQuery::Describe() {
  if (described_) return true;
  if (Query == nullptr) {
    TOrvRowSource::TDbInfo info;
    // Once the value is cached, or when no source can locate the database, nothing is described
    // and callers fall back to Value.
    if (done_ || source_ == nullptr || !source_->FindDbInfo(info)) return false;
    OpenQuery(nullptr, 55);
  }
  described_type_ = Query->FirstColumnType();
  described_size_ = Query->FirstColumnSize();
  described_ = true;
  return true;
}

uint8_t TOrvExprNodeSubQuery::GetDataType() {
  if (Describe()) return described_type_;
  return done_ ? Value.DataType() : static_cast<uint8_t>(ftUnknown);
}

int32_t TOrvExprNodeSubQuery::GetDataSize() {
  if (Describe()) return described_size_;
  return done_ && Value.DataType() == ftString && !Value.IsNull()
             ? static_cast<int32_t>(Value.AsString().size())
             : 0;
}

void TOrvExprNodeSubQuery::CopyStateTo(TOrvExprNodeSubQuery& copy) const {
  copy.Negated = Negated;
  copy.Operator = Operator;
  // The copy gets only Negated, Operator and cloned children. It has no Query, source or cached
  // result, so it runs its sub-query anew.
  for (const auto& child : Children) copy.Children.push_back(child->Clone());
}

TOrvExprNodePtr TOrvExprNodeSubQuery::Clone() const {
  auto copy = std::make_unique<TOrvExprNodeSubQuery>(SQLText);
  CopyStateTo(*copy);
  return copy;
}

void TOrvExprNodeSubQueryIN::Evaluate(TOrvelDataset* context) {
  OpenQuery(context, 58);
  TOrvExprNode* left = LeftOperand();
  if (left == nullptr) throw EOrvException(65);
  left->Evaluate(context);
  const bool found = Query->LocateFirstColumn(left->Value.ToVariant());
  // found != Negated inverts the lookup for NOT IN: a value that was found gives false.
  Value.SetBoolean(found != Negated);
}

TOrvExprNodePtr TOrvExprNodeSubQueryIN::Clone() const {
  auto copy = std::make_unique<TOrvExprNodeSubQueryIN>(SQLText);
  CopyStateTo(*copy);
  return copy;
}

void TOrvExprNodeSubQueryExists::Evaluate(TOrvelDataset* context) {
  if (done_) return;
  OpenQuery(context, 59);
  Query->First();
  const bool any = !Query->Eof();
  Query->Close();
  Query.reset();
  Value.SetBoolean(any != Negated);
  done_ = true;
}

TOrvExprNodePtr TOrvExprNodeSubQueryExists::Clone() const {
  auto copy = std::make_unique<TOrvExprNodeSubQueryExists>(SQLText);
  CopyStateTo(*copy);
  return copy;
}

}  // namespace orv
