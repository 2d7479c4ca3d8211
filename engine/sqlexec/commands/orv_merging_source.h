#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sqlexec/expressions/orv_row_source.h"
#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// A view of an operator tree for moving conditions down it. An operator takes one condition,
// so a second one moved to the same operator (an ON remainder, then a WHERE term) is ANDed
// with the first instead of replacing it.
class TOrvMergingSource : public TOrvRowSource {
 public:
  explicit TOrvMergingSource(TOrvelAO& op) : op_(op) {}

  int32_t FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                      std::vector<int32_t>& indexes) override {
    return op_.FindColumns(name, qualifier, reveal, indexes);
  }
  std::string ColumnName(int32_t index) override { return op_.ColumnName(index); }
  uint8_t ColumnType(int32_t index) override { return op_.ColumnType(index); }
  int32_t ColumnSize(int32_t index) override { return op_.ColumnSize(index); }
  void ColumnValue(int32_t index, TOrvValue& value) override { op_.ColumnValue(index, value); }
  void SetCondition(std::unique_ptr<TOrvExpression> condition) override;
  bool IsOuterJoinSource() const override { return op_.IsOuterJoinSource(); }
  TOrvRowSource* LeftInput() override;
  TOrvRowSource* RightInput() override;
  bool FindDbInfo(TDbInfo& info) override { return op_.FindDbInfo(info); }

 private:
  TOrvelAO& op_;
  std::unique_ptr<TOrvMergingSource> left_;
  std::unique_ptr<TOrvMergingSource> right_;
};

}  // namespace orv
