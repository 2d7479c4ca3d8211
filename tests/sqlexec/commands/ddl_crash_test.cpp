// Definition statements under the crash, fault and full-disk harness of whole-table operations:
// the table is found afterwards either as it was, under its old password, or as the statement
// made it, under the new one, with every record.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/orvel_table.h"
#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "engine/sqlexec/commands/orvel_ddl_create_table.h"
#include "tests/components/table_change_harness.h"

namespace orv::testing::table_change {
namespace {

using AlterTableCrashTest = TableChangeCrashTest;

template <typename Command>
void RunDefinition(const std::string& sql, TOrvelTable& table) {
  TOrvQueryContext query;
  query.DatabaseName = table.DatabaseName();
  query.DatabaseFileName = table.DatabaseFileName();
  TOrvelLexer lexer(sql, nullptr);
  lexer.NextCommand();
  Command command(&lexer);
  command.CheckAllTokensUsed();
  command.Execute(query, true);
}

void RunAlter(const std::string& sql, TOrvelTable& table) {
  RunDefinition<TOrvelDDLAlterTable>(sql, table);
}

TEST_P(AlterTableCrashTest, AddColumnsUnderANewPassword) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    Operation op{"alter add", true, [](TOrvelTable& table) {
                   RunAlter(
                       "ALTER TABLE T ADD (Extra INTEGER, Born DATE, PASSWORD 'old',"
                       " NEW PASSWORD 'new', BLOBCOMPRESSIONLEVEL MAX)",
                       table);
                 }};
    op.outcomes = {Old(rows, true), {false, "new", true, rows, 5}};
    return op;
  });
}

TEST_P(AlterTableCrashTest, DropAColumnUnderANewPassword) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    Rows without_memo = rows;
    for (auto& [id, row] : without_memo) row.memo.clear();
    Operation op{"alter drop", true, [](TOrvelTable& table) {
                   RunAlter("ALTER TABLE T DROP (Note, PASSWORD 'old', NEW PASSWORD 'new')", table);
                 }};
    op.outcomes = {Old(rows, true), {false, "new", true, without_memo, 2}};
    return op;
  });
}

// The last identifier goes into the headers the creation writes: a crash at any change leaves
// no table or one whose next identifier is 78, never one that starts again from 1.
TEST_P(AlterTableCrashTest, CreateTableWithLastAutoIncIsOneStep) {
  const auto run = [&](const std::function<void()>& arm) {
    testing::TempDir dir;
    if (GetParam().container) {
      auto container = Table(dir.path(), "Seed", "");
      container->FieldDefs().Add("A", ftInteger);
      container->CreateTable();
    }
    auto table = Table(dir.path(), "T", "");
    arm();
    try {
      RunDefinition<TOrvelDDLCreateTable>(
          "CREATE TABLE T (ID AUTOINC, Name STRING(10), LASTAUTOINC 77)", *table);
    } catch (const std::exception&) {
      // Checked below: whatever is there must be whole.
    }
    env_.ClearFaults();
    FinalizeEngine();
    InitializeEngine(&env_);
    table = Table(dir.path(), "T", "");
    if (!table->Exists()) return false;
    table->Open();
    table->Append();
    table->Post();
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 78);
    table->Close();
    return true;
  };
  const int64_t before = env_.Changes();
  ASSERT_TRUE(run([] {}));
  const int64_t changes = env_.Changes() - before;
  ASSERT_GT(changes, 0);
  for (int64_t k = 0; k < changes; ++k) {
    SCOPED_TRACE("crash after change " + std::to_string(k));
    run([&] { env_.DropChangesAfter(k); });
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, AlterTableCrashTest,
                         ::testing::Values(Store{"Folder", false}, Store{"Container", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::testing::table_change
