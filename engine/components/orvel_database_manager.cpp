/*
 * Keeps one storage location per manager and routes the table engine's file requests to a plain
 * file system chosen by store mode. The first database to connect sets the manager's read-only,
 * in-memory and file-mode flags. Later databases and datasets join the manager, and when the last
 * of either disconnects, the manager is freed through the process-wide list. Each file operation
 * resolves the requested store mode, gets a handle from the plain-file-system manager using the
 * location and a connected database's password, then acts on that handle. Memory copies are filled
 * from the manager's own store and saved back to it. The list owns the managers through unique_ptr
 * and searches them newest first.
 */
#include "engine/components/orvel_database_manager.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_database.h"
#include "engine/components/orvel_engine_dataset.h"
#include "engine/files/pfs_manager.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// Compares by pointer identity, linearly over the list.
template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// This folder is used for temporary files when the location is neither a folder nor a container:
// TMPDIR when it is set and non-empty, otherwise /tmp.
std::string SystemTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

TOrvelDatabaseManager::TOrvelDatabaseManager(std::string location, uint8_t store_mode,
                                             TDatabaseFileMode file_mode, bool read_only,
                                             bool in_memory, uint64_t session_token)
    : location_(std::move(location)),
      store_mode_(store_mode),
      file_mode_(file_mode),
      read_only_(read_only),
      in_memory_(in_memory),
      session_token_(session_token) {}

TOrvelDatabaseManager::~TOrvelDatabaseManager() {
  // ReleasePFS can throw during shutdown; swallowing the exception keeps the destructor from
  // ending the process.
  try {
    ReleaseStore();
  } catch (const std::exception&) {
    // No plain-file-system manager left to hold the container.
  }
}

// Checks run in order: exact text, then file identity for folder and container locations, then
// SameText, then the names of connected databases. The first check that matches wins.
bool TOrvelDatabaseManager::Serves(const std::string& location) const {
  if (location_ == location) return true;
  // An empty name would match every temporary database made for a bare file name.
  if (location.empty()) return false;
  // Folders and container files are one location when the file system says they are one
  // object, however they are written; names that are no file compare as text.
  if (store_mode_ == kStoreModeDisk || store_mode_ == kStoreModeContainer) {
    FileIdentity mine;
    FileIdentity theirs;
    // An empty location stands for the current folder. When either identity cannot be read, the
    // code falls through to the text comparisons below.
    if (EngineEnv().Identity(location_.empty() ? "." : location_, &mine) &&
        EngineEnv().Identity(location, &theirs))
      return mine == theirs;
  }
  if (SameText(location_, location)) return true;
  // A manager can also be found by the DatabaseName of any database already connected to it, not
  // only by its path.
  return std::any_of(databases_.begin(), databases_.end(), [&](const TOrvelDatabase* database) {
    return SameText(database->DatabaseName(), location);
  });
}

// Temporary databases are skipped. A database matches when its name or its file name equals the
// location under SameText. With no match the result is an empty password.
std::string TOrvelDatabaseManager::Password() const {
  for (const TOrvelDatabase* database : databases_) {
    if (database->Temporary()) continue;
    if (SameText(database->DatabaseName(), location_) ||
        SameText(database->DatabaseFileName(), location_))
      return database->Password();
  }
  return {};
}

// Holds the manager lock for the whole call. Connecting a database that is already in the list
// does nothing and returns true.
bool TOrvelDatabaseManager::ConnectDatabase(TOrvelDatabase* database, bool open_store) {
  TOrvelLockGuard lock(ManagerLock());
  if (Contains(databases_, database)) return true;
  // A database joining an existing manager must match its in-memory mode. Outside design time it
  // inherits read-only, and the manager's own flags stay as they are.
  if (!databases_.empty()) {
    if (database->InMemory() != in_memory_)
      throw Exception(
          "TOrvelDatabaseManager.ConnectDatabase - database is already open with other in-memory "
          "mode value.");
    if (read_only_ && !IsDesignTime()) database->SetReadOnly(true);
    databases_.push_back(database);
    return true;
  }
  // Only the first database reaches this point, and its flags become the manager's flags.
  read_only_ = database->ReadOnly();
  in_memory_ = database->InMemory();
  file_mode_ = database->DatabaseFileMode();
  databases_.push_back(database);
  // Opening the container now makes a missing or unreadable file fail at connect time. The
  // database is popped again, so the list is left as it was before the call.
  if (IsSingleFile() && !in_memory_ && open_store) {
    if (GetFileSystem(kStoreModeOwn) == nullptr) {
      databases_.pop_back();
      return false;
    }
  }
  // At design time the container is released at once, and OpenStore reopens it for each operation.
  if (IsDesignTime()) {
    ReleaseStore();
  } else {
    if (read_only_) database->SetReadOnly(true);
  }
  return true;
}

