/*
 * Keeps one shared plain file system per location and store mode inside a process-wide manager.
 * GetPFSHandle first asks Find for an existing entry, matched by store mode and then by
 * file-system identity, by case-blind name for memory stores, or by exact text. On a miss, Make
 * builds one for the store mode and Add records it with its identity. Containers go through
 * MakeContainer to the factory set by SetContainerFactory, and ReleasePFS drops them while
 * CreateContainer replaces them. The public calls that change state hold the re-entrant lock
 * through Locked and report failures in last_error_ rather than raising.
 */
#include "engine/files/pfs_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "engine/common/orv_exception.h"
#include "engine/files/disk_plain_file_system.h"
#include "engine/files/memory_plain_file_system.h"
#include "engine/files/osfs_plain_file_system.h"
#include "engine/files/temporary_plain_file_system.h"
#include "platform/exception.h"

namespace orv {

namespace {

// Owns the manager; destroying it in FreeInstance also destroys every plain file system it still
// holds.
std::unique_ptr<TPFSManager> g_instance;

}  // namespace

// Scope guard for Lock and Unlock, so an exception thrown inside a locked call still releases the
// mutex.
class TPFSManager::Locked {
 public:
  explicit Locked(TPFSManager* manager) : manager_(manager) { manager_->Lock(); }
  ~Locked() { manager_->Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  TPFSManager* manager_;
};

TPFSManager::TPFSManager(Env* env) : env_(env) {}

// Pops from the back, so plain file systems are destroyed in the reverse of the order Add stored
// them.
TPFSManager::~TPFSManager() {
  while (!systems_.empty()) systems_.pop_back();
}

TPFSManager& TPFSManager::CreateInstance(Env* env) {
  if (g_instance)
    throw Exception("TPFSManager.CreateInstance - The plain file system manager already exists.");
  g_instance = std::make_unique<TPFSManager>(env);
  InstallContainerFileSystems(*g_instance);
  return *g_instance;
}

void TPFSManager::FreeInstance() {
  g_instance.reset();
}

TPFSManager& TPFSManager::Instance() {
  if (!g_instance) throw EOrvException(1077);
  return *g_instance;
}

void TPFSManager::SetContainerFactory(TContainerPFSFactory factory) {
  Locked locked(this);
  container_factory_ = std::move(factory);
}

// The mutex is recursive, so depth_ counts nested holds by one thread and owner_ lets Unlock check
// the caller.
void TPFSManager::Lock() {
  mutex_.lock();
  owner_ = std::this_thread::get_id();
  ++depth_;
}

void TPFSManager::Unlock() {
  if (owner_ != std::this_thread::get_id())
    throw Exception("TPFSManager.Unlock - The lock is not held by this thread.");
  // The owner is cleared only when the outermost hold ends: GetPFSHandle inside a caller's Lock
  // drops depth from 2 to 1 and the owner stays.
  if (--depth_ == 0) owner_ = std::thread::id();
  mutex_.unlock();
}

std::string TPFSManager::LastErrorMessage() const {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return last_error_;
}

std::optional<FileIdentity> TPFSManager::IdentityOf(const std::string& location,
                                                    uint8_t store_mode) {
  // Memory stores have no on-disk object, so they get no identity; a failed Env lookup, such as
  // for a location not yet created, also gives none, and comparison then falls back to text.
  if (store_mode == kStoreModeMemory) return std::nullopt;
  FileIdentity identity;
  if (!env_->Identity(location.empty() ? "." : location, &identity)) return std::nullopt;
  return identity;
}

bool TPFSManager::SameLocation(const System& system, const std::string& location,
                               uint8_t store_mode,
                               const std::optional<FileIdentity>& identity) const {
  if (system.pfs->StoreMode() != store_mode) return false;
  if (store_mode == kStoreModeMemory) return SameNameIgnoreCase(system.pfs->Location(), location);
  // Identities decide only when both sides have one; otherwise the location strings must match
  // exactly, case included.
  if (identity && system.identity) return *identity == *system.identity;
  return system.pfs->Location() == location;
}

TAbstractPlainFileSystem* TPFSManager::Find(const std::string& location, uint8_t store_mode) {
  const std::optional<FileIdentity> identity = IdentityOf(location, store_mode);
  for (System& system : systems_) {
    if (!SameLocation(system, location, store_mode, identity)) continue;
    // A folder removed since, whose inode number a new one got, is not that folder.
    if (identity && system.pfs->Location() != location) {
      // The entry's identity is re-read from its own location; if that no longer exists it becomes
      // empty, the text comparison decides, and a differently spelled location is skipped.
      system.identity = IdentityOf(system.pfs->Location(), store_mode);
      if (!SameLocation(system, location, store_mode, identity)) continue;
    }
    return system.pfs.get();
  }
  return nullptr;
}

void TPFSManager::Add(std::unique_ptr<TAbstractPlainFileSystem> pfs) {
  System system;
  // Identity is taken before the move below, which leaves pfs empty.
  system.identity = IdentityOf(pfs->Location(), pfs->StoreMode());
  system.pfs = std::move(pfs);
  systems_.push_back(std::move(system));
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& location,
                                                    const std::string& password,
                                                    TDatabaseFileMode file_mode, bool in_memory,
                                                    bool& read_only, uint8_t store_mode) {
  Locked locked(this);
  // Cleared first so LastErrorMessage is empty after a success.
  last_error_.clear();
  TAbstractPlainFileSystem* pfs = Find(location, store_mode);
  if (pfs == nullptr) {
    try {
      Add(Make(location, password, file_mode, in_memory, read_only, store_mode));
      // Add appends, so the new entry is the last one.
      pfs = systems_.back().pfs.get();
    } catch (const std::exception& e) {
      last_error_ = e.what();
      return nullptr;
    }
  }
  // Also on a found entry, so every caller of a shared container learns how it was really opened;
  // other modes leave read_only as passed.
  if (store_mode == kStoreModeContainer) read_only = pfs->ReadOnly();
  return pfs;
}

std::unique_ptr<TAbstractPlainFileSystem> TPFSManager::Make(const std::string& location,
                                                            const std::string& password,
                                                            TDatabaseFileMode file_mode,
                                                            bool in_memory, bool read_only,
                                                            uint8_t store_mode) {
  switch (store_mode) {
    case kStoreModeDisk:
      return std::make_unique<TDiskPlainFileSystem>(location, env_);
    case kStoreModeContainer: {
      // Containers are made only by CreateContainer.
      if (!env_->FileExists(location))
        throw Exception(fmt::format(
            "TPFSManager.GetPFSHandle - Container file \"{}\" does not exist.", location));
      // When the caller already asks for read-only, the short-circuit skips CannotWrite, so no
      // busy check is made.
      return MakeContainer(location, password, file_mode, in_memory, false,
                           read_only || CannotWrite(location));
    }
    case kStoreModeMemory:
      return std::make_unique<TMemoryPlainFileSystem>(location);
    case kStoreModeTemporary:
      return std::make_unique<TTemporaryPlainFileSystem>(location, env_);
    default:
      throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  }
}

std::unique_ptr<TAbstractPlainFileSystem> TPFSManager::MakeContainer(const std::string& location,
                                                                     const std::string& password,
                                                                     TDatabaseFileMode file_mode,
                                                                     bool in_memory, bool create,
                                                                     bool read_only) {
  TContainerPFSRequest request;
  request.location = location;
  request.password = password;
  request.file_mode = file_mode;
  request.create = create;
  request.in_memory = in_memory;
  request.read_only = read_only;
  request.env = env_;
  // The request is filled before this check; the exception becomes last_error_ in GetPFSHandle or
  // CreateContainer.
  if (!container_factory_)
    throw Exception("TPFSManager - Container file systems are not available.");
  std::unique_ptr<TAbstractPlainFileSystem> pfs = container_factory_(request);
  // A factory that returns nil counts as a failure, just as one that raises.
  if (!pfs)
    throw Exception(
        fmt::format("TPFSManager - Cannot open container file \"{}\"", request.location));
  return pfs;
}

bool TPFSManager::CannotWrite(const std::string& path) {
  if (env_->IsReadOnly(path)) return true;
  FileOpenOptions probe;
  // A failed open reports the file as unwritable, except when the file is busy, which raises
  // instead.
  if (env_->Open(path, probe) == nullptr) {
    // A container another process writes is refused, not quietly opened read-only.
    if (env_->LastError() == EBUSY)
      throw Exception(fmt::format(
          "TPFSManager.GetPFSHandle - Container file \"{}\" is in use by another process.", path));
    return true;
  }
  // Attributes that cannot be written back unchanged mean the file is not ours to change.
  return !env_->SetReadOnly(path, false);
}

void TPFSManager::ReleasePFS(const std::string& location) {
  Locked locked(this);
  Release(location);
}

void TPFSManager::Release(const std::string& location) {
  // Only container entries are looked at; just the first match is erased, and no match does
  // nothing.
  const std::optional<FileIdentity> identity = IdentityOf(location, kStoreModeContainer);
  auto it = std::find_if(systems_.begin(), systems_.end(), [&](const System& system) {
    return SameLocation(system, location, kStoreModeContainer, identity);
  });
  if (it != systems_.end()) systems_.erase(it);
}

bool TPFSManager::CreateContainer(const std::string& location, const std::string& password,
                                  TDatabaseFileMode file_mode, bool in_memory) {
  Locked locked(this);
  last_error_.clear();
  try {
    // Releasing first makes the new container replace one open here instead of being found. Unless
    // in_memory, it is released again so the next GetPFSHandle reopens it from the file.
    Release(location);
    Add(MakeContainer(location, password, file_mode, in_memory, true, false));
    if (!in_memory) Release(location);
    return true;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return false;
  }
}

}  // namespace orv
