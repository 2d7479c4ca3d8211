/*
 * Implements table-level work on top of TOrvelDataset: master-detail linking through
 * TOrvelMasterDataLink, choosing, adding and deleting indexes, creating, deleting, renaming and
 * saving the stored table, importing another dataset, and restructuring. Most public operations
 * first take the session lock with TSessionScope and a database-use flag with TDatabaseUseScope,
 * then do the work in an Internal method that checks state again. Import and restructure fill a
 * scratch table under TOrvelTableChange::ScratchName, flush it, and have the data manager of the
 * real name swap it in with ReplaceTable; on failure the scratch table is dropped and the old one
 * is left as it was. Each data manager fetched with mvGetDataManager is freed again once no
 * dataset uses it.
 */
#include "engine/components/orvel_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/common/collation.h"
#include "engine/components/orvel_callbacks.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_database_manager.h"
#include "engine/components/orvel_dataset_internal.h"
#include "engine/components/orvel_record_copy_plan.h"
#include "engine/components/orvel_table_change.h"
#include "engine/storage/blob_store.h"
#include "engine/storage/index_list.h"
#include "engine/storage/search_records.h"
#include "platform/database_error.h"
#include "platform/exception.h"
#include "platform/field.h"
#include "platform/memory.h"

namespace orv {

using dataset_internal::FreeDataManager;
using dataset_internal::SplitFieldList;

namespace {

// Case-insensitive comparison through the engine collation; used here for index names and for
// matching index fields against skipped import fields.
bool SameName(const std::string& a, const std::string& b) {
  return CollateCompareI(a.c_str(), b.c_str()) == 0;
}

// Holds a database-use flag for one operation.
class TDatabaseUseScope {
 public:
  // Sets the flag only if it is not already set, and remembers whether it did. Nested scopes with
  // the same flag (CreateTable, then InternalCreateTable, each taking flag 3) therefore leave the
  // clearing to the outermost one.
  TDatabaseUseScope(TOrvelEngineDataset& dataset, int flag) : dataset_(dataset), flag_(flag) {
    owned_ = !dataset_.HasDatabaseUse(flag_);
    if (owned_) dataset_.SetDatabaseUse(flag_);
  }
  // Clears only a flag this scope set, so an enclosing scope's flag survives an inner scope's end.
  ~TDatabaseUseScope() {
    if (owned_) dataset_.ClearDatabaseUse(flag_);
  }
  TDatabaseUseScope(const TDatabaseUseScope&) = delete;
  TDatabaseUseScope& operator=(const TDatabaseUseScope&) = delete;

 private:
  TOrvelEngineDataset& dataset_;
  int flag_;
  bool owned_;
};

// The index builds of one operation report to the table's OnBuildIndexesProgress when it is
// assigned, else to the process's progress window unless the table suppresses it.
class TIndexProgressScope {
 public:
  // The window is suppressed only when no event is assigned and suppress_window is on. With an
  // event, the process-wide progress factory is swapped for one that ignores the name and controls
  // arguments and forwards (starting, finished, percent) to the event as (table, percent,
  // starting, finished). The previous factory is saved so the destructor can put it back.
  TIndexProgressScope(TOrvelTable& table, TOrvelIndexList& indexes,
                      const TBuildIndexesProgressEvent& event, bool suppress_window)
      : indexes_(indexes), was_suppressed_(indexes.ProgressSuppressed()) {
    indexes_.SetProgressSuppressed(!event && suppress_window);
    if (!event) return;
    saved_ = IndexProgressFactory();
    replaced_ = true;
    // The factory captures the table by reference; it stays installed only until this scope's
    // destructor restores the saved one, so it never outlives the operation.
    SetIndexProgressFactory([&table, event](const std::string&, TOrvelSetControlsEnabled) {
      return [&table, event](bool starting, bool finished, double percent) {
        event(&table, percent, starting, finished);
      };
    });
  }
  // Restores both the index list's previous suppression and, only if it was replaced, the previous
  // factory, so nested or later operations see the state from before this one.
  ~TIndexProgressScope() {
    indexes_.SetProgressSuppressed(was_suppressed_);
    if (replaced_) SetIndexProgressFactory(saved_);
  }
  TIndexProgressScope(const TIndexProgressScope&) = delete;
  TIndexProgressScope& operator=(const TIndexProgressScope&) = delete;

