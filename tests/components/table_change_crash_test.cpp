// Whole-table operations (restructure, create, rename, delete, import) under the crash, fault and
// full-disk harness.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/orvel_table.h"
#include "platform/data_source.h"
#include "tests/components/table_change_harness.h"

namespace orv::testing::table_change {
namespace {

// Re-encrypts the six-row table with its memos under "new", with no compression and 256-byte blob
// blocks. Every crash, failure and full disk must leave either the old table or the same rows
// under the new password.
TEST_P(TableChangeCrashTest, RestructureWithANewPassword) {
  Run([&](const std::string& origin) {
    return Restructure(origin, "new password", true, true, "new", 0, 256);
  });
}

// Drops encryption from the table without memos; the new outcome has an empty password, which is
// not compared because the table is unencrypted.
TEST_P(TableChangeCrashTest, RestructureWithoutEncryption) {
  Run([&](const std::string& origin) {
    return Restructure(origin, "decrypt", false, false, "", 0, 256);
  });
}

// Keeps the "old" password but sets compression level 3 and halves the blob block size to 128.
TEST_P(TableChangeCrashTest, RestructureWithCompressionAndAnotherBlockSize) {
  Run([&](const std::string& origin) {
    return Restructure(origin, "compress", true, true, "old", 3, 128);
  });
}

TEST_P(TableChangeCrashTest, RestructureToAnotherStructureUnderANewPassword) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    Operation op{"new structure", true, [](TOrvelTable& table) {
                   TOrvelTableStructure structure;
                   // The structure is read from the opened table and the table is closed again
                   // before the restructure, which works on a closed table.
                   table.Open();
                   table.ReadStructure(structure);
                   table.Close();
                   structure.FieldDefs.Add("Extra", ftInteger);
                   structure.IndexDefs.Add("ByExtra", "Extra;Price", 0);
                   table.RestructureTable(structure, true, "new", 2, 128);
                 }};
    // The new state has four fields: the three existing ones plus Extra, with the same rows,
    // encrypted under "new".
    op.outcomes = {Old(rows, true), {false, "new", true, rows, 4}};
    return op;
  });
}

TEST_P(TableChangeCrashTest, CreateOverAnExistingTable) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    Operation op{"create", true, [](TOrvelTable& table) {
                   table.FieldDefs().Clear();
                   table.IndexDefs().Clear();
                   table.FieldDefs().Add("ID", ftAutoInc);
                   table.FieldDefs().Add("Price", ftFloat);
                   table.FieldDefs().Add("Note", ftMemo);
                   table.FieldDefs().Add("Extra", ftInteger);
                   table.CreateTable();
                 }};
    // The created table is empty, unencrypted and has four fields, so its password is not
    // compared.
    op.outcomes = {Old(rows, true), {false, "old", false, {}, 4}};
    return op;
  });
}

TEST_P(TableChangeCrashTest, RenameOverAnotherTable) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    // U gets two rows without memos, with prices 10.5·1+7 = 17.5 and 10.5·2+7 = 28.
    const Rows other = MakePrices(origin, false, "U", 2, 7);
    Operation op{"rename", true, [](TOrvelTable& table) { table.RenameTable("U"); }};
    // After the rename, T is gone and U holds either its own two rows or T's rows.
    op.outcomes = {Old(rows, true), {true}};
    op.other_name = "U";
    op.other_outcomes = {Old(other, false), Old(rows, true)};
    return op;
  });
}

TEST_P(TableChangeCrashTest, Delete) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    Operation op{"delete", true, [](TOrvelTable& table) { table.DeleteTable(); }};
    op.outcomes = {Old(rows, true), {true}};
    return op;
  });
}

TEST_P(TableChangeCrashTest, ImportOverAnExistingTable) {
  Run([&](const std::string& origin) {
    const Rows rows = MakePrices(origin, true);
    const Rows source_rows = MakePrices(origin, true, "S", 4, 3);
    Operation op{"import", true, [](TOrvelTable& table) {
                   TOrvelTable source;
                   source.SetDatabaseName(table.DatabaseName());
                   source.SetDatabaseFileName(table.DatabaseFileName());
                   source.SetTableName("S");
                   source.SetPassword("old");
                   source.Open();
                   TDataSource link;
                   link.SetDataSet(&source);
                   std::string log;
                   // A false answer with the table in place is an import that happened.
                   table.ImportTable(&link, nullptr, log);
                   table.Close();
                 }};
    // The imported table holds S's four rows in three fields, unencrypted.
    op.outcomes = {Old(rows, true), {false, "old", false, source_rows, 3}};
    return op;
  });
}

// Each test runs once in a plain folder and once in the container file db.ovb, named by the store.
INSTANTIATE_TEST_SUITE_P(Stores, TableChangeCrashTest,
                         ::testing::Values(Store{"Folder", false}, Store{"Container", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::testing::table_change
