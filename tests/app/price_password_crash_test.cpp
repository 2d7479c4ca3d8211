// A change of the price password cut short by a crash after every change to disk, or failed at
// every write: a fresh engine must open PRICE of the catalogue's database under the old or the
// new password with every price.
#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/data/data_module.h"
#include "app/data/price_table.h"
#include "app/models/engine_text.h"
#include "engine/components/engine_globals.h"
#include "engine/components/orvel_table.h"
#include "platform/field.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fault_env.h"
#include "tests/support/no_sync_env.h"
#include "tests/support/temp_dir.h"

namespace orv::testing {
namespace {

using Prices = std::map<int32_t, double>;

class PricePasswordCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(&env_); }
  void TearDown() override { FinalizeEngine(); }

  static std::string File(const std::string& folder) { return folder + "/Scalora.ovb"; }

  // The catalogue's database with prices under the old password.
  Prices Prepare(const std::string& folder) {
    app::TDM dm(QString::fromStdString(File(folder)));
    app::CreatePriceTable(dm.tbPrice, old_);
    Prices prices = {{0, 0}};
    for (int id = 1; id <= 12; ++id) {
      prices[id] = 100.25 * id + 0.5;
      app::WritePrice(dm.tbPrice, id, prices[id]);
    }
    app::ClosePriceTable(dm.tbPrice);
    return prices;
  }

  std::unique_ptr<TOrvelTable> Price(const std::string& folder) {
    auto table = std::make_unique<TOrvelTable>();
    table->SetDatabaseFileName(File(folder));
    table->SetTableName("PRICE");
    return table;
  }

  // What a fresh engine finds: the prices under whichever password opens PRICE.
  void ExpectPrices(const std::string& folder, const Prices& expected) {
    FinalizeEngine();
    InitializeEngine(&env_);
    std::string why;
    for (const std::string& password : {old_, new_}) {
      auto table = Price(folder);
      try {
        app::OpenPriceTable(*table, password);
        Prices found;
        for (table->First(); !table->Eof(); table->Next())
          found[table->FieldByName("ID")->AsInteger()] = table->FieldByName("PRICE")->AsFloat();
        app::ClosePriceTable(*table);
        EXPECT_EQ(found, expected);
        return;
      } catch (const std::exception& e) {
        why += std::string(e.what()) + "; ";
      }
    }
    ADD_FAILURE() << "PRICE opens under neither password: " << why;
  }

  // Changes the password of a copy of origin with the fault armed; answers the changes to disk
  // it made.
  int64_t RunOnce(const std::string& origin, const Prices& prices,
                  const std::function<void()>& arm) {
    TempDir dir;
    std::filesystem::copy(origin, dir.path(), std::filesystem::copy_options::recursive);
    const int64_t before = env_.Changes();
    {
      auto table = Price(dir.path());
      app::OpenPriceTable(*table, old_);
      arm();
      bool raised = false;
      try {
        app::ChangePricePassword(*table, new_);
      } catch (const std::exception&) {
        raised = true;
      }
      if (raised && !env_.Crashed()) {
        // A refused change keeps prices shown under the old password; one that failed only to
        // reopen leaves them closed without a password.
        if (table->Active())
          EXPECT_EQ(table->Password(), old_);
        else
          EXPECT_EQ(table->Password(), "");
      }
      try {
        app::ClosePriceTable(*table);
      } catch (const std::exception&) {
        // A crashed store may refuse the close; the fresh engine below decides.
      }
    }
    env_.ClearFaults();
    const int64_t made = env_.Changes() - before;
    ExpectPrices(dir.path(), prices);
    return made;
  }

  const std::string old_ = app::ToEngineText(QStringLiteral("старый"));
  const std::string new_ = app::ToEngineText(QStringLiteral("новый"));
  NoSyncEnv no_sync_;
  FaultEnv env_{&no_sync_};
};

TEST_F(PricePasswordCrashTest, OldOrNewPasswordOpensEveryPriceAfterACrashAtEveryChange) {
  TempDir origin;
  const Prices prices = Prepare(origin.path());
  const int64_t writes_before = env_.Counts().writes;
  const int64_t changes = RunOnce(origin.path(), prices, [] {});
  const int64_t writes = env_.Counts().writes - writes_before;
  ASSERT_GT(changes, 0);
  std::printf("password change: %lld changes, %lld writes\n", static_cast<long long>(changes),
              static_cast<long long>(writes));
  for (int64_t k = 0; k < changes; ++k) {
    SCOPED_TRACE("crash after change " + std::to_string(k));
    RunOnce(origin.path(), prices, [&] { env_.DropChangesAfter(k); });
  }
}

TEST_F(PricePasswordCrashTest, AFailedWriteLeavesPricesUnderTheOldPassword) {
  TempDir origin;
  const Prices prices = Prepare(origin.path());
  const int64_t before = env_.Counts().writes;
  RunOnce(origin.path(), prices, [] {});
  const int64_t writes = env_.Counts().writes - before;
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    RunOnce(origin.path(), prices, [&] { env_.FailWrite(n); });
  }
}

}  // namespace
}  // namespace orv::testing