 private:
  TOrvelIndexList& indexes_;
  bool was_suppressed_;
  TOrvelIndexProgressFactory saved_;
  bool replaced_ = false;
};

// The field types an imported field takes; ftUnknown for a type that is skipped.
TFieldType ImportedType(TFieldType type) {
  // ftBCD is imported as ftFloat, the three OLE and typed-binary kinds as ftBlob, and any other
  // type is kept if it is a stored type or ftAutoInc. Every other type maps to ftUnknown, which
  // makes ImportTable skip the field and log it.
  switch (type) {
    case ftBCD:
      return ftFloat;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return ftBlob;
    default:
      return IsStoredFieldType(type) || type == ftAutoInc ? type : ftUnknown;
  }
}

// Reads the first 10 bytes from the stream's start and tests fixed values at offsets 0 to 3, 8 and
// 9. A stream shorter than 10 bytes returns false. The stream is left positioned after the bytes
// read.
bool HasGraphicHeader(TStream& stream) {
  uint8_t head[10] = {};
  stream.Seek(0, soBeginning);
  if (stream.Read(head, sizeof head) != sizeof head) return false;
  return head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 1 && head[8] == 'B' &&
         head[9] == 'M';
}

}  // namespace

// Storing new names at once re-resolves them against the master, so the detail condition follows
// the change.
void TOrvelMasterDataLink::SetFieldNames(std::string names) {
  field_names_ = std::move(names);
  UpdateFields();
}

// The detail side of this link is always the table that owns it.
TDataSet* TOrvelMasterDataLink::DetailDataSet() {
  return &table_;
}

// fields_ is emptied first and filled again only when the link is active, a master dataset exists
// and names are set. The table is told in every case while it is open, so an emptied list also
// drops the master condition. During destruction the table is not called back.
void TOrvelMasterDataLink::UpdateFields() {
  fields_.clear();
  TDataSet* master = DataSet();
  if (Active() && master != nullptr && !field_names_.empty())
    fields_ = master->GetFieldList(field_names_);
  if (table_.Active() && !table_.IsDestroying()) table_.MasterChanged();
}

// An activation change on the master can make the field list valid or invalid, so it is rebuilt.
void TOrvelMasterDataLink::ActiveChanged() {
  UpdateFields();
}

// A layout change can replace the master's TField objects, so the pointers in fields_ are looked
// up again.
void TOrvelMasterDataLink::LayoutChanged() {
  UpdateFields();
}

// Ignores changes while the master is in dsSetKey, while the table is closed, or when no master
// fields resolved. A null field means the whole record changed and always refreshes; a named field
// refreshes only if it is one of the link fields.
void TOrvelMasterDataLink::RecordChanged(TField* field) {
  TDataSet* master = DataSet();
  if (master == nullptr || master->State() == dsSetKey || !table_.Active() || fields_.empty())
    return;
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  table_.MasterChanged();
}

// Forwarded only while the table is open, so a closed detail never sees browse-mode checks.
void TOrvelMasterDataLink::CheckBrowseMode() {
  if (table_.Active()) table_.CheckBrowseMode();
}

TOrvelTable::TOrvelTable(TComponent* owner) : TOrvelDataset(owner) {}

// The data source is detached after Close so the master link stops calling back into a table being
// destroyed. The password is then wiped in memory.
TOrvelTable::~TOrvelTable() {
  Close();
  master_link_.SetDataSource(nullptr);
  WipeString(password_);
}

// The name can change only while closed; CheckInactive raises otherwise. DataEvent tells attached
// links the property changed.
void TOrvelTable::SetTableName(std::string name) {
  CheckInactive();
  table_name_ = std::move(name);
  DataEvent(dePropertyChange, 0);
}

// While the data manager is open, the stored header decides; otherwise the value set for the next
// create is returned. BLOBCompression and BLOBBlockSize follow the same rule.
bool TOrvelTable::Encrypted() const {
  return dm_ != nullptr && dm_->IsOpen() ? dm_->Table().Header().Encrypted : encrypted_;
}

uint8_t TOrvelTable::BLOBCompression() const {
  return dm_ != nullptr && dm_->IsOpen() ? dm_->Table().Header().BlobCompression
                                         : blob_compression_;
}

// The open blob store's block size wins; without an open table or blob store, the configured size
// is returned.
int32_t TOrvelTable::BLOBBlockSize() const {
  if (dm_ != nullptr && dm_->IsOpen() && dm_->BlobStore() != nullptr)
    return dm_->BlobStore()->BlockSize();
  return blob_block_size_;
}

// Silently ignored while the table is open, since the open store's block size cannot change.
void TOrvelTable::SetBLOBBlockSize(int32_t size) {
  if (!Active()) blob_block_size_ = size;
}

// Cut to 255 characters. The old password is wiped before being replaced, so no copy of it stays
// in the member's buffer.
void TOrvelTable::SetPassword(std::string password) {
  if (password.size() > 255) password.resize(255);
  WipeString(password_);
  password_ = std::move(password);
}

void TOrvelTable::SetExclusive(bool on) {
  CheckInactive();
  exclusive_ = on;
}

// While open, reports whether the stored indexes include an automatic one whose first field is not
// the identifier field. An automatic index on the identifier alone does not count. While closed,
// the configured flag is returned.
bool TOrvelTable::AutoIndexes() const {
  if (dm_ == nullptr || !dm_->IsOpen()) return auto_indexes_;
  TOrvelIndexList& indexes = dm_->Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const IndexHeaderType& header = indexes.Header(i);
    if (header.IsAutomatic() && !header.FieldNumbers.empty() &&
        header.FieldNumbers[0] != kIdentifierFieldNo)
      return true;
  }
  return false;
}

// While closed, only the setting changes. While open, switching on closes and reopens so the table
// loads into memory. Switching off first saves the memory contents to the store, then closes,
// deletes the in-memory table and reopens from the store. SaveTable is valid there, because
// in_memory_ is still true at that point.
void TOrvelTable::SetInMemory(bool in_memory) {
  if (in_memory == in_memory_) return;
  if (!Active()) {
    TOrvelDataset::SetInMemory(in_memory);
    return;
  }
  if (in_memory) {
    Close();
    in_memory_ = true;
    Open();
    return;
  }
  SaveTable();
  Close();
  InternalDeleteTable();
  in_memory_ = false;
  Open();
}

void TOrvelTable::SetMasterFields(std::string names) {
  master_link_.SetFieldNames(std::move(names));
}

// Refuses a source that is already linked to this table, which would make the master and detail
// feed each other.
void TOrvelTable::SetMasterSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source))
    throw Exception("TOrvelDataSet.SetDataSource - Invalid DataSource");
  master_link_.SetDataSource(source);
}

// Returns no master while the link is inactive, even if a data source is assigned.
TDataSet* TOrvelTable::MasterDataSet() const {
  return master_link_.Active() ? master_link_.DataSet() : nullptr;
}

std::vector<TField*> TOrvelTable::MasterFields() const {
  return master_link_.Fields();
}

// Edits in progress are settled first. The scroll events then wrap the new master condition and
// the move to the first detail record, so handlers see one scroll.
void TOrvelTable::MasterChanged() {
  CheckBrowseMode();
  TSessionScope lock(*this);
  DoBeforeScroll();
  ApplyMasterCondition();
  First();
  DoAfterScroll();
}

