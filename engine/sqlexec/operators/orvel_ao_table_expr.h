#pragma once

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

// A pass-through layer over one input, so computed select items can sit above a table.
class TOrvelAOTableExpr : public TOrvelAO {
 public:
  explicit TOrvelAOTableExpr(std::unique_ptr<TOrvelAO> input);

  void SourceFirst() override;
  void SourceNext() override;
  bool SourceEof() override;
  int32_t SourceRecordCount() override;
  void Prepare(bool live) override;

 private:
  void Position();

  int32_t position_ = 0;
  int32_t rows_ = 0;
};

}  // namespace orv
