#pragma once

#include "platform/data_link.h"

namespace orv {

class TOrvelQuery;

// The link through which a query follows its master data source: the query runs again with
// the master's field values whenever the master opens or moves to another record.
class TOrvelQueryDataLink : public TDetailDataLink {
 public:
  explicit TOrvelQueryDataLink(TOrvelQuery& query) : query_(query) {}

  TDataSet* DetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  void RefreshQuery();

  TOrvelQuery& query_;
};

}  // namespace orv
