// What a table operation checks before it touches anything stored: table names, definitions and
// passwords; and how tables and locations are told apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/components/orvel_database.h"
#include "engine/components/orvel_database_manager.h"
#include "tests/components/table_fixture.h"

namespace orv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using TableChecksTest = TableTest;

// Each name is tried against CreateTable, Open and RenameTable, and all three must fail with
// native error 14. The names are the empty name, ".", "..", forward and back slashes, "*", "?",
// ":", a tab, and a name one character too long. The table "Safe" exists throughout so that the
// rename has a real source.
TEST_F(TableChecksTest, NamesNoStoreCanHoldAreRefusedBeforeAnythingIsWritten) {
  CreatePeople("Safe");
  // 201 characters, one past the 200-character name that the end of the test creates successfully.
  const std::string long_name(201, 'n');
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
        std::string("a\\b"), std::string("a*b"), std::string("a?b"), std::string("a:b"),
        std::string("tab\there"), long_name}) {
    SCOPED_TRACE(name);
    auto table = NewTable(name);
    table->FieldDefs().Add("N", ftInteger);
    // The refusal comes before any file is made: neither CreateTable nor Open gets as far as the
    // folder.
    EXPECT_EQ(NativeErrorOf([&] { table->CreateTable(); }), 14);
    EXPECT_EQ(NativeErrorOf([&] { table->Open(); }), 14);
    auto safe = NewTable("Safe");
    // A fresh handle on Safe is used for each name. The Exists check after the refused rename
    // shows that the table was not moved or lost.
    EXPECT_EQ(NativeErrorOf([&] { safe->RenameTable(name); }), 14);
    EXPECT_TRUE(safe->Exists());
  }
  // DeleteTable reports the same check by its message text, here for a name that contains a
  // wildcard.
  EXPECT_THAT(MessageOf([&] {
                auto table = NewTable("a*b");
                table->DeleteTable();
              }),
              HasSubstr("Invalid table name"));
  // Nothing was made outside the folder or inside it under those names.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / "x.dat"));
  // Every entry left in the folder must have the stem Safe, and there must be exactly two entries.
  // So no refused name produced a file, not even a partial one.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().stem(), "Safe") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
  // The longest name every store holds is taken.
  auto longest = CreatePeople(std::string(200, 'n'));
  EXPECT_TRUE(longest->Exists());
}

// Spellings differing only in case reach one table. "MODELS" reads the row posted through the
// still-open "Models" handle. After both close, "models" appends to the same files, and "Models"
// then reads both rows.
TEST_F(TableChecksTest, ANameInAnotherCaseIsTheSameTableWhileOpenAndAfter) {
  auto table = CreatePeople("Models");
  table->Open();
  Add(*table, {{"a", 1}});
  auto other = NewTable("MODELS");
  other->Open();
  EXPECT_THAT(Column(*other, "NAME"), ElementsAre("a"));
  other->Close();
  table->Close();

  auto reopened = NewTable("models");
  reopened->Open();
  Add(*reopened, {{"b", 2}});
  reopened->Close();
  auto reader = NewTable("Models");
  reader->Open();
  EXPECT_THAT(Column(*reader, "NAME"), ElementsAre("a", "b"));
  reader->Close();
  // Only files with the stem of the first spelling exist, so no other spelling made a second set
  // of files.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().stem(), "Models") << entry.path();
}

// A CreateTable with an invalid field name fails before it replaces the existing table. After each
// refusal the two old rows are still readable. The names tried contain a dot, start with a space,
// and use brackets.
TEST_F(TableChecksTest, CreateWithABadDefinitionKeepsTheOldTable) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"a", 1}, {"b", 2}});
  table->Close();
  struct Case {
    const char* field;
    const char* message;
  };
  for (const Case& c :
       {Case{"A.B", "Invalid field name \"A.B\""}, Case{" lead", "Invalid field name \" lead\""},
        Case{"x[1]", "Invalid field name \"x[1]\""}}) {
    SCOPED_TRACE(c.field);
    auto replacement = NewTable();
    replacement->FieldDefs().Add(c.field, ftInteger);
    // The message quotes the refused field name exactly, including its leading space.
    EXPECT_THAT(MessageOf([&] { replacement->CreateTable(); }), HasSubstr(c.message));
    auto reader = NewTable();
    reader->Open();
    EXPECT_THAT(Column(*reader, "NAME"), ElementsAre("a", "b"));
  }
}

