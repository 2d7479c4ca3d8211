/*
 * Keeps the list of datasets attached to one table's data manager; the first one to connect loads
 * the table with its own settings, and the manager deletes itself when the last one leaves. Later
 * datasets must match the established store mode and password before they are listed. Weakly held
 * datasets sit in weak_datasets_, which is always a subset of datasets_; once only weak ones
 * remain, they are told through DatasetTableReleased. Methods that can end or release take the
 * shared DataManagers() lock before the manager's own lock.
 */
#include <algorithm>
#include <string>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_data_manager_list.h"
#include "engine/components/orvel_engine_dataset.h"
#include "platform/exception.h"

namespace orv {

namespace {

// Values DetectFileStoreMode returns; ConnectDataset also compares store_mode_ against
// kMemoryStoreMode.
constexpr uint8_t kDatabaseStoreMode = 0;
constexpr uint8_t kMemoryStoreMode = 3;
constexpr uint8_t kTemporaryStoreMode = 4;

}  // namespace

// Once a temporary dataset has been seen, a later non-temporary one throws. Otherwise any
// temporary dataset gives kTemporaryStoreMode, and memory mixed with normal throws. For example,
// [memory, memory] gives 3 and [normal] gives 0.
uint8_t TOrvelDataManager::DetectFileStoreMode() const {
  bool temporary_seen = false;
  bool any_temporary = false;
  bool any_memory = false;
  bool any_normal = false;
  for (const TOrvelEngineDataset* dataset : datasets_) {
    const bool temporary = dataset->DatasetTemporaryMode();
    if (temporary_seen && !temporary)
      throw Exception(
          "TOrvelDataManager.DetectFileStoreMode - more then one dataset was opened in "
          "temporary mode!");
    temporary_seen = temporary_seen || temporary;
    if (temporary)
      any_temporary = true;
    else if (dataset->DatasetInMemory())
      any_memory = true;
    else
      any_normal = true;
  }
  // An empty list skips the loop, so this is where it is rejected.
  if (datasets_.empty())
    throw Exception(
        "TOrvelDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
        std::to_string(datasets_.size()));
  if (any_temporary) return kTemporaryStoreMode;
  if (any_memory && any_normal)
    throw Exception(
        "TOrvelDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
        "InMemory modes.");
  return any_memory ? kMemoryStoreMode : kDatabaseStoreMode;
}

int TOrvelDataManager::ConnectDataset(TOrvelEngineDataset* dataset) {
  if (dataset == nullptr) throw Exception("TOrvelDataManager.ConnectDataset - nil dataset.");
  TLockScope lock(*this);
  // A dataset already listed returns 0 at once, with no checks.
  if (std::find(datasets_.begin(), datasets_.end(), dataset) != datasets_.end()) return 0;
  if (!datasets_.empty()) {
    // A later dataset must agree with the mode the first one set.
    if (dataset->DatasetInMemory() != (store_mode_ == kMemoryStoreMode))
      throw Exception(
          "TOrvelDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
          "modes.");
    if (dataset->DatasetTemporaryMode() && store_mode_ != kTemporaryStoreMode)
      throw Exception(
          "TOrvelDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
          "modes.");
    // Refused before it is listed: a dataset left in the list would keep the table open.
    if ((dataset->DatasetEncrypted() || table_.Header().Encrypted) &&
        dataset->DatasetPassword().substr(0, 255) != password_)
      throw EOrvelPasswordError("TOrvelDataManager.ConnectDataset - Inavlid password for table \"" +
                                TableName() + "\"");
    datasets_.push_back(dataset);
    // A writable dataset makes the manager writable again, unless the files themselves could only
    // be opened read-only.
    if (read_only_ && !dataset->DatasetReadOnly() && !files_opened_read_only_) read_only_ = false;
    if (files_opened_read_only_) dataset->SetDatasetReadOnly(true);
    return 0;
  }
  // Listed before loading because DetectFileStoreMode throws on an empty list. Every failure
  // clears the list again.
  datasets_.push_back(dataset);
  try {
    capacity_hint_ = dataset->DatasetRecordCapacityHint();
    SetPassword(dataset->DatasetPassword());
    cache_disabled_ = !dataset->DatasetCacheEnabled();
    store_mode_ = DetectFileStoreMode();
    read_only_ = dataset->DatasetReadOnly();
    const int result = LoadTable();
    if (result != kLoadTableOpened) {
      datasets_.clear();
      return result;
    }
  } catch (...) {
    datasets_.clear();
    throw;
  }
  if (files_opened_read_only_) {
    dataset->SetDatasetReadOnly(true);
    read_only_ = true;
  }
  return kLoadTableOpened;
}

void TOrvelDataManager::DisconnectDataset(TOrvelEngineDataset* dataset) {
  // The shared list's lock first, so that no one can find this data manager and connect to it
  // between the last dataset leaving and its destruction.
  TOrvelLockGuard list_lock(DataManagers().Lock());
  std::vector<TOrvelEngineDataset*> released;
  {
    TLockScope lock(*this);
    auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
    if (it == datasets_.end()) return;
    datasets_.erase(it);
    std::erase(weak_datasets_, dataset);
    // Some non-weak dataset remains, so the manager stays and only its mode is recomputed.
    if (datasets_.size() > weak_datasets_.size()) {
      store_mode_ = DetectFileStoreMode();
      return;
    }
    // Only weak datasets are left. They are notified after the manager's lock is released but
    // while the list lock is still held.
    released.swap(weak_datasets_);
    datasets_.clear();
  }
  for (TOrvelEngineDataset* weak : released) weak->DatasetTableReleased();
  // The last dataset takes the data manager with it; the destructor closes the table and
  // leaves the shared list.
  delete this;
}

// Returns false for a dataset that is not connected. Also returns false when holding it weakly
// would leave no strong dataset: with 2 listed and 1 already weak, 2 <= 2 refuses.
bool TOrvelDataManager::HoldWeakly(TOrvelEngineDataset* dataset) {
  TOrvelLockGuard list_lock(DataManagers().Lock());
  TLockScope lock(*this);
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) return false;
  if (std::find(weak_datasets_.begin(), weak_datasets_.end(), dataset) != weak_datasets_.end())
    return true;
  if (datasets_.size() <= weak_datasets_.size() + 1) return false;
  weak_datasets_.push_back(dataset);
  return true;
}

// Makes a weak dataset strong again; this does nothing if it was not weak.
void TOrvelDataManager::Reclaim(TOrvelEngineDataset* dataset) {
  TLockScope lock(*this);
  std::erase(weak_datasets_, dataset);
}

// Detaches every weak dataset at once. This does not delete the manager, and it leaves store_mode_
// as it is when the list ends up empty.
void TOrvelDataManager::ReleaseWeakDatasets() {
  TOrvelLockGuard list_lock(DataManagers().Lock());
  std::vector<TOrvelEngineDataset*> released;
  {
    TLockScope lock(*this);
    released.swap(weak_datasets_);
    for (TOrvelEngineDataset* weak : released) std::erase(datasets_, weak);
    if (!datasets_.empty()) store_mode_ = DetectFileStoreMode();
  }
  for (TOrvelEngineDataset* weak : released) weak->DatasetTableReleased();
}

}  // namespace orv
