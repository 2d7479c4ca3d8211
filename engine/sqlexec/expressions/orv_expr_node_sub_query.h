#pragma once

#include <memory>

#include "engine/sqlexec/expressions/orv_expr_node.h"
#include "engine/sqlexec/expressions/orv_sub_query.h"

namespace orv {

// A scalar sub-query: the first column of its only row. It is not correlated, so it runs once
// and later evaluations give the same value.
class TOrvExprNodeSubQuery : public TOrvExprNode {
 public:
  explicit TOrvExprNodeSubQuery(std::string sql_text) : SQLText(std::move(sql_text)) {}

  std::string SQLText;
  std::unique_ptr<TOrvSubQuery> Query;
  bool Negated = false;

  // The operand of IN; child 0 when present.
  TOrvExprNode* LeftOperand() const { return Children.empty() ? nullptr : Child(0); }

  void Bind(TOrvRowSource* source) override;
  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  bool IsConstant() override { return false; }
  std::string_view ClassName() const override { return "TOrvExprNodeSubQuery"; }
  TOrvExprNodePtr Clone() const override;

 protected:
  // Creates and opens Query unless it is open; missing_context_code when nothing tells where
  // the sub-query runs.
  void OpenQuery(TOrvelDataset* context, int missing_context_code);
  bool Describe();
  void CopyStateTo(TOrvExprNodeSubQuery& copy) const;

  TOrvRowSource* source_ = nullptr;
  bool done_ = false;
  bool described_ = false;
  uint8_t described_type_ = ftUnknown;
  int32_t described_size_ = 0;
};

// [NOT] IN (sub-query): the left operand looked up in the sub-query's first column.
class TOrvExprNodeSubQueryIN : public TOrvExprNodeSubQuery {
 public:
  using TOrvExprNodeSubQuery::TOrvExprNodeSubQuery;

  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override { return 0; }
  uint8_t GetDataType() override { return ftBoolean; }
  std::string_view ClassName() const override { return "TOrvExprNodeSubQueryIN"; }
  TOrvExprNodePtr Clone() const override;
};

// [NOT] EXISTS (sub-query).
class TOrvExprNodeSubQueryExists : public TOrvExprNodeSubQuery {
 public:
  using TOrvExprNodeSubQuery::TOrvExprNodeSubQuery;

  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override { return 0; }
  uint8_t GetDataType() override { return ftBoolean; }
  std::string_view ClassName() const override { return "TOrvExprNodeSubQueryExists"; }
  TOrvExprNodePtr Clone() const override;
};

}  // namespace orv