// Active datasets are collected under the lock and then closed outside it, newest first.
void TOrvelDatabaseManager::DisconnectDatabase(TOrvelDatabase* database) {
  std::vector<TOrvelEngineDataset*> to_close;
  {
    TOrvelLockGuard lock(ManagerLock());
    for (TOrvelEngineDataset* dataset : datasets_)
      if (dataset->Database() == database && dataset->DatasetActive()) to_close.push_back(dataset);
  }
  // Closing a table takes the data-manager lock, which may not be taken under the manager lock.
  for (auto it = to_close.rbegin(); it != to_close.rend(); ++it) {
    bool still_here;
    {
      TOrvelLockGuard lock(ManagerLock());
      // The list may have changed while the lock was not held, so each dataset is checked again
      // before it is closed.
      still_here = Contains(datasets_, *it);
    }
    if (still_here && (*it)->DatasetActive()) (*it)->CloseDataset();
  }
  // Removal and the possible free both happen under the lock. After this call returns, the manager
  // may be gone.
  TOrvelLockGuard lock(ManagerLock());
  std::erase(databases_, database);
  FreeIfUnused();
}

void TOrvelDatabaseManager::ConnectDataset(TOrvelEngineDataset* dataset) {
  TOrvelLockGuard lock(ManagerLock());
  // A read-only manager forces each connecting dataset read-only, except at design time.
  if (read_only_ && !IsDesignTime()) dataset->SetDatasetReadOnly(true);
  // A folder keeps its own store mode: a memory table on it is asked for by store mode 3, and
  // turning the folder itself into memory would leave SaveToStore nowhere to save to.
  if (datasets_.empty() && store_mode_ == kStoreModeDisk) in_memory_ = dataset->DatasetInMemory();
  // A dataset that is already connected is not added a second time.
  if (!Contains(datasets_, dataset)) datasets_.push_back(dataset);
}

void TOrvelDatabaseManager::DisconnectDataset(TOrvelEngineDataset* dataset) {
  TOrvelLockGuard lock(ManagerLock());
  std::erase(datasets_, dataset);
  FreeIfUnused();
}

void TOrvelDatabaseManager::FreeIfUnused() {
  // Free destroys this object, so nothing may touch the manager after this line.
  if (Unused()) DatabaseManagers().Free(this);
}

void TOrvelDatabaseManager::CreateDatabase() {
  TOrvelLockGuard lock(ManagerLock());
  // Creating is refused while datasets are connected. Folder and memory locations return without
  // creating anything.
  if (!datasets_.empty())
    throw Exception("TOrvelDatabaseManager.CreateDatabase - Some datasets are connected.");
  if (!IsSingleFile()) return;
  std::error_code error;
  // The directory comes from the absolute path, or from the text through ExtractFileDir when
  // absolute() fails. Example: "data/main.db" under /work gives /work/data, which must already
  // exist.
  const std::filesystem::path expanded = std::filesystem::absolute(location_, error);
  const std::string directory = error ? ExtractFileDir(location_) : expanded.parent_path().string();
  if (!directory.empty() && !EngineEnv().DirectoryExists(directory))
    throw Exception("TOrvelDatabaseManager.CreateDatabase - Cannot create database file \"" +
                    location_ + "\" as the directory \"" + directory + "\" does not exist");
  // The container is created with the password from Password(), which is empty when no connected
  // database matches the location.
  if (!TPFSManager::Instance().CreateContainer(location_, Password(), file_mode_, in_memory_))
    throw Exception("TOrvelDatabaseManager.CreateDatabase - Cannot create database file \"" +
                    location_ + "\"");
}

// Request 0 always maps to the manager's own mode. Example: a container manager (2) held in memory
// maps a memory request (3) to 2, so memory tables live in the container's in-memory copy.
uint8_t TOrvelDatabaseManager::ResolveStoreMode(uint8_t store_mode) const {
  if (store_mode == kStoreModeOwn) return store_mode_;
  if (store_mode == kStoreModeMemory && IsSingleFile() && in_memory_) return store_mode_;
  return store_mode;
}

bool TOrvelDatabaseManager::ChangesRecovered(uint8_t store_mode) const {
  const uint8_t mode = ResolveStoreMode(store_mode);
  // Modes above kStoreModeTemporary have no slot in the array and always count as recovered.
  return mode > kStoreModeTemporary || changes_recovered_[mode];
}

void TOrvelDatabaseManager::SetChangesRecovered(uint8_t store_mode, bool recovered) {
  const uint8_t mode = ResolveStoreMode(store_mode);
  // Writes for modes outside the array are dropped, which keeps the index within
  // changes_recovered_.
  if (mode <= kStoreModeTemporary) changes_recovered_[mode] = recovered;
}

