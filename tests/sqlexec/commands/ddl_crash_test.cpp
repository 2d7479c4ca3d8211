// ALTER TABLE under the crash, fault and full-disk harness of whole-table operations: the table
// is found afterwards either as it was, under its old password, or as the statement made it,
// under the new one, with every record.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/orvel_table.h"
#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "tests/components/table_change_harness.h"

namespace orv::testing::table_change {
namespace {

using AlterTableCrashTest = TableChangeCrashTest;

void RunAlter(const std::string& sql, TOrvelTable& table) {
  TOrvQueryContext query;
  query.DatabaseName = table.DatabaseName();
  query.DatabaseFileName = table.DatabaseFileName();
  TOrvelLexer lexer(sql, nullptr);
  lexer.NextCommand();
  TOrvelDDLAlterTable alter(&lexer);
  alter.CheckAllTokensUsed();
  alter.Execute(query, true);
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

INSTANTIATE_TEST_SUITE_P(Stores, AlterTableCrashTest,
                         ::testing::Values(Store{"Folder", false}, Store{"Container", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::testing::table_change
