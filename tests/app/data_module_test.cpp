/*
 * Tests the catalogue's data module on a fresh file. It checks the tables it creates with their
 * first rows, and that a main query text which fails leaves the previous one active. It also
 * checks that writes through the scratch query are on disk as soon as ExecTemp returns, by copying
 * the file while the module is still open and counting the models in the copy.
 */
#include "app/data/data_module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/catalogue_schema.h"
#include "app/data/catalogue_sql.h"
#include "engine/components/orvel_database_manager.h"
#include "platform/streams.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

using app::TDM;

class DataModuleTest : public EngineTest {
 protected:
  QString File() const { return QString::fromStdString(dir_.File("Scalora.ovb")); }
};

TEST_F(DataModuleTest, ANewDatabaseGetsTheTablesAndTheNoneRows) {
  TDM dm(File());
  EXPECT_TRUE(dm.Created());
  EXPECT_NE(DatabaseManagers().Find(File().toStdString()), nullptr);
  // Every reference table starts with one row, with key 1 and the name NoneName. The field names
  // come from the schema: the key first, then the name.
  for (TOrvelTable* table : {&dm.tbCarType, &dm.tbColor, &dm.tbNCatalog, &dm.tbProducerCar,
                             &dm.tbProducerModel, &dm.tbState}) {
    SCOPED_TRACE(table->Name());
    ASSERT_TRUE(table->Active());
    ASSERT_EQ(table->RecordCount(), 1);
    table->First();
    const app::TSchemaTable& spec = *app::FindCatalogueTable(table->TableName());
    EXPECT_EQ(table->FieldByName(spec.fields[0].name)->AsInteger(), 1);
    EXPECT_EQ(table->FieldByName(spec.fields[1].name)->AsString(), app::NoneName());
  }
  // On start the price table stays closed and the scratch query is inactive; the main query is
  // open but empty.
  EXPECT_FALSE(dm.tbPrice.Active());
  EXPECT_TRUE(dm.qrMain.Active());
  EXPECT_FALSE(dm.qrTemp.Active());
  EXPECT_EQ(dm.qrMain.RecordCount(), 0);
}

TEST_F(DataModuleTest, AFailingMainTextLeavesThePreviousOneRunning) {
  TDM dm(File());
  // The main query text here is three lines: the select, a Where clause and an empty line.
  const std::vector<std::string> good = {app::MainSelect(), "Where  (CarYear >= 1990)", ""};
  dm.RunMainQuery(good);
  // The bad column makes RunMainQuery throw. MainQueryLines then still reports the good text, and
  // the query is still active.
  EXPECT_THROW(dm.RunMainQuery({app::MainSelect(), "Where  (NoSuchColumn = 1)", ""}),
               std::exception);
  EXPECT_EQ(dm.MainQueryLines(), good);
  EXPECT_TRUE(dm.qrMain.Active());
}

// The scratch query's changes reach the file when ExecSQL returns, although the main query's
// photos keep MAIN open: a copy taken then, as a crash would leave the file, holds every model.
TEST_F(DataModuleTest, ChangesOfTheScratchQueryAreInTheFileAtOnce) {
  TDM dm(File());
  const auto add = [&](const char* name) {
    app::SetQueryText(dm.qrTemp.SQL(), app::InsertModelLines());
    for (const char* key :
         {"CarTypeId", "ProducerModelId", "ProducerCarId", "StateId", "ColorId", "NCatalogId"})
      dm.qrTemp.ParamByName(key)->SetAsInteger(1);
    dm.qrTemp.ParamByName("Docum")->SetAsString("");
    dm.qrTemp.ParamByName("ModelYear")->SetAsInteger(1990);
    dm.qrTemp.ParamByName("CarYear")->SetAsInteger(1960);
    dm.qrTemp.ParamByName("ModelName")->SetAsString(name);
    TMemoryStream photo;
    photo.WriteBuffer("photo", 5);
    dm.qrTemp.ParamByName("Foto")->LoadFromStream(photo, ftGraphic);
    dm.ExecTemp();
  };
  const auto stored_models = [&] {
    // The copy is opened through its own file name, so only what has already reached the disk is
    // counted.
    const std::string copy = dir_.File("copy.ovb");
    std::filesystem::copy_file(File().toStdString(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    TOrvelTable main;
    main.SetDatabaseFileName(copy);
    main.SetTableName("MAIN");
    main.Open();
    return main.RecordCount();
  };
  add("first");
  // After prRefr the main query lists the first model, so MAIN is in use while the second one is
  // added.
  dm.prRefr();
  ASSERT_EQ(dm.qrMain.RecordCount(), 1);
  add("second");
  EXPECT_EQ(stored_models(), 2);
  // A delete through the same scratch query must reach the file at once as well.
  app::SetQueryText(dm.qrTemp.SQL(), {"Delete from Main", "Where ModelName = 'first'"});
  dm.ExecTemp();
  EXPECT_EQ(stored_models(), 1);
}

}  // namespace
}  // namespace orv::testing
