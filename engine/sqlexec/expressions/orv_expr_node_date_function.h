#pragma once

#include <memory>

#include "engine/sql/orv_date_format.h"
#include "engine/sqlexec/expressions/orv_expr_node.h"

namespace orv {

// The current date-time, date and time; TODATE and TOSTRING through a compiled format.
class TOrvExprNodeDateFunction : public TOrvExprNode {
 public:
  explicit TOrvExprNodeDateFunction(uint8_t op,
                                    std::shared_ptr<const TDateFormater> formatter = nullptr)
      : TOrvExprNode(op), Formatter(std::move(formatter)) {}

  std::shared_ptr<const TDateFormater> Formatter;

  void Evaluate(TOrvelDataset* context) override;
  int32_t GetDataSize() override;
  uint8_t GetDataType() override;
  std::string_view ClassName() const override { return "TOrvExprNodeDateFunction"; }
  TOrvExprNodePtr Clone() const override;
};

}  // namespace orv
