/*
 * Ties the query to its master dataset. When the master opens, or moves to another record (a
 * change with no particular field), the open query is closed and reopened. Reopening makes unbound
 * parameters take the master's current values.
 */
#include "engine/sqlexec/query/orvel_query_data_link.h"

#include "engine/sqlexec/query/orvel_query.h"

namespace orv {

TDataSet* TOrvelQueryDataLink::DetailDataSet() {
  return &query_;
}

void TOrvelQueryDataLink::ActiveChanged() {
  if (Active()) RefreshQuery();
}

void TOrvelQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr) RefreshQuery();
}

void TOrvelQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

void TOrvelQueryDataLink::RefreshQuery() {
  TDataSet* master = DataSet();
  // Nothing happens when the query is closed, the master is missing or inactive, or the master is
  // in SetKey state.
  if (!query_.Active() || master == nullptr || !master->Active() || master->State() == dsSetKey)
    return;
  // Controls are re-enabled even when reopening throws.
  query_.DisableControls();
  try {
    query_.Close();
    query_.Open();
  } catch (...) {
    query_.EnableControls();
    throw;
  }
  query_.EnableControls();
}

}  // namespace orv
