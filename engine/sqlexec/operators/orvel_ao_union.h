#pragma once

#include <utility>
#include <vector>

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

enum TOrvSetOperation : int32_t { soUnion = 0, soIntersect = 1, soExcept = 2 };

// UNION, INTERSECT and EXCEPT of two inputs whose columns are paired by position, by name
// (CORRESPONDING) or by a list of names (CORRESPONDING BY). Union gives the left rows, then
// the right; intersect and except give left rows, in the order of their paired values, that
// have (or lack) an equal right row. Without ALL equal rows appear once.
class TOrvelAOUnion : public TOrvelAO {
 public:
  TOrvelAOUnion(std::unique_ptr<TOrvelAO> left, const TOrvFields* corresponding, bool distinct,
                bool by_name, int32_t operation, std::unique_ptr<TOrvelAO> right);

  int32_t UnionType;
  std::vector<int32_t> LeftColumns;
  std::vector<int32_t> RightColumns;

  void SourceFirst() override;
  void SourceNext() override;
  bool SourceEof() override;
  int32_t SourceRecordCount() override;
  void Prepare(bool live) override;
  void GetColumnValue(TOrvValue& value, int32_t index, bool include_hidden) override;
  bool LocateStoredValue(int32_t index, TStoredValue& where) override;

 private:
  void PairColumns(const TOrvFields* corresponding, bool by_name);
  void BuildRows();
  void Position();

  bool distinct_;
  // (side, row): side 0 the left input, 1 the right.
  std::vector<std::pair<int32_t, int32_t>> rows_;
  size_t position_ = 0;
};

}  // namespace orv