// For a detail with a usable master condition, each master field i is copied into index field i of
// the current index, in position order. A null master clears the detail field; a largeint goes
// through AsLargeInt so all 64 bits survive. The base handler runs afterwards, so user code sees
// the values already filled in.
void TOrvelTable::DoOnNewRecord() {
  if (MasterConditionUsable()) {
    const std::vector<TField*> masters = MasterFields();
    for (size_t i = 0; i < masters.size(); ++i) {
      TField* detail = GetIndexField(static_cast<int>(i));
      TField* master = masters[i];
      if (master->IsNull())
        detail->Clear();
      else if (master->DataType() == ftLargeint)
        detail->SetAsLargeInt(master->AsLargeInt());
      else
        detail->SetValue(master->Value());
    }
  }
  TDataSet::DoOnNewRecord();
}

// Any pending table change is settled before the .dat file is checked, so an interrupted replace
// does not give a stale answer. A failed recovery is swallowed. Without a database manager the
// answer is false.
bool TOrvelTable::TableExistsInStore() {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  TOrvelDatabaseManager* manager = DatabaseManager();
  if (manager == nullptr) return false;
  try {
    TOrvelTableChange(*manager, StoreMode()).RecoverIfNeeded();
  } catch (const std::exception&) {
    // A change that cannot be settled now is tried again by the next open.
  }
  return manager->FileExists(table_name_ + ".dat", StoreMode());
}

// Fetches the data manager for the table name and returns how many datasets use it. A manager no
// dataset uses is freed at once, so probing leaves nothing behind.
int TOrvelTable::OpenDatasetCount() {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  TOrvelDataManager* dm = mvGetDataManager(table_name_, DatabaseManager());
  const int count = dm->DatasetCount();
  if (count == 0) FreeDataManager(dm);
  return count;
}

// An open table exists by definition. Any std::exception from the store check counts as not
// existing.
bool TOrvelTable::Exists() {
  if (Active()) return true;
  try {
    return TableExistsInStore();
  } catch (const std::exception&) {
    return false;
  }
}

// An in-memory table with neither a database name nor a file name is assigned the database
// "MEMORY", and that name stays set after the call. Creation is refused while any dataset has the
// table open, for a block size below 1, or for encryption without a password.
void TOrvelTable::InternalCreateTable() {
  if (Active())
    throw Exception(
        "TOrvelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  if (in_memory_ && database_name_.empty() && database_file_name_.empty())
    database_name_ = "MEMORY";
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  if (OpenDatasetCount() > 0)
    throw Exception("TOrvelDataSet.InternalCreateTable - Table is busy, table " + table_name_);
  if (blob_block_size_ < 1)
    throw Exception("TOrvelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  // Without a password nothing could open the new table.
  if (encrypted_ && password_.empty())
    throw Exception("TOrvelDataSet.InternalCreateTable - an encrypted table needs a password.");
  // Persistent data fields without a FieldDef get one from the field's name, type, size and
  // Required flag, so the created table covers the declared fields too. Lookup and calculated
  // fields are left out.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldKind() != fkData || FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
    FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  }
  // A durable store gets the new table in place of the old one in one step; elsewhere the old
  // one goes first.
  TOrvelDatabaseManager* manager = DatabaseManager();
  // Without a database manager the mode is 0, which falls into the delete-first branch.
  // TableExistsInStore then returns false, so nothing is deleted.
  const uint8_t mode = manager != nullptr ? manager->ResolvedStoreMode(StoreMode()) : 0;
  if (mode != kStoreModeDisk && mode != kStoreModeContainer && TableExistsInStore())
    InternalDeleteTable();
  TOrvelDataset::InternalCreateTable();
}

void TOrvelTable::InternalDeleteTable() {
  TOrvelDataset::InternalDeleteTable();
}

void TOrvelTable::CreateTable() {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  InternalCreateTable();
}

// Takes use flag 12, where create, rename and the other operations here take 3.
void TOrvelTable::DeleteTable() {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 12);
  InternalDeleteTable();
}

void TOrvelTable::RenameTable(const std::string& new_name) {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  InternalRenameTable(new_name, false);
}

// Renaming an open table is refused. With skip_busy_check, other datasets using the table do not
// stop the rename. The data manager is freed on both success and failure when unused. table_name_
// changes only after the store rename succeeds.
void TOrvelTable::InternalRenameTable(const std::string& new_name, bool skip_busy_check) {
  if (Active()) throw Exception("Error in TOrvelDataset.InternalRenameTable - table is opened.");
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  TOrvelDataManager* dm = mvGetDataManager(table_name_, DatabaseManager());
  if (dm->DatasetCount() > 0) {
    if (!skip_busy_check)
      throw Exception("TOrvelDataSet.InternalRenameTable - Table is busy, table " + table_name_);
  }
  try {
    dm->SetStoreMode(StoreMode());
    dm->RenameTable(new_name);
  } catch (...) {
    if (dm->DatasetCount() == 0) FreeDataManager(dm);
    throw;
  }
  if (dm->DatasetCount() == 0) FreeDataManager(dm);
  table_name_ = new_name;
}

// Writes an in-memory table's contents to the store. It needs an open table in memory mode.
// CheckBrowseMode settles a pending edit before the save.
void TOrvelTable::SaveTable() {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  if (!Active() || dm_ == nullptr)
    throw Exception("TOrvelDataset.InternalSaveTable - table is not opened.");
  if (!in_memory_)
    throw Exception("TOrvelDataset.InternalSaveTable - table is not in in-memory mode.");
  CheckBrowseMode();
  dm_->SaveTable();
}

// Cancels any range and returns to index 0, the default order, then resyncs the cursor.
void TOrvelTable::ResetIndex() {
  CancelRange();
  SetCurrentIndex(0);
  Resync(0);
}