std::string TOrvelDatabaseManager::StoreLocation(uint8_t resolved_mode) const {
  // Every resolved mode except the temporary one uses the location itself.
  if (resolved_mode != kStoreModeTemporary) return location_;
  // Temporary files go into a folder: the container's, the table folder, or the system's.
  switch (store_mode_) {
    case kStoreModeContainer: {
      const std::string folder = ExtractFileDir(location_);
      // A container's temporary files go next to it; a bare file name yields the current folder.
      return folder.empty() ? "." : folder;
    }
    case kStoreModeDisk:
      return location_.empty() ? "." : location_;
    default:
      return SystemTemporaryFolder();
  }
}

TAbstractPlainFileSystem* TOrvelDatabaseManager::GetFileSystem(uint8_t store_mode) {
  const uint8_t mode = ResolveStoreMode(store_mode);
  // GetPFSHandle receives a copy of the flag, and the copy is checked after the call. When a
  // container comes back read-only, the whole manager becomes read-only.
  bool read_only = read_only_;
  TAbstractPlainFileSystem* pfs = TPFSManager::Instance().GetPFSHandle(
      StoreLocation(mode), Password(), dfmNormal, in_memory_, read_only, mode);
  if (pfs != nullptr && mode == kStoreModeContainer && read_only) read_only_ = true;
  return pfs;
}

TAbstractPlainFileSystem* TOrvelDatabaseManager::RequireFileSystem(uint8_t store_mode) {
  TAbstractPlainFileSystem* pfs = GetFileSystem(store_mode);
  if (pfs == nullptr)
    throw Exception("TOrvelDatabaseManager.OpenFile - Cannot open the store \"" + location_ +
                    "\": " + TPFSManager::Instance().LastErrorMessage());
  return pfs;
}

TAbstractFile* TOrvelDatabaseManager::OpenFile(const std::string& name, uint8_t store_mode,
                                               bool create, bool exclusive, bool read_only) {
  // On a read-only manager, every file opens read-only whatever the argument says.
  const uint8_t mode = ResolveStoreMode(store_mode);
  TAbstractPlainFileSystem* pfs = RequireFileSystem(mode);
  // A memory file that is neither present nor being created is copied in from the own store
  // instead of failing.
  if (mode == kStoreModeMemory && !create && !pfs->FileExists(name))
    return LoadIntoMemory(*pfs, name, exclusive);
  return pfs->OpenFile(name, create, read_only || read_only_, exclusive);
}

TAbstractFile* TOrvelDatabaseManager::LoadIntoMemory(TAbstractPlainFileSystem& memory,
                                                     const std::string& name, bool exclusive) {
  TAbstractPlainFileSystem* own = GetFileSystem(kStoreModeOwn);
  // Opens directly in memory when there is no own store, when the own store is this same memory
  // store, or when the own store lacks the file. That open then decides whether the request fails.
  if (own == nullptr || own == &memory || !own->FileExists(name))
    return memory.OpenFile(name, false, read_only_, exclusive);
  // The source is opened read-only and non-exclusive. The copy is created in memory, filled from
  // offset 0, rewound, and then given the manager's read-only flag.
  TAbstractFile* source = own->OpenFile(name, false, true, false);
  TAbstractFile* copy = nullptr;
  try {
    copy = memory.OpenFile(name, true, false, exclusive);
    copy->CopyFrom(*source, 0);
    copy->SetPosition(0);
    copy->SetReadOnly(read_only_);
  } catch (...) {
    own->CloseFile(source);
    // A half copy would pass for the table next time.
    if (copy != nullptr) memory.DeleteFile(name);
    throw;
  }
  // The source is closed on both paths, and only the memory copy goes back to the caller.
  own->CloseFile(source);
  return copy;
}

void TOrvelDatabaseManager::CloseFile(TAbstractFile* file) {
  // A file with no owner is left alone; otherwise its owning plain file system closes it.
  if (file != nullptr && file->Owner() != nullptr) file->Owner()->CloseFile(file);
}

bool TOrvelDatabaseManager::FileExists(const std::string& name, uint8_t store_mode) {
  // This and the next two methods return false both when the store cannot be had and when the
  // operation itself fails.
  TAbstractPlainFileSystem* pfs = GetFileSystem(store_mode);
  return pfs != nullptr && pfs->FileExists(name);
}

bool TOrvelDatabaseManager::DeleteFile(const std::string& name, uint8_t store_mode) {
  TAbstractPlainFileSystem* pfs = GetFileSystem(store_mode);
  return pfs != nullptr && pfs->DeleteFile(name);
}

