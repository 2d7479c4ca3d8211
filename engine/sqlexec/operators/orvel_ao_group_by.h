#pragma once

#include <utility>
#include <vector>

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// Grouping: each run of input rows with equal group values becomes one row, whose aggregates
// (of the select list and of HAVING) are accumulated over the run. Without group fields the
// whole input is one group, so the result always has a row.
class TOrvelAOGroupBy : public TOrvelAO {
 public:
  TOrvelAOGroupBy(std::unique_ptr<TOrvelAO> input, const TOrvFields* group_fields);

  bool NoGroupFields = true;
  std::vector<int32_t> GroupColumns;

  void SourceFirst() override;
  void SourceNext() override;
  bool SourceEof() override;
  int32_t SourceRecordCount() override;
  void Prepare(bool live) override;
  void SetSelectList(TOrvFields& items, bool distinct) override;

 private:
  void BuildRuns();
  void Position();

  std::vector<int32_t> order_;
  // [begin, end) positions in order_.
  std::vector<std::pair<size_t, size_t>> runs_;
  size_t position_ = 0;
};

}  // namespace orv
