/*
 * Manages an engine session: its name, whether it is active, its list of databases and the
 * passwords it holds. A session becomes active through SetActive, or on a thread's first
 * LockSession. Both call StartSession, which attaches the shared default session manager for the
 * default session, or a manager of its own for any other. StopSession closes or frees every listed
 * database and drops the manager. OpenDatabase and CloseDatabase count references, creating
 * temporary databases on demand and deleting them when the last reference goes. An automatically
 * named session takes a numbered name from the session list and passes its session name to the
 * databases and engine datasets that share its owner.
 */
#include "engine/components/orvel_session.h"

#include <fmt/printf.h>

#include <algorithm>
#include <exception>

#include "engine/common/orv_exception.h"
#include "engine/components/engine_globals.h"
#include "engine/components/orvel_database.h"
#include "engine/components/orvel_engine_dataset.h"
#include "engine/components/orvel_session_list.h"
#include "platform/exception.h"
#include "platform/value_text.h"

namespace orv {

TOrvelSession::TOrvelSession(TComponent* owner) : TComponent(owner) {
  // Only one automatically named session may live in an owner; building another session while one
  // exists raises 1079.
  if (TOrvelSession* named = AutoSessionOf(owner); named != nullptr && named != this)
    throw EOrvException::Fmt(1079, Name(), named->SessionName());
  Sessions().AddSession(this);
}

TOrvelSession::~TOrvelSession() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // A database that fails to close while its session goes is left disconnected below.
  }
  // Databases still listed after deactivation are unhooked one at a time, each taken off the list
  // before SessionRemoved runs on it.
  while (!databases_.empty()) {
    TOrvelDatabase* database = databases_.back();
    databases_.pop_back();
    database->SessionRemoved(this);
  }
  // The session list is reached only while the engine is initialized.
  if (EngineInitialized()) Sessions().RemoveSession(this);
}

TOrvelSession* TOrvelSession::AutoSessionOf(const TComponent* owner) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TOrvelSession*>(owner->Components(i));
    if (session != nullptr && session->auto_session_name_) return session;
  }
  return nullptr;
}

void TOrvelSession::SetActive(bool active) {
  // While loading, the requested state is only stored; Loaded applies it once the component is
  // complete.
  if (IsLoading()) {
    stream_active_ = active;
    return;
  }
  if (active == Active()) return;
  // The first entry activates the session already.
  TOrvelSessionLock lock(*this);
  if (active) {
    if (!Active()) StartSession();
  } else {
    StopSession();
  }
}

void TOrvelSession::StartSession() {
  if (OnStartup) OnStartup(this);
  // OnStartup runs before the name check, so a handler can still supply the session name.
  if (session_name_.empty()) throw EOrvException(1076, Name());
  // A non-default session brings the default session up first.
  if (!is_default_) DefaultSession().SetActive(true);
  if (is_default_) {
    session_manager_ = &Sessions().AcquireDefaultSessionManager();
  } else {
    own_session_manager_ = std::make_unique<TOrvelSessionManager>();
    session_manager_ = own_session_manager_.get();
  }
}

