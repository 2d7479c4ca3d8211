#pragma once

// The harness of whole-table operations cut short by a crash after every physical write,
// failed at every write, and stopped by a full disk, in a folder and in a container: a fresh
// engine must find the table under its name either as it was or as the operation made it,
// every record and value intact, and a call that raised must leave the old table and the
// component's settings as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_table.h"
#include "platform/data_source.h"
#include "platform/field.h"
#include "platform/streams.h"
#include "tests/support/fault_env.h"
#include "tests/support/no_sync_env.h"
#include "tests/support/temp_dir.h"

namespace orv::testing::table_change {

struct Row {
  double price = 0;
  std::string memo;
  bool operator==(const Row&) const = default;
};
using Rows = std::map<int32_t, Row>;

// What a fresh engine may find under a name: a table with this password and these rows, or
// (missing) no table at all.
struct Outcome {
  bool missing = false;
  std::string password;
  bool encrypted = false;
  Rows rows;
  int field_count = 0;
};

inline std::string Text(size_t size, int seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 5 + size_t(seed) * 11) % 26);
  return text;
}

inline std::string ReadMemo(TOrvelTable& table) {
  auto stream = table.CreateBlobStream(table.FieldByName("Note"), bmRead);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

inline void WriteMemo(TOrvelTable& table, const std::string& text) {
  auto stream = table.CreateBlobStream(table.FieldByName("Note"), bmWrite);
  if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

struct Store {
  const char* name;
  bool container;
};

inline void PrintTo(const Store& store, std::ostream* out) {
  *out << store.name;
}

struct Operation {
  const char* name;
  bool memo;
  // Runs the operation on the table T of the store; table is set up with T's password.
  std::function<void(TOrvelTable& table)> run;
  // The states T may be found in afterwards, the old one first.
  std::vector<Outcome> outcomes;
  // Other names whose states are checked the same way (rename).
  std::string other_name;
  std::vector<Outcome> other_outcomes;
};

class TableChangeCrashTest : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override { InitializeEngine(&env_); }
  void TearDown() override { FinalizeEngine(); }

  std::string Location(const std::string& folder) const {
    return GetParam().container ? folder + "/db.ovb" : folder;
  }

  std::unique_ptr<TOrvelTable> Table(const std::string& folder, const std::string& name,
                                     const std::string& password) {
    auto table = std::make_unique<TOrvelTable>();
    if (GetParam().container)
      table->SetDatabaseFileName(Location(folder));
    else
      table->SetDatabaseName(folder);
    table->SetTableName(name);
    table->SetPassword(password);
    return table;
  }

  // The PRICE-shaped table: identifier, price and (with memo) a note, encrypted under "old".
  Rows MakePrices(const std::string& folder, bool memo, const std::string& name = "T",
                  int count = 6, int seed = 0) {
    auto table = Table(folder, name, "old");
    table->FieldDefs().Add("ID", ftAutoInc);
    table->FieldDefs().Add("Price", ftFloat);
    if (memo) table->FieldDefs().Add("Note", ftMemo);
    table->IndexDefs().Add("ByPrice", "Price", 0);
    table->SetEncrypted(true);
    table->SetBLOBBlockSize(256);
    table->CreateTable();
    table->Open();
    Rows rows;
    for (int i = 0; i < count; ++i) {
      table->Append();
      const double price = 10.5 * (i + 1) + seed;
      table->FieldByName("Price")->SetAsFloat(price);
      const std::string text = memo ? Text(size_t(i % 3) * 400 + 30, i + seed) : "";
      if (memo) WriteMemo(*table, text);
      table->Post();
      rows[table->FieldByName("ID")->AsInteger()] = {price, text};
    }
    table->Close();
    return rows;
  }

  // What a fresh engine finds under name, trying each outcome's password.
  std::optional<Outcome> Find(const std::string& folder, const std::string& name,
                              const std::vector<Outcome>& outcomes, std::string& why) {
    FinalizeEngine();
    InitializeEngine(&env_);
    if (!Table(folder, name, "")->Exists()) return Outcome{true};
    for (const Outcome& expected : outcomes) {
      if (expected.missing) continue;
      auto table = Table(folder, name, expected.password);
      try {
        table->Open();
      } catch (const std::exception& e) {
        why += std::string(e.what()) + "; ";
        continue;
      }
      Outcome found;
      found.password = expected.password;
      found.encrypted = table->Encrypted();
      found.field_count = table->FieldCount();
      const bool memo = table->FindField("Note") != nullptr;
      try {
        for (table->First(); !table->Eof(); table->Next())
          found.rows[table->FieldByName("ID")->AsInteger()] = {
              table->FieldByName("Price")->AsFloat(), memo ? ReadMemo(*table) : ""};
      } catch (const std::exception& e) {
        why += std::string(e.what()) + "; ";
        continue;
      }
      return found;
    }
    return std::nullopt;
  }

  void ExpectOneOf(const std::string& folder, const std::string& name,
                   const std::vector<Outcome>& outcomes) {
    std::string why;
    const std::optional<Outcome> found = Find(folder, name, outcomes, why);
    ASSERT_TRUE(found.has_value()) << name << " cannot be opened: " << why;
    bool matched = false;
    for (const Outcome& expected : outcomes)
      matched =
          matched ||
          (expected.missing ? found->missing
                            : !found->missing && found->rows == expected.rows &&
                                  found->encrypted == expected.encrypted &&
                                  found->field_count == expected.field_count &&
                                  (!expected.encrypted || found->password == expected.password));
    EXPECT_TRUE(matched) << name << (found->missing ? " is missing" : " holds other rows");
  }

  // Copies the prepared store, runs the operation there with the fault armed, and checks what a
  // fresh engine finds. Returns the writes and (changes) the changes to disk the operation
  // made; raised tells whether it raised.
  int64_t RunOnce(const std::string& origin, const Operation& op, const std::function<void()>& arm,
                  bool& raised, const std::string& password, int64_t* changes = nullptr) {
    testing::TempDir dir;
    std::filesystem::copy(origin, dir.path(), std::filesystem::copy_options::recursive);
    raised = false;
    const int64_t before = env_.Counts().writes;
    const int64_t changes_before = env_.Changes();
    TOrvelTable* settings = nullptr;
    {
      auto table = Table(dir.path(), "T", password);
      settings = table.get();
      const bool encrypted = table->Encrypted();
      const int32_t block_size = table->BLOBBlockSize();
      const uint8_t compression = table->BLOBCompression();
      arm();
      try {
        op.run(*table);
      } catch (const std::exception& e) {
        raised = true;
        if (!env_.Crashed()) {
          // A call that raised leaves the component as it found it.
          EXPECT_EQ(settings->Password(), password) << e.what();
          EXPECT_EQ(settings->Encrypted(), encrypted);
          EXPECT_EQ(settings->BLOBBlockSize(), block_size);
          EXPECT_EQ(settings->BLOBCompression(), compression);
        }
      }
      table->Close();
    }
    const bool crashed = env_.Crashed();
    env_.ClearFaults();
    const int64_t made = env_.Counts().writes - before;
    if (changes != nullptr) *changes = env_.Changes() - changes_before;
    if (raised && !crashed) {
      // After a refusal, the old table is there as it was.
      ExpectOneOf(dir.path(), "T", {op.outcomes.front()});
      if (!op.other_name.empty())
        ExpectOneOf(dir.path(), op.other_name, {op.other_outcomes.front()});
    } else {
      ExpectOneOf(dir.path(), "T", op.outcomes);
      if (!op.other_name.empty()) ExpectOneOf(dir.path(), op.other_name, op.other_outcomes);
    }
    return made;
  }

  void Run(const std::function<Operation(const std::string& origin)>& prepare) {
    testing::TempDir origin;
    const Operation op = prepare(origin.path());
    SCOPED_TRACE(op.name);
    bool raised = false;
    int64_t changes = 0;
    const int64_t total = RunOnce(
        origin.path(), op, [] {}, raised, "old", &changes);
    ASSERT_FALSE(raised);
    ASSERT_GT(total, 0);
    std::printf("%s: %lld writes, %lld changes\n", op.name, static_cast<long long>(total),
                static_cast<long long>(changes));
    for (int64_t k = 0; k < changes; ++k) {
      SCOPED_TRACE("crash after change " + std::to_string(k));
      RunOnce(
          origin.path(), op, [&] { env_.DropChangesAfter(k); }, raised, "old");
    }
    for (int64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " fails");
      RunOnce(
          origin.path(), op, [&] { env_.FailWrite(n); }, raised, "old");
    }
    const int64_t size = static_cast<int64_t>(DirectorySize(origin.path()));
    for (int64_t extra : {0, 512, 2048, 8192}) {
      SCOPED_TRACE("disk full at " + std::to_string(size + extra));
      RunOnce(
          origin.path(), op, [&] { env_.LimitFileSize(Limit(origin.path(), extra)); }, raised,
          "old");
    }
  }

  // A size limit for every file: the largest file of the prepared store plus extra.
  static int64_t Limit(const std::string& folder, int64_t extra) {
    int64_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      largest = std::max<int64_t>(largest, static_cast<int64_t>(entry.file_size()));
    return largest + extra;
  }

  static uintmax_t DirectorySize(const std::string& folder) {
    uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) size += entry.file_size();
    return size;
  }

  Outcome Old(const Rows& rows, bool memo) { return {false, "old", true, rows, memo ? 3 : 2}; }

  Operation Restructure(const std::string& origin, const char* name, bool memo, bool encrypted,
                        const std::string& password, uint8_t compression, int32_t block_size) {
    const Rows rows = MakePrices(origin, memo);
    Operation op{name, memo, [=](TOrvelTable& table) {
                   table.RestructureTable(encrypted, password, compression, block_size);
                 }};
    op.outcomes = {Old(rows, memo), {false, password, encrypted, rows, memo ? 3 : 2}};
    return op;
  }

  testing::NoSyncEnv no_sync_;
  testing::FaultEnv env_{&no_sync_};
};

}  // namespace orv::testing::table_change