// Looks up the index number by name, raising when the table is closed, has no indexes, or has no
// index of that name, then opens it by number.
void TOrvelTable::OpenIndex(const std::string& name) {
  if (dm_ == nullptr) throw Exception("Error in TOrvelDataSet.OpenIndex - table is not opened.");
  TOrvelIndexList& indexes = dm_->Indexes();
  if (indexes.Count() == 0)
    throw Exception("Error in TOrvelDataSet.OpenIndex - empty index header list.");
  const int32_t index_no = indexes.IndexNo(name);
  if (index_no < 0)
    throw Exception("Error in TOrvelDataSet.OpenIndex - index \"" + name + "\" not found!");
  OpenIndex(index_no);
}

// The number is handed to SetCurrentIndex without a range check here. The cursor is resynced only
// while the table is open.
void TOrvelTable::OpenIndex(int32_t index_no) {
  if (dm_ == nullptr) throw Exception("Error in TOrvelDataSet.OpenIndex - table is not opened.");
  if (dm_->Indexes().Count() == 0)
    throw Exception("Error in TOrvelDataSet.OpenIndex - empty index header list.");
  SetCurrentIndex(index_no);
  if (Active()) Resync(0);
}

// While closed, the name is only stored and the field-name form is cleared, since the two are
// exclusive. While open, the previous name and fields are kept to restore if opening fails.
void TOrvelTable::SetIndexName(std::string name) {
  if (!Active()) {
    index_name_ = std::move(name);
    index_field_names_.clear();
    return;
  }
  TSessionScope lock(*this);
  CheckBrowseMode();
  const std::string previous_name = index_name_;
  const std::string previous_fields = index_field_names_;
  const TOrvelIndexList& indexes = dm_->Indexes();
  index_name_ = name;
  index_field_names_.clear();
  // A name matching the current index's name is not reopened; for example, with "ByName" current,
  // setting "byname" returns here after storing the new spelling.
  if (!name.empty() && SameName(name, indexes.Header(current_index_).Name)) return;
  if (name.empty()) {
    ResetIndex();
    return;
  }
  // Rebuilding is held while the range is cancelled and the index switched. A failure releases it
  // with false, a success with true followed by a resync.
  HoldRebuild();
  try {
    CancelRange();
    OpenIndex(name);
  } catch (...) {
    index_name_ = previous_name;
    index_field_names_ = previous_fields;
    ReleaseRebuild(false);
    throw;
  }
  ReleaseRebuild(true);
  Resync(0);
}

// Setting field names clears the index name. While open, an empty list resets to the default
// order.
void TOrvelTable::SetIndexFieldNames(std::string names) {
  index_field_names_ = std::move(names);
  index_name_.clear();
  if (!Active()) return;
  TSessionScope lock(*this);
  CheckBrowseMode();
  if (index_field_names_.empty()) {
    ResetIndex();
    return;
  }
  HoldRebuild();
  int32_t found = -1;
  try {
    CancelRange();
    // The search starts from index 0, so a failure leaves the table on the default order rather
    // than the previous index, while index_field_names_ keeps the names that failed. "*" and true
    // are passed through as the search requires.
    SetCurrentIndex(0);
    found = search_->FindIndexForFields(index_field_names_, "*", true);
    if (found < 0)
      throw Exception("Index for fields \"" + index_field_names_ + "\" does not exist.");
    SetCurrentIndex(found);
  } catch (...) {
    ReleaseRebuild(true);
    Resync(0);
    throw;
  }
  ReleaseRebuild(true);
  Resync(0);
}

// Opens a closed table just for work and closes it again whether work returns or throws. An
// already open table stays open.
void TOrvelTable::WithTableOpen(const std::function<void()>& work) {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  const bool was_active = Active();
  if (!was_active) Open();
  try {
    work();
  } catch (...) {
    if (!was_active) Close();
    throw;
  }
  if (!was_active) Close();
}

void TOrvelTable::AddIndex(const std::string& name, const std::string& fields,
                           const std::string& case_ins_fields, const std::string& desc_fields,
                           TIndexOptions options) {
  WithTableOpen([&] { InternalAddIndex(name, fields, case_ins_fields, desc_fields, options); });
}

// Weak datasets are released before the table lock. The progress scope is built inside the lock
// scope, so it is undone before the lock ends. ReadIndexDefs runs after the lock is released.
void TOrvelTable::InternalAddIndex(const std::string& name, const std::string& fields,
                                   const std::string& case_ins_fields,
                                   const std::string& desc_fields, TIndexOptions options) {
  if (dm_ == nullptr || !Active())
    throw Exception("Error in TOrvelDataset.InternalAddIndex - table is not opened.");
  CheckBrowseMode();
  dm_->ReleaseWeakDatasets();
  {
    TOrvelDataManager::TLockScope table_lock(*dm_);
    TIndexProgressScope progress(*this, dm_->Indexes(), OnBuildIndexesProgress,
                                 suppress_index_window_);
    TOrvelIndexList& indexes = dm_->Indexes();
    indexes.AddIndex(name, fields, false, case_ins_fields, desc_fields, options);
    // Posts keep a unique index unique; it must not start out with equal keys either.
    if ((options & ixUnique) != 0) {
      // The index is built if it is not yet valid, then walked in key order. Equal keys are then
      // neighbours, so comparing each record with the one before finds any duplicate; for keys 3,
      // 5, 5, the check at i = 2 fails.
      const int32_t index_no = indexes.IndexNo(name);
      if (!indexes.IsValid(index_no)) indexes.BuildIndex(index_no, false);
      const TmvIntArray& order = indexes.Array(index_no);
      const TIndexKeyComparer& comparer = indexes.Comparer(index_no);
      // A record pointer lasts only until the next one is fetched.
      std::vector<uint8_t> previous(static_cast<size_t>(RecordImageSize()));
      for (int32_t i = 0; i < order.Count(); ++i) {
        const uint8_t* record = dm_->GetRecordPtr(order[i]);
        // The first record has nothing before it to compare with.
        const bool equal = i > 0 && comparer.Compare(previous.data(), record) == 0;
        std::copy_n(record, previous.size(), previous.begin());
        if (!equal) continue;
        // On the first duplicate, the new index is removed again and the index definitions reread,
        // so the error leaves the table's indexes as they were.
        indexes.DeleteIndex(name, false);
        ReadIndexDefs();
        DatabaseError(fmt::format(
            "TOrvelDataSet.AddIndex - key violation.\r\nTable name = \"{}\".\r\nUnique index "
            "name = \"{}\".",
            table_name_, name));
      }
    }
  }
  ReadIndexDefs();
}