void TOrvelSession::StopSession() {
  std::exception_ptr first_error;
  // The loop walks a copy because deleting a temporary database takes it out of databases_ while
  // the loop runs.
  const std::vector<TOrvelDatabase*> snapshot = databases_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    // Closing one database may free a temporary one that was further down the list.
    if (std::find(databases_.begin(), databases_.end(), *it) == databases_.end()) continue;
    try {
      if ((*it)->Temporary())
        delete *it;
      else
        (*it)->Close();
    } catch (...) {
      // Every database is still tried; only the first error is raised, and only after the session
      // manager has been dropped.
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (is_default_) Sessions().FreeDefaultSessionManager();
  own_session_manager_.reset();
  session_manager_ = nullptr;
  if (first_error) std::rethrow_exception(first_error);
}

void TOrvelSession::SetSessionName(const std::string& name) {
  // An automatic session name may only be set from the naming code, which raises naming_ around
  // its own call.
  if (auto_session_name_ && !naming_) throw EOrvException(1074, Name());
  if (Active()) throw EOrvException(1073, Name());
  if (!name.empty()) {
    TOrvelSession* other = Sessions().FindSession(name);
    // Session names must be unique; setting this session's own name again is allowed.
    if (other != nullptr && other != this) throw EOrvException::Fmt(1075, Name(), name);
  }
  session_name_ = name;
}

std::string TOrvelSession::AutoName(int number) const {
  // Numbers are 0-based and names 1-based: a session named Session1 with number 0 gets Session1_1.
  return fmt::sprintf("%s_%d", Name(), number + 1);
}

void TOrvelSession::SetAutoSessionName(bool value) {
  if (value == auto_session_name_) return;
  if (!value) {
    // Turning automatic naming off gives the number back but keeps the current session name.
    Sessions().ReleaseAutoSessionNumber(auto_number_);
    auto_number_ = -1;
    auto_session_name_ = false;
    return;
  }
  if (Active()) throw EOrvException(1073, Name());
  if (Owner() != nullptr) {
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TOrvelSession*>(Owner()->Components(i));
      // Automatic naming requires this to be the only session its owner holds; any other raises
      // 1078.
      if (other != nullptr && other != this) throw EOrvException(1078, Name());
    }
  }
  {
    TOrvelLockGuard lock(SessionLock());
    const int number = Sessions().TakeAutoSessionNumber();
    naming_ = true;
    try {
      SetSessionName(AutoName(number));
    } catch (...) {
      naming_ = false;
      Sessions().ReleaseAutoSessionNumber(number);
      throw;
    }
    naming_ = false;
    auto_number_ = number;
    auto_session_name_ = true;
  }
  if (!IsLoading()) UpdateOwnerSessionNames();
}

void TOrvelSession::SetName(std::string name) {
  if (!auto_session_name_ || name == Name()) {
    TComponent::SetName(std::move(name));
    return;
  }
  const std::string old_name = Name();
  TComponent::SetName(std::move(name));
  // Renaming an automatically named session rebuilds its session name from the same number; if
  // that fails, the component name is restored.
  naming_ = true;
  try {
    SetSessionName(AutoName(auto_number_));
  } catch (...) {
    naming_ = false;
    TComponent::SetName(old_name);
    throw;
  }
  naming_ = false;
  UpdateOwnerSessionNames();
}

void TOrvelSession::UpdateOwnerSessionNames() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* component = Owner()->Components(i);
    if (auto* database = dynamic_cast<TOrvelDatabase*>(component)) {
      if (!SameText(database->SessionName(), session_name_))
        database->SetSessionName(session_name_);
    } else if (auto* dataset = dynamic_cast<TOrvelEngineDataset*>(component)) {
      if (!SameText(dataset->DatasetSessionName(), session_name_))
        dataset->SetDatasetSessionName(session_name_);
    }
  }
}

void TOrvelSession::Loaded() {
  TComponent::Loaded();
  if (auto_session_name_) UpdateOwnerSessionNames();
  if (stream_active_) SetActive(true);
}

void TOrvelSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only components inserted into this session's own owner are adopted, and only while the session
  // names itself automatically.
  if (operation != opInsert || !auto_session_name_ || component == this ||
      component->Owner() != Owner() || Owner() == nullptr)
    return;
  if (auto* database = dynamic_cast<TOrvelDatabase*>(component)) {
    // A connected database, or one already bound here, is left alone; any other takes this
    // session's name and rebinds.
    if (!database->Connected() && database->session_ != this) {
      database->session_name_ = session_name_;
      database->BindSession();
    }
  } else if (auto* dataset = dynamic_cast<TOrvelEngineDataset*>(component)) {
    dataset->SetDatasetSessionName(session_name_);
  }
}

