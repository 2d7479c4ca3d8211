/*
 * Tests the engine's global start-up and shut-down. InitializeEngine and FinalizeEngine nest by
 * count, so only the last shut-down frees the globals, and any use after it raises native error
 * 1077. A start-up leaves the decimal separator alone and seeds the source of throw-away names. A
 * shut-down closes and frees the sessions, databases, datasets and data managers left open. The
 * data-manager list finds or makes its entries while holding the data-manager lock. The
 * data-manager class gets a minimal local definition that carries only a table name.
 */
#include "engine/components/engine_globals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/components/orvel_data_manager_list.h"
#include "engine/sql/orv_value.h"
#include "platform/random.h"
#include "platform/value_text.h"
#include "tests/components/engine_fixture.h"

namespace orv {

// The table engine's class is only ever handled by pointer here.
class TOrvelDataManager {
 public:
  explicit TOrvelDataManager(std::string table) : table_name(std::move(table)) {}
  // The name the destroy hook records and the find predicates compare.
  std::string table_name;
};

namespace {

using testing::FakeDataset;
using testing::MessageOf;
using testing::NativeErrorOf;

// Starts with no engine, so it relies on no earlier test leaving one initialized.
TEST(EngineGlobalsTest, OnlyTheLastOfNestedShutDownsFreesTheGlobals) {
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(MessageOf([] { Sessions(); }),
            "Orvabase Engine is not initialized - Native error: 01077");
  // Constructing a database checks for the engine too, not just the global accessors.
  EXPECT_EQ(NativeErrorOf([] { TOrvelDatabase database(nullptr); }), 1077);

  InitializeEngine();
  // Kept to show that a nested start-up reuses the default session rather than making a second
  // one.
  TOrvelSession* first_default = &DefaultSession();
  InitializeEngine();
  EXPECT_EQ(&DefaultSession(), first_default);
  // Two start-ups need two shut-downs: after this first one the globals, the file-layer manager
  // among them, are still reachable.
  FinalizeEngine();
  EXPECT_TRUE(EngineInitialized());
  EXPECT_NO_THROW(TPFSManager::Instance());
  FinalizeEngine();
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(NativeErrorOf([] { TPFSManager::Instance(); }), 1077);
  EXPECT_EQ(NativeErrorOf([] { ManagerLock(); }), 1077);
  FinalizeEngine();  // one too many is harmless

  // A start-up after a full shut-down gives a session list holding only the default session again.
  TOrvelEngineScope scope;
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_EQ(Sessions().Count(), 1);
}

// The decimal separator is the program's; a thread converting numbers while the engine starts
// must not see it change.
TEST(EngineGlobalsTest, StartUpLeavesTheNumberFormatAlone) {
  const char saved = DecimalSeparator();
  // Picks the separator the program is not using, so a change made by start-up would show.
  const char other = saved == ',' ? '.' : ',';
  SetDecimalSeparator(other);
  InitializeEngine();
  EXPECT_EQ(DecimalSeparator(), other);
  FinalizeEngine();
  // Restores the program's separator for the tests that follow.
  SetDecimalSeparator(saved);
}

// Every run would otherwise draw the same throw-away names, starting with the same first one.
TEST(EngineGlobalsDeathTest, StartUpSeedsTheSourceOfThrowAwayNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process so that SetRandSeed(0) does not touch the parent's random source. Exit
  // code 1 reports that the first name after start-up was Expr0, the one the test ties to a source
  // left at seed 0.
  EXPECT_EXIT(
      {
        SetRandSeed(0);
        InitializeEngine();
        bool unseeded = UniqueName("Expr") == "Expr0";
        FinalizeEngine();
        std::exit(unseeded ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whatever the program left open is closed and freed by the shut-down: the sanitizer's leak
// check and the hooks' counts tell.
TEST(EngineGlobalsTest, ShutDownFreesWhatWasLeftOpen) {
  testing::TempDir dir;
  std::vector<std::string> destroyed;
  // Allocated before the engine starts and deleted after it stops, so its destructor's Close runs
  // on an already closed dataset.
  auto* dataset = new FakeDataset(nullptr);
  {
    InitializeEngine();
    // The second hook runs for each data manager the shut-down destroys. It unregisters and
    // deletes the manager itself, and the expected B-then-A order is the reverse of registration.
    DataManagers().SetHooks({nullptr, [&](TOrvelDataManager* data_manager) {
                               destroyed.push_back(data_manager->table_name);
                               DataManagers().Unregister(data_manager);
                               delete data_manager;
                             }});
    DataManagers().Register(new TOrvelDataManager("A"));
    DataManagers().Register(new TOrvelDataManager("B"));
    // The session and database are never deleted here; the shut-down must free them for the leak
    // check to pass.
    auto* session = new TOrvelSession(nullptr);
    session->SetSessionName("Left");
    auto* database = new TOrvelDatabase(session);
    database->SetDatabaseName("MEMORY");
    database->Open();
    dataset->database_name = dir.path();
    dataset->table_file = "t.dat";
    dataset->Open();
    // One manager for MEMORY, one for the dataset's folder.
    EXPECT_EQ(DatabaseManagers().Count(), 2);
    FinalizeEngine();
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(dataset->DatasetActive());
  EXPECT_EQ(dataset->Database(), nullptr);
  delete dataset;
}

TEST(EngineGlobalsTest, DataManagersAreFoundOrMadeUnderTheirLock) {
  TOrvelEngineScope scope;
  TOrvelDataManagerList& list = DataManagers();
  TOrvelDataManager a("A");
  // A null database manager is refused with this message.
  EXPECT_EQ(MessageOf([&] {
              list.FindOrAdd(
                  nullptr, [](TOrvelDataManager*) { return true; }, [&] { return &a; });
            }),
            "mvGetDataManager - nil pointer to DatabaseManager.");

  TOrvelDatabaseManager manager("MEMORY", kStoreModeMemory, dfmNormal, false, true, 0);
  int made = 0;
  auto find = [&](const std::string& table) {
    return list.FindOrAdd(
        &manager,
        [&](TOrvelDataManager* item) {
          // Every match runs with the data-manager lock held by this thread.
          EXPECT_TRUE(DataManagerLock().HeldByThisThread());
          return item->table_name == table;
        },
        [&] {
          ++made;
          return &a;
        });
  };
  EXPECT_EQ(find("A"), &a);
  EXPECT_EQ(find("A"), &a);
  // The second find matches the entry the first one added, so the maker ran once.
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(list.Contains(&a));
  list.Unregister(&a);
  // Unregistering an entry that is no longer listed changes nothing.
  list.Unregister(&a);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace orv
