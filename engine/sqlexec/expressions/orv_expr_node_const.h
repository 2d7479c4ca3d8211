#pragma once

#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// A literal; Value holds it.
class TOrvExprNodeConst : public TOrvExprNode {
 public:
  TOrvExprNodeConst() = default;
  explicit TOrvExprNodeConst(TOrvValue value) { Value = std::move(value); }

  void GetText(TOrvRowSource& source, std::string& text) override;
  void Evaluate(TOrvelDataset*) override {}
  int32_t GetDataSize() override;
  uint8_t GetDataType() override { return Value.DataType(); }
  bool IsConstant() override { return true; }
  void DumpTree(int level, std::string& text) override;
  std::string_view ClassName() const override { return "TOrvExprNodeConst"; }
  TOrvExprNodePtr Clone() const override;
};

// The literal's text as SQL shows it: strings in apostrophes with inner ones doubled.
std::string ValueText(const TOrvValue& value);

}  // namespace orv
