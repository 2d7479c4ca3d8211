#include "app/data/data_module.h"

#include <gtest/gtest.h>

#include "app/data/catalogue_schema.h"
#include "app/data/catalogue_sql.h"
#include "engine/components/orvel_database_manager.h"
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
  EXPECT_FALSE(dm.tbPrice.Active());
  EXPECT_TRUE(dm.qrMain.Active());
  EXPECT_FALSE(dm.qrTemp.Active());
  EXPECT_EQ(dm.qrMain.RecordCount(), 0);
}

TEST_F(DataModuleTest, AFailingMainTextLeavesThePreviousOneRunning) {
  TDM dm(File());
  const std::vector<std::string> good = {app::MainSelect(), "Where  (CarYear >= 1990)", ""};
  dm.RunMainQuery(good);
  EXPECT_THROW(dm.RunMainQuery({app::MainSelect(), "Where  (NoSuchColumn = 1)", ""}),
               std::exception);
  EXPECT_EQ(dm.MainQueryLines(), good);
  EXPECT_TRUE(dm.qrMain.Active());
}

}  // namespace
}  // namespace orv::testing