// The index list makes up the temporary index's name and returns it through out_name. Unlike
// AddIndex, this needs an already open table and checks neither busy state nor uniqueness.
void TOrvelTable::CreateTemporaryIndex(const std::string& fields, std::string& out_name,
                                       const std::string& desc_fields) {
  TSessionScope lock(*this);
  if (dm_ == nullptr || !Active())
    throw Exception("Error in TOrvelDataset.CreateTemporaryIndex - table is not opened.");
  {
    TOrvelDataManager::TLockScope table_lock(*dm_);
    TIndexProgressScope progress(*this, dm_->Indexes(), OnBuildIndexesProgress,
                                 suppress_index_window_);
    out_name = dm_->Indexes().AddTemporaryIndex(fields, "", desc_fields);
  }
  ReadIndexDefs();
}

void TOrvelTable::DeleteIndex(const std::string& name) {
  WithTableOpen([&] { InternalDeleteIndex(name); });
}

// More than one dataset counts as busy, because this open table is itself one of them.
void TOrvelTable::InternalDeleteIndex(const std::string& name) {
  if (dm_ == nullptr || !Active())
    throw Exception("Error in TOrvelDataset.InternalDeleteIndex - table is not opened.");
  dm_->ReleaseWeakDatasets();
  if (dm_->DatasetCount() > 1)
    throw Exception("TOrvelDataSet.InternalDeleteTable - Table is busy, table " + table_name_);
  CheckBrowseMode();
  int32_t deleted = -1;
  {
    TOrvelDataManager::TLockScope table_lock(*dm_);
    deleted = dm_->Indexes().DeleteIndex(name, false);
  }
  // DeleteIndex returns the removed number. Later indexes shift down by one, so the current index
  // follows them. Example: current 4 with 2 deleted becomes 3, and a deleted current index falls
  // back to 0.
  int32_t current = current_index_;
  if (current == deleted)
    current = 0;
  else if (current > deleted)
    --current;
  ReadIndexDefs();
  SetCurrentIndex(current);
  Resync(0);
}

// Copies the current source record into this table's current record. Fields pair by name; with
// by_position_too, an unmatched source field can take this table's field at the same position.
// Null source values and non-data fields are skipped, leaving the target untouched.
void TOrvelTable::CopyValues(TDataSet& source, bool by_position_too, int32_t& last_autoinc) {
  for (int i = 0; i < source.FieldCount(); ++i) {
    TField* from = source.Fields()[i];
    if (from->FieldKind() != fkData) continue;
    TField* to = FindField(from->FieldName());
    // The positional pairing needs the candidate's name to be absent from the source and the types
    // to be equal. Example: source "Qty" and target "Quantity" at position 2, both ftInteger, are
    // paired.
    if (to == nullptr && by_position_too && i < FieldCount()) {
      TField* candidate = Fields()[i];
      if (source.FindField(candidate->FieldName()) == nullptr &&
          candidate->DataType() == from->DataType())
        to = candidate;
    }
    if (to == nullptr || to->FieldKind() != fkData || from->IsNull()) continue;
    switch (to->DataType()) {
      case ftString:
      case ftFixedChar:
      case ftWideString:
        to->SetAsString(from->AsString());
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
        to->SetAsInteger(from->AsInteger());
        break;
      case ftLargeint:
        to->SetAsLargeInt(from->AsLargeInt());
        break;
      // Records the largest identifier copied in last_autoinc. Identifier writes are allowed only
      // around the single assignment and are switched off again even when it throws.
      case ftAutoInc:
        last_autoinc = std::max(last_autoinc, from->AsInteger());
        SetIdentifierWriteAllowed(true);
        try {
          to->SetAsInteger(from->AsInteger());
        } catch (...) {
          SetIdentifierWriteAllowed(false);
          throw;
        }
        SetIdentifierWriteAllowed(false);
        break;
      case ftBoolean:
        to->SetAsBoolean(from->AsBoolean());
        break;
      case ftFloat:
      case ftCurrency:
      case ftBCD:
        to->SetAsFloat(from->AsFloat());
        break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        to->SetAsDateTime(from->AsDateTime());
        break;
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo: {
        std::unique_ptr<TStream> in = source.CreateBlobStream(from, bmRead);
        std::unique_ptr<TStream> out = CreateBlobStream(to, bmWrite);
        // The whole blob is read into memory and written in one call. A negative size counts as 0,
        // so an empty value is written.
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, in->Size())));
        in->Seek(0, soBeginning);
        if (!bytes.empty()) in->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        out->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        break;
      }
      default:
        to->SetValue(from->Value());
        break;
    }
  }
}

