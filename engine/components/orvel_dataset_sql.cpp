/*
 * Creates and deletes temporary tables, and stores the settings that decide which records the
 * dataset lists: an expression filter, record limits, distinct fields and a field projection. Each
 * list setting refreshes an active dataset so that the new setting applies at once. The projection
 * can only be set while the dataset is closed.
 */
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_database_manager.h"
#include "engine/components/orvel_dataset.h"
#include "engine/components/orvel_dataset_internal.h"
#include "platform/random.h"

namespace orv {

using namespace dataset_internal;

// The table is created under a random name of the form "@TABLE<n>", redrawn until no file of that
// name with ".dat" exists in the current store mode.
void TOrvelDataset::CreateTemporaryTable(int32_t capacity) {
  Close();
  temporary_capacity_ = capacity;
  in_memory_ = true;
  temporary_files_mode_ = false;
  database_name_.clear();
  // An in-memory table without a database lives in the memory database.
  if (database_file_name_.empty()) database_name_ = "MEMORY";
  TSessionScope lock(*this);
  // The database use set here is cleared on both paths, the throwing one and the normal one,
  // before the table is created.
  SetDatabaseUse(3);
  try {
    std::string name;
    do {
      name = "@TABLE" + std::to_string(Random(2147483647));
    } while (DatabaseManager()->FileExists(name + ".dat", StoreMode()));
    table_name_ = name;
  } catch (...) {
    ClearDatabaseUse(3);
    throw;
  }
  ClearDatabaseUse(3);
  InternalCreateTable();
  temporary_table_ = true;
  suppress_index_window_ = true;
}

// When this is the only dataset on a temporary table in store mode 3, the data manager is told to
// discard the data on close, not to write it.
void TOrvelDataset::DeleteTemporaryTable() {
  // Nothing of it outlives the deletion: the last dataset on it need not write it out first.
  if (temporary_table_ && dm_ != nullptr && dm_->DatasetCount() == 1 && StoreMode() == 3)
    dm_->SetDiscardOnClose(true);
  Close();
  // Close runs for every dataset; only a temporary table is deleted afterwards.
  if (!temporary_table_) return;
  InternalDeleteTable();
  temporary_table_ = false;
}

void TOrvelDataset::SetFilterExpression(TOrvelExpressionFilter expression, TOrvelRecordTest test) {
  expression_filter_ = std::move(expression);
  // A record test without an expression filter is dropped, because ApplyExpressionBits and
  // ExpressionAccepts consult it only when an expression is set.
  record_test_ = expression_filter_ ? std::move(test) : nullptr;
  if (Active()) Refresh();
}

void TOrvelDataset::SetRecordLimits(int32_t first_ordinal, int32_t max_count) {
  first_ordinal_ = first_ordinal;
  max_count_ = max_count;
  if (Active()) Refresh();
}

void TOrvelDataset::SetDistinctFields(std::string fields) {
  distinct_fields_ = std::move(fields);
  // Resetting the cached index makes ApplyDistinctBits look for an index on the new fields.
  distinct_index_ = -1;
  if (Active()) Refresh();
}

void TOrvelDataset::SetFieldProjection(std::string names, std::string output_names) {
  // Projection changes the field layout, so it is refused while open. Marking the field defs not
  // updated makes them rebuild on the next open.
  CheckInactive();
  projection_names_ = SplitFieldList(names);
  projection_output_ = SplitFieldList(output_names);
  projection_map_.clear();
  field_places_.clear();
  FieldDefs().SetUpdated(false);
}

void TOrvelDataset::ClearProjection() {
  projection_names_.clear();
  projection_output_.clear();
  projection_map_.clear();
  field_places_.clear();
}

}  // namespace orv
