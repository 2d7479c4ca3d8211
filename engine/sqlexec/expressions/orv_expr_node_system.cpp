/*
 * Evaluates LASTAUTOINC by opening the named table, reading the last record id from its header and
 * closing the table again. The session and database come from the bound source, or from the
 * dataset context when no source is bound.
 */
#include "engine/sqlexec/expressions/orv_expr_node_system.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/expressions/orv_row_source.h"
#include "platform/exception.h"

namespace orv {

void TOrvExprNodeSystem::Bind(TOrvRowSource* source) {
  SourceTree = source;
  TOrvExprNode::Bind(source);
}

void TOrvExprNodeSystem::Evaluate(TOrvelDataset* context) {
  TOrvRowSource::TDbInfo info;
  if (SourceTree != nullptr) {
    if (!SourceTree->FindDbInfo(info))
      throw Exception("Internal Error: GetDbInfo: can't find TOrvelTable in AOTree");
  } else if (context != nullptr) {
    info.SessionName = context->SessionName();
    info.DatabaseName = context->DatabaseName();
    info.DatabaseFileName = context->DatabaseFileName();
  } else {
    throw EOrvException(55);
  }
  TOrvelTable table;
  table.SetSessionName(info.SessionName);
  table.SetDatabaseName(info.DatabaseName);
  // The database file name is set only when there is no database name to open by.
  if (info.DatabaseName.empty()) table.SetDatabaseFileName(info.DatabaseFileName);
  table.SetTableName(TableName);
  table.SetPassword(Password);
  table.SetInMemory(InMemory);
  table.Open();
  // The table is opened on every evaluation, so the value reflects the header at that moment.
  const int32_t last = table.DataManager()->Table().Header().LastRecordId;
  table.Close();
  Value.SetInteger(last);
}

TOrvExprNodePtr TOrvExprNodeSystem::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeSystem>(TableName, Password, InMemory));
}

}  // namespace orv
