/*
 * Starts and stops the process-wide engine under a nesting count. The first InitializeEngine
 * builds the globals: the environment, two list locks, the manager lists and the session list with
 * a default session. Later calls only count. FinalizeEngine tears things down only when the count
 * returns to zero, in the order sessions, data managers, database managers, then the file-system
 * manager. The accessors throw EOrvException(1077) when the globals or sessions are missing. The
 * design-time flag is separate and survives a finalize.
 */
#include "engine/components/engine_globals.h"

#include <memory>
#include <mutex>

#include "engine/common/collation.h"
#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager_list.h"
#include "engine/components/orvel_database_manager.h"
#include "engine/components/orvel_session.h"
#include "engine/components/orvel_session_list.h"
#include "engine/files/pfs_manager.h"
#include "platform/random.h"

namespace orv {

namespace {

struct TEngineGlobals {
  explicit TEngineGlobals(Env* engine_env) : env(engine_env) {}

  Env* env;
  // Members initialise in declaration order, so both locks exist before the lists that take them
  // by reference.
  TOrvelLock manager_lock{"manager lock", kLockRankLists};
  TOrvelLock data_manager_lock{"data-manager lock", kLockRankLists};
  TOrvelDatabaseManagerList managers{manager_lock};
  TOrvelDataManagerList data_managers{data_manager_lock};
  std::unique_ptr<TOrvelSessionList> sessions;
};

int g_init_count = 0;
std::unique_ptr<TEngineGlobals> g_globals;
bool g_design_time = false;

TEngineGlobals& Globals() {
  if (!g_globals) throw EOrvException(1077);
  return *g_globals;
}

}  // namespace

void InitializeEngine(Env* env) {
  // The post-increment means only the call that finds 0 does the setup.
  if (g_init_count++ > 0) return;
  try {
    InitCollation();
    // Once per process: later start-ups must not restart the names a run has drawn.
    static std::once_flag seeded;
    std::call_once(seeded, Randomize);
    g_globals = std::make_unique<TEngineGlobals>(env);
    TPFSManager::CreateInstance(env);
    g_globals->sessions = std::make_unique<TOrvelSessionList>();
    // No pointer is kept here; DefaultSession() later asks the session list for it.
    auto* default_session = new TOrvelSession(nullptr);
    default_session->SetSessionName("Default");
  } catch (...) {
    // Resets the count so a later call retries the whole setup, then undoes the steps in reverse
    // order.
    g_init_count = 0;
    if (g_globals) g_globals->sessions.reset();
    TPFSManager::FreeInstance();
    g_globals.reset();
    throw;
  }
}

void FinalizeEngine() {
  // An unmatched finalize at zero does nothing, and only the call that matches the first init
  // tears down.
  if (g_init_count == 0 || --g_init_count > 0) return;
  // Sessions close their databases, which frees the managers they used; what is left after
  // that belonged to datasets that were never closed.
  g_globals->sessions->FreeAll();
  g_globals->sessions.reset();
  g_globals->data_managers.FreeAll();
  g_globals->managers.FreeAll();
  g_globals.reset();
  TPFSManager::FreeInstance();
}

bool EngineInitialized() {
  // Returns false during init until the session list exists.
  return g_globals != nullptr && g_globals->sessions != nullptr;
}

TOrvelSessionList& Sessions() {
  TEngineGlobals& globals = Globals();
  if (!globals.sessions) throw EOrvException(1077);
  return *globals.sessions;
}

TOrvelSession& DefaultSession() {
  TOrvelSession* session = Sessions().DefaultSession();
  if (session == nullptr) throw EOrvException(1077);
  return *session;
}

TOrvelLock& SessionLock() {
  return Sessions().SessionLock();
}

TOrvelLock& ManagerLock() {
  return Globals().manager_lock;
}

TOrvelLock& DataManagerLock() {
  return Globals().data_manager_lock;
}

TOrvelDatabaseManagerList& DatabaseManagers() {
  return Globals().managers;
}

TOrvelDataManagerList& DataManagers() {
  return Globals().data_managers;
}

Env& EngineEnv() {
  return *Globals().env;
}

TOrvelSessionManager& DefaultSessionManager() {
  return Sessions().DefaultSessionManager();
}

bool IsDesignTime() {
  return g_design_time;
}

void SetDesignTime() {
  g_design_time = true;
}

void ResetDesignTimeForTesting() {
  g_design_time = false;
}

}  // namespace orv