// The password check needs a stored record to test against. While the encrypted table is empty, a
// wrong password opens it. Once the guard row (ID 0, Price 0) is posted, a wrong or empty password
// is refused.
TEST_F(TableChecksTest, AnEncryptedTableWithItsGuardRowRefusesAWrongPassword) {
  auto table = NewTable("PRICE");
  table->FieldDefs().Add("ID", ftInteger);
  table->FieldDefs().Add("Price", ftCurrency);
  table->SetEncrypted(true);
  table->SetPassword("right");
  table->CreateTable();
  // An empty encrypted table has nothing to check a password against.
  auto early = NewTable("PRICE");
  early->SetPassword("wrong");
  EXPECT_NO_THROW(early->Open());
  early->Close();
  table->Open();
  table->Append();
  table->FieldByName("ID")->SetAsInteger(0);
  table->FieldByName("Price")->SetAsFloat(0);
  table->Post();
  table->Close();

  // An empty password is refused just like a wrong one; it is not treated as "no password".
  for (const std::string& password : {std::string("wrong"), std::string()}) {
    auto other = NewTable("PRICE");
    other->SetPassword(password);
    EXPECT_THAT(MessageOf([&] { other->Open(); }), HasSubstr("password")) << password;
  }
  auto right = NewTable("PRICE");
  right->SetPassword("right");
  right->Open();
  EXPECT_EQ(right->RecordCount(), 1);
  // Joining the open table takes the password too.
  auto joining = NewTable("PRICE");
  EXPECT_THAT(MessageOf([&] { joining->Open(); }), HasSubstr("password"));
  joining->SetPassword("right");
  EXPECT_NO_THROW(joining->Open());
}

// Asking for encryption without a password is refused in both ways: a restructure with an empty
// password, and a create with SetEncrypted and no password. Neither changes the existing table,
// which stays unencrypted and keeps row "a".
TEST_F(TableChecksTest, CreatingOrRestructuringToAnEncryptedTableNeedsAPassword) {
  auto table = CreatePeople();
  table->Open();
  Add(*table, {{"a", 1}});
  table->Close();
  EXPECT_THAT(MessageOf([&] { table->RestructureTable(true, "", 0, 512); }),
              HasSubstr("needs a password"));
  auto replacement = NewTable();
  replacement->FieldDefs().Add("N", ftInteger);
  replacement->SetEncrypted(true);
  EXPECT_THAT(MessageOf([&] { replacement->CreateTable(); }), HasSubstr("needs a password"));
  EXPECT_FALSE(table->Encrypted());
  auto reader = NewTable();
  reader->Open();
  EXPECT_THAT(Column(*reader, "NAME"), ElementsAre("a"));
}

// A trailing slash, a "./" segment and a directory symlink each name the same folder. A table
// opened through any of them gets the same database manager as `first`.
TEST_F(TableChecksTest, SpellingsOfOneFolderShareOneDatabaseManager) {
  auto first = CreatePeople();
  first->Open();
  // The link is made beside the temporary folder, not inside it.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.path() + ".link");
  for (const std::string& spelling :
       {dir_.path() + "/", dir_.path() + "/./", dir_.path() + ".link"}) {
    SCOPED_TRACE(spelling);
    auto second = NewTable();
    second->SetDatabaseName(spelling);
    second->Open();
    EXPECT_EQ(second->DatabaseManager(), first->DatabaseManager());
    second->Close();
    // The busy check sees the table open under the other spelling.
    EXPECT_THAT(MessageOf([&] { second->DeleteTable(); }), HasSubstr("Table is busy"));
  }
  // The link lies outside the temporary folder, so it is removed explicitly here.
  std::filesystem::remove(dir_.path() + ".link");
}

}  // namespace
}  // namespace orv::testing