// Needs a closed table that no dataset has open, and a data source with a dataset that has field
// definitions. After those checks, the result is false when a field is skipped, a record fails, or
// the table cannot be created or opened. Other failures are thrown after the scratch table is
// abandoned.
bool TOrvelTable::ImportTable(TDataSource* source, const TIndexDefs* index_defs, std::string& log) {
  TSessionScope lock(*this);
  TDatabaseUseScope use(*this, 3);
  if (Active()) throw Exception("Error in TOrvelDataset.InternalImportTable - table is opened.");
  if (OpenDatasetCount() > 0)
    throw Exception("TOrvelDataSet.InternalImportTable - Table is busy, table " + table_name_);
  log.clear();
  bool result = true;
  if (source == nullptr)
    throw Exception("Error in TOrvelDataset.ImportTable - dataSource 0 pointer.");
  TDataSet* from = source->DataSet();
  if (from == nullptr) throw Exception("Error in TOrvelDataset.ImportTable - dataSet 0 pointer.");
  // An empty definition list is filled from the source before the final check.
  if (from->FieldDefs().Count() == 0) from->FieldDefs().Update();
  if (from->FieldDefs().Count() == 0)
    throw Exception("Error in TOrvelDataset.ImportTable - dataSet.FieldDefs 0 pointer.");

  Close();
  // This table's definitions are replaced entirely by the source's.
  FieldDefs().Clear();
  IndexDefs().Clear();
  std::vector<std::string> skipped;
  for (int i = 0; i < from->FieldDefs().Count(); ++i) {
    const TFieldDef* def = from->FieldDefs()[i];
    std::string name = def->Name();
    // Example: a 300-character name is cut to 253, and the log entry shows the cut name.
    if (name.size() > 253) {
      name.resize(253);
      log += "Field name longer than 253 chars is not supported! FieldName = " + name +
             " is truncated.\r\n";
    }
    const TFieldType type = ImportedType(def->DataType());
    if (type == ftUnknown) {
      result = false;
      // The untruncated name is recorded so index fields can be matched against it.
      skipped.push_back(def->Name());
      log += "Field type not supported! FieldName = " + def->Name() + ". Field skipped.\r\n";
      continue;
    }
    // Only string, fixed-char, wide-string and bytes types carry a size. Fixed-char fields are
    // stored as ftString.
    const bool sized =
        type == ftString || type == ftFixedChar || type == ftWideString || type == ftBytes;
    FieldDefs().Add(name, type == ftFixedChar ? ftString : type, sized ? def->Size() : 0,
                    def->Required());
  }
  if (FieldDefs().Count() == 0) {
    log += "All fields in table were skipped, so table is also skipped.\r\n";
    throw Exception("Cannot create table without fields");
  }
  if (index_defs != nullptr) {
    for (int i = 0; i < index_defs->Count(); ++i) {
      const TIndexDef* def = (*index_defs)[i];
      bool uses_skipped = false;
      // An index is dropped if any of its fields matches any skipped field, case-insensitively.
      for (const std::string& field : SplitFieldList(def->Fields()))
        for (const std::string& name : skipped)
          uses_skipped = uses_skipped || SameName(field, name);
      if (uses_skipped) {
        log += "Index contains skipped field! IndexName = " + def->Name() + ". Index skipped.\r\n";
        continue;
      }
      // Only the primary, unique, descending and case-insensitive options are carried over from
      // the source index.
      TIndexDef* copy = IndexDefs().Add(
          def->Name(), def->Fields(),
          def->Options() & (ixPrimary | ixUnique | ixDescending | ixCaseInsensitive));
      copy->SetDescFields(def->DescFields());
      copy->SetCaseInsFields(def->CaseInsFields());
    }
  }
  // The records go into a scratch table that takes the old one's place once it is whole.
  const std::string own_name = table_name_;
  // create_scratch_ is set while table_name_ holds the scratch name, and reset together with the
  // name.
  table_name_ = TOrvelTableChange::ScratchName(own_name);
  create_scratch_ = true;
  // Cancels, closes and deletes the scratch table if it exists, then restores the real name.
  // Errors during this cleanup are swallowed so the first failure is the one reported.
  const auto abandon = [&] {
    try {
      Cancel();
      Close();
      if (TableExistsInStore()) InternalDeleteTable();
    } catch (const std::exception&) {
      // The scratch table is rebuilt from nothing next time; the old table is untouched.
    }
    table_name_ = own_name;
    create_scratch_ = false;
  };
  try {
    InternalCreateTable();
  } catch (const std::exception&) {
    abandon();
    log += "\r\nTable cannot be created!";
    return false;
  }
  try {
    Open();
  } catch (const std::exception&) {
    abandon();
    log += "\r\nTable cannot be opened!";
    return false;
  }
  try {
    // ImportRecords runs first, so it is never short-circuited; a field skipped earlier still
    // makes the result false.
    result = ImportRecords(*from, log) && result;
    // The scratch table is flushed and closed before the swap, so the store holds it complete.
    dm_->FlushToStore();
    Close();
    // Creating the table let go of the database use taken above.
    TDatabaseUseScope replacing(*this, 3);
    // The swap goes through the real name's data manager, which is freed whether the swap succeeds
    // or not.
    TOrvelDataManager* dm = mvGetDataManager(own_name, DatabaseManager());
    try {
      dm->SetStoreMode(StoreMode());
      dm->ReplaceTable(table_name_);
    } catch (...) {
      FreeDataManager(dm);
      throw;
    }
    FreeDataManager(dm);
  } catch (...) {
    abandon();
    throw;
  }
  // From here on the real name names the imported table; only the final open remains.
  table_name_ = own_name;
  create_scratch_ = false;
  // The import has taken place; a table that then cannot be opened is only reported.
  try {
    Open();
  } catch (const std::exception&) {
    log += "\r\nTable cannot be opened!";
    return false;
  }
  return result;
}

