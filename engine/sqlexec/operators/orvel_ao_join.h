#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

enum TOrvJoinType : int32_t {
  jtCross = 0,
  jtInner = 1,
  jtUnion = 2,
  jtLeftOuter = 3,
  jtRightOuter = 4,
  jtFullOuter = 5,
};

// A join of two inputs: the left's columns followed by the right's. Cross joins pair every
// left row with every right row; the others merge the inputs in the order of their key pairs,
// so rows come out in ascending key order (left-major within equal keys), unmatched outer rows
// at their key's place with the other side NULL. NULL keys never match.
class TOrvelAOJoin : public TOrvelAO {
 public:
  TOrvelAOJoin(std::unique_ptr<TOrvelAO> left, const TOrvFields* left_keys,
               const TOrvFields* right_keys, bool natural, int32_t join_type,
               std::unique_ptr<TOrvelAO> right);

  bool IsCross = false;
  bool IsUnionJoin = false;
  bool IsOuter = false;
  bool IsInner = false;
  int32_t JoinType;
  std::vector<int32_t> LeftKeys;   // column indexes of the left input
  std::vector<int32_t> RightKeys;  // column indexes of the right input

  // The first count key pairs name one column each (NATURAL, USING, and every pair of an
  // inner join, whose two copies always hold the same value): a bare name finds only the copy
  // of the side whose rows are kept.
  void MergeKeys(size_t count) {
    merged_keys_ = std::max(merged_keys_, std::min(count, LeftKeys.size()));
  }

  void SourceFirst() override;
  void SourceNext() override;
  bool SourceEof() override;
  int32_t SourceRecordCount() override;
  void Prepare(bool live) override;
  bool IsOuterJoinSource() const override { return IsOuter; }
  int32_t FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                      std::vector<int32_t>& indexes) override;
  int32_t RowCount() override;
  void SeekRow(int32_t row) override;
  std::shared_ptr<const TOrvLeafRows> LeafRows() override;
  bool StoredColumn(int32_t index, TOrvelAO*& leaf, int32_t& field) override;

 private:
  void ResolveKeys(const TOrvFields& left_keys, const TOrvFields& right_keys);
  void BuildPairs();
  void ApplyCondition();
  void Position();

  // Row numbers of (left, right) per output row; -1 for the NULL side of an outer row.
  std::vector<std::pair<int32_t, int32_t>> pairs_;
  size_t position_ = 0;
  size_t merged_keys_ = 0;
  // LeafRows of the pairs, made once: every join above asks for them.
  std::shared_ptr<const TOrvLeafRows> leaf_rows_;
  bool leaf_rows_made_ = false;
};

}  // namespace orv
