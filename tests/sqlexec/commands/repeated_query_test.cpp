/*
 * Checks that running the catalogue's six-way inner join over and over releases what each run
 * creates. SetUp builds six reference tables with three named rows each, and a Main table of
 * twelve models with integer keys and a photo blob. The test executes the query 1000 times inside
 * an inner scope. It counts the rows on every run and checks contents every hundredth run. After
 * the select is destroyed, the data-manager count and the number of ".dat" files in the memory
 * store must be back at their starting values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_data_manager_list.h"
#include "engine/components/orvel_table.h"
#include "engine/files/pfs_manager.h"
#include "engine/files/plain_file_system.h"
#include "engine/sqlexec/commands/orvel_sql_union.h"
#include "platform/streams.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

constexpr const char* kReferenceTables[] = {"CARTYPE",     "COLOR",         "NCATALOG",
                                            "PRODUCERCAR", "PRODUCERMODEL", "STATE"};

// The catalogue's main query: every model with the names of its six references.
constexpr const char* kMainSelect =
    "Select M.Foto, M.Docum, M.CarYear, M.ModelYear, M.ModelName, C.ColorName, T.CarTypeName, "
    "PM.ProducerModelName, PC.ProducerCarName, S.StateName, NC.NCatalogName, M.Id, M.CarTypeId, "
    "M.ProducerModelId, M.ProducerCarId, M.StateId, M.ColorId, M.NCatalogId from Main M inner "
    "join Color C on M.colorid = C.colorid inner join CarType T on M.cartypeid = T.cartypeid "
    "inner join producermodel PM on M.producermodelid = PM.producermodelid inner join "
    "producercar PC on M.producercarid = PC.producercarid inner join state S on M.stateid = "
    "S.stateid inner join NCatalog NC on M.ncatalogid = NC.ncatalogid";

// Builds a deterministic blob for each model: the size grows by 10 bytes per model and each byte
// depends on its position and the model. Model 3, for example, gives 2030 bytes starting with
// value 3, so rows with swapped photos would not compare equal.
std::string Photo(int model) {
  std::string bytes(2000 + model * 10, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i + model) % 253);
  return bytes;
}

// A small catalogue: three rows per reference table and twelve models with photographs, one of
// which (model 12) has a colour key without a row.
class RepeatedQueryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* name : kReferenceTables) {
      TOrvelTable table;
      table.SetDatabaseName(dir_.path());
      table.SetTableName(name);
      table.FieldDefs().Add(std::string(name) + "ID", ftAutoInc);
      table.FieldDefs().Add(std::string(name) + "NAME", ftString, 25);
      table.CreateTable();
      table.Open();
      for (int row = 1; row <= 3; ++row) {
        table.Append();
        table.FieldByName(std::string(name) + "NAME")
            ->SetAsString(std::string(name) + std::to_string(row));
        table.Post();
      }
    }
    TOrvelTable main;
    main.SetDatabaseName(dir_.path());
    main.SetTableName("Main");
    const char* keys[] = {"CarTypeId", "ProducerModelId", "ProducerCarId",
                          "StateId",   "ColorId",         "NCatalogId"};
    main.FieldDefs().Add("ID", ftAutoInc);
    for (const char* key : keys) main.FieldDefs().Add(key, ftInteger);
    main.FieldDefs().Add("Foto", ftBlob);
    main.FieldDefs().Add("Docum", ftString, 60);
    main.FieldDefs().Add("ModelYear", ftInteger);
    main.FieldDefs().Add("CarYear", ftInteger);
    main.FieldDefs().Add("ModelName", ftString, 40);
    main.CreateTable();
    main.Open();
    for (int model = 1; model <= 12; ++model) {
      main.Append();
      // Each key is model % 3 + 1, so models cycle through keys 2, 3, 1 and always hit a reference
      // row. Only model 12 gets ColorId 9, which matches no colour row, so the inner join drops it
      // and eleven rows remain.
      for (const char* key : keys) main.FieldByName(key)->SetAsInteger(model % 3 + 1);
      if (model == 12) main.FieldByName("ColorId")->SetAsInteger(9);
      const std::string photo = Photo(model);
      auto stream = main.CreateBlobStream(main.FieldByName("Foto"), bmWrite);
      stream->WriteBuffer(photo.data(), static_cast<int64_t>(photo.size()));
      stream.reset();
      main.FieldByName("ModelName")->SetAsString("model" + std::to_string(model));
      main.Post();
    }
    query_.DatabaseName = dir_.path();
  }

  // Tables of the memory store, where results live.
  static int MemoryTables() {
    bool read_only = false;
    TAbstractPlainFileSystem* memory =
        TPFSManager::Instance().GetPFSHandle("MEMORY", "", dfmNormal, true, read_only, 3);
    // A null handle means there is no memory store, which is counted as zero tables.
    if (memory == nullptr) return 0;
    std::vector<std::string> files;
    memory->FindFiles(".dat", &files);
    return static_cast<int>(files.size());
  }

  TOrvQueryContext query_;
};

TEST_F(RepeatedQueryTest, ReRunningTheMainQueryLeavesNoTablesBehind) {
  const int managers = DataManagers().Count();
  const int tables = MemoryTables();
  // The inner braces bound the lexer and the select, so their results are released before the
  // counts after the block are compared.
  for (int run = 0; run < 1000; ++run) {
    SCOPED_TRACE(run);
    {
      TOrvelLexer lexer(kMainSelect, nullptr);
      lexer.NextCommand();
      TOrvelSQLUnion select(&lexer);
      select.Execute(query_, true);
      TOrvelTable& result = *select.GetResultDataset();
      int rows = 0;
      for (result.First(); !result.Eof(); result.Next()) {
        ++rows;
        // Field contents are checked only on runs 0, 100, 200 and so on; rows are counted on every
        // run.
        if (run % 100 != 0) continue;
        const int id = result.FieldByName("Id")->AsInteger();
        // These expectations assume model n gets ID n and each reference table has ids 1 to 3.
        // Model 5, for example, has colour key 3 and ColorName COLOR3.
        EXPECT_EQ(result.FieldByName("Foto")->AsString(), Photo(id));
        EXPECT_EQ(result.FieldByName("ColorName")->AsString(),
                  "COLOR" + std::to_string(id % 3 + 1));
      }
      ASSERT_EQ(rows, 11);
      if (run == 0) {
        // On the first run, while the select is still alive, its result must have added a table to
        // the memory store, so the later equality really measures a release.
        EXPECT_GT(MemoryTables(), tables);
      }
    }
    // Once the select is out of scope, both counts must equal the baseline taken before the loop;
    // the first run that differs stops the test, and SCOPED_TRACE reports which run it was.
    ASSERT_EQ(DataManagers().Count(), managers);
    ASSERT_EQ(MemoryTables(), tables);
  }
}

}  // namespace
}  // namespace orv::testing