// Before copying, the first source record's non-null blob fields are checked; a fixed header there
// turns the matching definition into ftGraphic. Only the first record is inspected, and an empty
// source is never checked.
bool TOrvelTable::ImportRecords(TDataSet& source, std::string& log) {
  TDataSet* from = &source;
  bool result = true;

  from->First();
  bool graphic_changed = false;
  for (int i = 0; i < from->FieldCount(); ++i) {
    TField* field = from->Fields()[i];
    if (!field->IsBlob() || field->IsNull() || from->Eof()) continue;
    TFieldDef* def = FieldDefs().Find(field->FieldName());
    if (def == nullptr || def->DataType() == ftGraphic) continue;
    std::unique_ptr<TStream> stream = from->CreateBlobStream(field, bmRead);
    if (HasGraphicHeader(*stream)) {
      def->SetDataType(ftGraphic);
      graphic_changed = true;
    }
  }
  if (graphic_changed) {
    // The field types live in the .dat headers; an empty table is simply made again.
    TFieldDefs defs(nullptr);
    defs.Assign(FieldDefs());
    TIndexDefs indexes(nullptr);
    indexes.Assign(IndexDefs());
    Close();
    FieldDefs().Assign(defs);
    IndexDefs().Assign(indexes);
    InternalCreateTable();
    Open();
  }

  // Example: 200 records give a step of 0.5, with the total so far reported before each record and
  // 100 at the end. With 0 records the tiny divisor is never used, because the loop does not run.
  const int count = from->RecordCount();
  const double step = 100.0 / (count > 0 ? count : 0.000001);
  double done = 0;
  int32_t last_autoinc = 0;
  int record_no = 0;
  for (from->First(); !from->Eof(); from->Next()) {
    ++record_no;
    if (OnProgress) OnProgress(this, done, mvppImport);
    done += step;
    // A failing record is logged with its 1-based number and the import goes on. A second Post
    // keeps whatever values were set; if that also fails, the record is cancelled.
    try {
      Append();
      CopyValues(*from, false, last_autoinc);
      // The next identifier is kept one above the largest one copied so far; 41 copied sets 42.
      if (last_autoinc > 0) SetLastAutoIncValue(last_autoinc + 1);
      Post();
    } catch (const std::exception&) {
      result = false;
      log += fmt::format("Insert records error, record number = !{}\r\n", record_no);
      try {
        Post();
      } catch (const std::exception&) {
        Cancel();
      }
    }
  }
  if (OnProgress) OnProgress(this, 100, mvppImport);
  return result;
}

// Without a structure, Restructure reads the table's own current structure.
void TOrvelTable::RestructureTable(bool encrypted, const std::string& password, uint8_t compression,
                                   int32_t block_size) {
  Restructure(nullptr, encrypted, password, compression, block_size);
}

void TOrvelTable::RestructureTable(const TOrvelTableStructure& structure, bool encrypted,
                                   const std::string& password, uint8_t compression,
                                   int32_t block_size) {
  Restructure(&structure, encrypted, password, compression, block_size);
}

// Needs an open table. Fills in the stored field and index definitions, the AutoIndexes answer,
// and the last record identifier from the table header.
void TOrvelTable::ReadStructure(TOrvelTableStructure& structure) {
  TSessionScope lock(*this);
  if (dm_ == nullptr || !Active())
    throw Exception("Error in TOrvelDataset.ReadStructure - table is not opened.");
  structure.FieldDefs.Assign(StoredFieldDefs());
  structure.IndexDefs.Assign(StoredIndexDefs());
  structure.AutoIndexes = AutoIndexes();
  structure.LastIdentifier = dm_->Table().Header().LastRecordId;
}

// Copies visible records into target by record images, following a plan, instead of field by
// field. Every false return happens before the first record is appended, so the caller's
// field-by-field fallback starts on an empty target.
bool TOrvelTable::CopyRecordsByPlan(TOrvelTable& target, double step) {
  // A filter event may drop records as the cursor passes them.
  if (Filtered() && OnFilterRecord()) return false;
  TOrvelRecordCopyPlan plan;
  const TOrvelTableFiles& source_files = dm_->Table();
  const TOrvelTableFiles& target_files = target.dm_->Table();
  // The same pairs as CopyValues finds: by name, then by position where a name is new.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* from = Fields()[i];
    if (from->FieldKind() != fkData) continue;
    TField* to = target.FindField(from->FieldName());
    if (to == nullptr && i < target.FieldCount()) {
      TField* candidate = target.Fields()[i];
      if (FindField(candidate->FieldName()) == nullptr && candidate->DataType() == from->DataType())
        to = candidate;
    }
    if (to == nullptr || to->FieldKind() != fkData) continue;
    // When the plan cannot take one pair, the whole image copy is dropped.
    if (!plan.Add(source_files, TableFieldOf(from), target_files, target.TableFieldOf(to)))
      return false;
  }
  std::vector<TField*> blob_fields;
  // Each blob pair needs the target's TField to open a blob stream; it is found by matching the
  // table field the plan names.
  for (const TOrvelRecordCopyPlan::TBlobPair& pair : plan.BlobPairs()) {
    TField* field = nullptr;
    for (int i = 0; i < target.FieldCount() && field == nullptr; ++i)
      if (target.TableFieldOf(target.Fields()[i]) == pair.to_field) field = target.Fields()[i];
    if (field == nullptr) return false;
    blob_fields.push_back(field);
  }
  // Records are copied in visible order, as many as RecordCount reports.
  const int32_t count = RecordCount();
  const TmvIntArray& records = VisibleRecords();
  double done = 0;
  TMemoryStream blob;
  for (int32_t i = 0; i < count; ++i) {
    if (OnProgress) OnProgress(this, done, mvppRestructure);
    const int32_t record_no = records[i];
    plan.Copy(source_files, dm_->GetRecordPtr(record_no), target_files,
              target.DirectInsertBuffer());
    for (size_t b = 0; b < blob_fields.size(); ++b) {
      const TOrvelRecordCopyPlan::TBlobPair& pair = plan.BlobPairs()[b];
      // A null source blob is skipped, leaving the target with whatever the image copy put there.
      if (source_files.Geometry().IsNull(dm_->GetRecordPtr(record_no), pair.from_field)) continue;
      // One memory stream is reused for every blob, cleared before each read.
      blob.Clear();
      dm_->ReadBLOBValue(blob, pair.from_blob, record_no);
      std::unique_ptr<TStream> out = target.CreateBlobStream(blob_fields[b], bmWrite);
      out->Write(blob.Memory(), blob.Size());
    }
    target.AppendDirectRecord();
    done += step;
  }
  return true;
}