void TOrvelSession::LockSession() {
  SessionLock().Enter();
  ++lock_depth_;
  // The first level of this session's lock starts an inactive session; on failure the level and
  // the lock are given back before raising.
  if (lock_depth_ == 1 && !Active()) {
    try {
      StartSession();
    } catch (...) {
      --lock_depth_;
      SessionLock().Leave();
      throw;
    }
  }
}

void TOrvelSession::UnlockSession() {
  TOrvelLock& lock = SessionLock();
  // Both checks are needed, since the lock can also be held through TOrvelLockGuard without
  // LockSession having counted a level.
  if (!lock.HeldByThisThread() || lock_depth_ == 0)
    throw Exception("TOrvelSession.UnlockSession - the session is not locked by this thread.");
  --lock_depth_;
  lock.Leave();
}

void TOrvelSession::AddDatabase(TOrvelDatabase* database) {
  TOrvelLockGuard lock(SessionLock());
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
}

void TOrvelSession::RemoveDatabase(TOrvelDatabase* database) {
  TOrvelLockGuard lock(SessionLock());
  std::erase(databases_, database);
}

TOrvelDatabase* TOrvelSession::FindDatabase(const std::string& name, const std::string& file_name,
                                            TComponent* owner) const {
  // With no name, a database matches by file name alone; an empty file name matches only a
  // database that has no name either.
  if (name.empty()) {
    for (TOrvelDatabase* database : databases_)
      if (database->DatabaseFileName() == file_name &&
          (!file_name.empty() || database->DatabaseName().empty()))
        return database;
    return nullptr;
  }
  // With an owner, a shared-handle database of that owner is preferred to any other of the same
  // name; names are compared with SameText.
  if (owner != nullptr) {
    for (TOrvelDatabase* database : databases_)
      if (database->Owner() == owner && database->HandleShared() &&
          SameText(database->DatabaseName(), name))
        return database;
  }
  for (TOrvelDatabase* database : databases_)
    if (SameText(database->DatabaseName(), name)) return database;
  return nullptr;
}

TOrvelDatabase* TOrvelSession::OpenDatabase(const std::string& name, const std::string& file_name,
                                            TComponent* owner) {
  TOrvelSessionLock lock(*this);
  TOrvelDatabase* database = FindDatabase(name, file_name, owner);
  const bool created = database == nullptr;
  if (created) database = new TOrvelDatabase(this);
  try {
    if (created) {
      // A database created here is temporary: CloseDatabase deletes it when its last reference
      // goes, and it is deleted at once if opening fails.
      database->temporary_ = true;
      database->SetDatabaseName(name);
      database->SetDatabaseFileName(file_name);
      database->SetKeepConnection(keep_connections_);
      if (TOrvelDatabase::IsMemoryName(name)) database->SetInMemory(true);
    }
    database->Open();
  } catch (...) {
    if (created) delete database;
    throw;
  }
  // The count rises only after a successful open, so a failed open takes no reference.
  ++database->ref_count_;
  return database;
}

void TOrvelSession::CloseDatabase(TOrvelDatabase* database) {
  if (database == nullptr) return;
  TOrvelSessionLock lock(*this);
  if (database->ref_count_ > 0) --database->ref_count_;
  // A database that is closing already hears of each dataset it lets go.
  if (database->ref_count_ > 0 || database->KeepConnection() || database->closing_) return;
  if (database->Temporary()) {
    if (!database->IsDestroying()) delete database;
  } else {
    database->Close();
  }
}

void TOrvelSession::AddPassword(const std::string& password) {
  // Empty and duplicate passwords are ignored.
  if (password.empty() ||
      std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end())
    return;
  passwords_.push_back(password);
}

void TOrvelSession::RemovePassword(const std::string& password) {
  std::erase(passwords_, password);
}

}  // namespace orv