bool TOrvelDatabaseManager::RenameFile(const std::string& old_name, const std::string& new_name,
                                       uint8_t store_mode) {
  TAbstractPlainFileSystem* pfs = GetFileSystem(store_mode);
  return pfs != nullptr && pfs->RenameFile(old_name, new_name);
}

bool TOrvelDatabaseManager::SaveToStore(const std::string& name) {
  // Any exception ends as false, so a failed save never propagates to the caller.
  try {
    TAbstractPlainFileSystem* memory = GetFileSystem(kStoreModeMemory);
    TAbstractPlainFileSystem* own = GetFileSystem(kStoreModeOwn);
    // There is nothing to copy when the memory request resolves to the own store, as for a
    // container held in memory.
    if (memory == nullptr || own == nullptr || memory == own) return false;
    // The memory file is the table's live file object; borrow it and leave its position be.
    TAbstractFile* source = nullptr;
    // The match is case-insensitive, and the last matching file wins.
    for (const auto& file : memory->Files())
      if (SameNameIgnoreCase(file->FileName(), name)) source = file.get();
    if (source == nullptr) return false;
    // The table keeps reading through this object, so its position is restored on both paths.
    const int32_t position = source->GetPosition();
    TAbstractFile* target = own->OpenFile(name, true, false, false);
    try {
      target->CopyFrom(*source, 0);
      target->Flush();
    } catch (...) {
      own->CloseFile(target);
      source->SetPosition(position);
      throw;
    }
    own->CloseFile(target);
    source->SetPosition(position);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TOrvelDatabaseManager::StoreExists() {
  // For a container held in memory, the store exists if a handle can be had. Otherwise the
  // container file or folder must exist, and any other mode counts as existing.
  switch (store_mode_) {
    case kStoreModeContainer:
      if (in_memory_) {
        bool read_only = read_only_;
        return TPFSManager::Instance().GetPFSHandle(location_, Password(), dfmNormal, true,
                                                    read_only, kStoreModeContainer) != nullptr;
      }
      return EngineEnv().FileExists(location_);
    case kStoreModeDisk:
      return EngineEnv().DirectoryExists(location_.empty() ? "." : location_);
    default:
      return true;
  }
}

bool TOrvelDatabaseManager::OpenStore() {
  return GetFileSystem(kStoreModeOwn) != nullptr;
}

void TOrvelDatabaseManager::ReleaseStore() {
  // Only a container not held in memory is released, and it is released by location name.
  if (IsSingleFile() && !in_memory_) TPFSManager::Instance().ReleasePFS(location_);
}

TOrvelDatabaseManagerList::~TOrvelDatabaseManagerList() {
  FreeAll();
}

TOrvelDatabaseManager* TOrvelDatabaseManagerList::Find(const std::string& location) const {
  TOrvelLockGuard lock(lock_);
  // The scan runs from the back, so the newest manager wins when more than one serves the
  // location.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->Serves(location)) return it->get();
  return nullptr;
}

TOrvelDatabaseManager* TOrvelDatabaseManagerList::Add(
    std::unique_ptr<TOrvelDatabaseManager> manager) {
  TOrvelLockGuard lock(lock_);
  items_.push_back(std::move(manager));
  return items_.back().get();
}

void TOrvelDatabaseManagerList::Free(TOrvelDatabaseManager* manager) {
  TOrvelLockGuard lock(lock_);
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const auto& item) { return item.get() == manager; });
  // A manager not in the list is ignored.
  if (it == items_.end()) return;
  // Out of the list before it goes, so that its destructor never finds itself there.
  std::unique_ptr<TOrvelDatabaseManager> victim = std::move(*it);
  items_.erase(it);
}

void TOrvelDatabaseManagerList::FreeAll() {
  TOrvelLockGuard lock(lock_);
  while (!items_.empty()) {
    TOrvelDatabaseManager* manager = items_.back().get();
    // Each database and dataset forgets the manager before it is freed. Free removes the last item
    // each time, so the loop ends.
    for (TOrvelDatabase* database : manager->DatabaseList()) database->ForgetManager();
    for (TOrvelEngineDataset* dataset : manager->DatasetList()) dataset->ForgetManager();
    Free(manager);
  }
}

int TOrvelDatabaseManagerList::Count() const {
  TOrvelLockGuard lock(lock_);
  return static_cast<int>(items_.size());
}

// Returns a snapshot of raw pointers; any of them may be freed once the lock is released.
std::vector<TOrvelDatabaseManager*> TOrvelDatabaseManagerList::Items() const {
  std::vector<TOrvelDatabaseManager*> items;
  TOrvelLockGuard lock(lock_);
  for (const auto& item : items_) items.push_back(item.get());
  return items;
}

}  // namespace orv