// The table must be closed and unused at entry. It opens itself to read its structure, builds a
// helper table under the scratch name, copies the records, and swaps the helper in. It stays
// closed afterwards, including after a success.
void TOrvelTable::Restructure(const TOrvelTableStructure* structure, bool encrypted,
                              const std::string& password, uint8_t compression,
                              int32_t block_size) {
  TSessionScope lock(*this);
  if (Active())
    throw Exception("Error in TOrvelDataset.InternalRestructureTable - table is opened.");
  TDatabaseUseScope use(*this, 3);
  if (OpenDatasetCount() > 0)
    throw Exception("TOrvelDataSet.InternalRestructureTable - Table is busy, table " + table_name_);
  static constexpr const char* kFailed = "Error in TOrvelDataset.RestructureTable - ";
  if (block_size < 1) throw Exception(std::string(kFailed) + "BlobBlockSize must be > 0");
  // Without a password nothing could open the table again.
  if (encrypted && password.empty())
    throw Exception(std::string(kFailed) + "an encrypted table needs a password.");
  const std::string own_name = table_name_;
  // The stored copies are read when the table opens.
  Open();
  TOrvelTableStructure own;
  if (structure == nullptr) {
    try {
      ReadStructure(own);
    } catch (...) {
      Close();
      throw;
    }
    structure = &own;
  }
  // Identifiers are never handed out twice, so the rebuilt table goes on from the old one's.
  const int32_t last_identifier =
      std::max(dm_->Table().Header().LastRecordId, structure->LastIdentifier);

  // The new table is built beside the old one, which stays untouched and open for reading
  // until the new one is whole on disk and takes its place in one step.
  auto helper = std::make_unique<TOrvelTable>();
  // The helper uses the same session, database, memory mode and cache setting, so its scratch
  // table sits where the swap expects it.
  helper->SetSessionName(SessionName());
  helper->SetDatabaseName(DatabaseName());
  helper->SetDatabaseFileName(DatabaseFileName());
  helper->in_memory_ = in_memory_;
  helper->SetCacheEnabled(CacheEnabled());
  helper->SetTableName(TOrvelTableChange::ScratchName(own_name));
  // Closes both tables and deletes the helper's scratch table, leaving this table closed as it was
  // at entry. Cleanup errors are swallowed.
  const auto abandon = [&] {
    try {
      helper->Cancel();
      helper->Close();
      Close();
      if (helper->TableExistsInStore()) helper->InternalDeleteTable();
    } catch (const std::exception&) {
      // The scratch table is rebuilt from nothing next time; the old table is untouched.
    }
  };
  try {
    helper->FieldDefs().Assign(structure->FieldDefs);
    for (int i = 0; i < structure->IndexDefs.Count(); ++i) {
      const TIndexDef* def = structure->IndexDefs[i];
      // Index definitions whose name begins with '@' are not carried into the new table.
      if (!def->Name().empty() && def->Name()[0] == '@') continue;
      TIndexDef* copy = helper->IndexDefs().Add(def->Name(), def->Fields(), def->Options());
      copy->SetDescFields(def->DescFields());
      copy->SetCaseInsFields(def->CaseInsFields());
    }
    helper->auto_indexes_ = structure->AutoIndexes;
    helper->SetBLOBBlockSize(block_size);
    helper->SetEncryptedRequested(encrypted);
    helper->SetPassword(password);
    helper->SetBLOBCompression(compression);
    helper->SetCreateAsScratch(true);
    helper->CreateTable();
    helper->Open();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    abandon();
    throw Exception(kFailed + message);
  }
  try {
    const int count = RecordCount();
    // With no records the divisor is 1; the loops then do not run.
    const double step = 100.0 / (count > 0 ? count : 1);
    double done = 0;
    int32_t last_autoinc = 0;
    // Appended without placing each record in the helper's visible list; a copied identifier
    // raises the last one itself.
    helper->BeginDirectInsert();
    // The fallback walks this table from First and pairs fields by name, then by position.
    if (!CopyRecordsByPlan(*helper, step)) {
      for (First(); !Eof(); Next()) {
        if (OnProgress) OnProgress(this, done, mvppRestructure);
        helper->CopyValues(*this, true, last_autoinc);
        helper->AppendDirectRecord();
        done += step;
      }
    }
    helper->EndDirectInsert();
    {
      TOrvelDataManager::TLockScope table_lock(*helper->dm_);
      TableHeaderType& header = helper->dm_->Table().Header();
      // The identifier is only raised, never lowered; the change counter moves only when the
      // header changes.
      if (header.LastRecordId < last_identifier) {
        header.LastRecordId = last_identifier;
        ++header.ChangeCounter;
      }
    }
    // Flushed and closed before the swap so the store holds the whole new table.
    helper->dm_->FlushToStore();
    helper->Close();
    Close();
    TOrvelDataManager* dm = mvGetDataManager(own_name, DatabaseManager());
    try {
      dm->SetStoreMode(StoreMode());
      dm->ReplaceTable(helper->TableName());
    } catch (...) {
      FreeDataManager(dm);
      throw;
    }
    FreeDataManager(dm);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    abandon();
    throw Exception(std::string(kFailed) + "error while saving data. Restructure aborted. " +
                    message);
  }
  // The helper is freed before this table takes the new settings, so later creates and opens use
  // them.
  helper.reset();
  SetBLOBBlockSize(block_size);
  SetEncryptedRequested(encrypted);
  SetPassword(password);
  SetBLOBCompression(compression);
  if (OnProgress) OnProgress(this, 100, mvppRestructure);
}

}  // namespace orv
