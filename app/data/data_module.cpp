#include "app/data/data_module.h"

#include <QFileInfo>

#include "app/data/catalogue_schema.h"
#include "app/models/engine_text.h"

namespace orv::app {

namespace {

constexpr const char* kDatabaseName = "DBase";

void Bind(TOrvelTable& table, const char* component, const char* name, TDataSource& source) {
  table.SetName(component);
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName(name);
  table.SetInMemory(false);
  table.SetBDELikeFilter(false);
  table.SetAutoIndexes(true);
  table.SetCacheEnabled(true);
  source.SetDataSet(&table);
}

}  // namespace

TDM::TDM(const QString& database_file)
    : database_file_(database_file),
      sql_(MakeCommandSql(kDatabaseName, ToEngineText(database_file))),
      qrMain(*sql_, dsMain) {
  Bind(tbCarType, "tbCarType", "CARTYPE", dsCarType);
  Bind(tbColor, "tbColor", "COLOR", dsColor);
  Bind(tbNCatalog, "tbNCatalog", "NCATALOG", dsNCatalog);
  Bind(tbPrice, "tbPrice", "PRICE", dsPrice);
  Bind(tbProducerCar, "tbProducerCar", "PRODUCERCAR", dsProducerCar);
  Bind(tbProducerModel, "tbProducerModel", "PRODUCERMODEL", dsProducerModel);
  Bind(tbState, "tbState", "STATE", dsState);
  qrMain.SetSQL({MainSelect()});
  OpenDatabase();
}

TDM::~TDM() {
  qrMain.Close();
  for (TOrvelTable* table : Tables()) table->Close();
  DBase.Close();
}

std::vector<TOrvelTable*> TDM::Tables() {
  return {&tbCarType, &tbColor, &tbNCatalog, &tbPrice, &tbProducerCar, &tbProducerModel, &tbState};
}

void TDM::OpenDatabase() {
  DBase.SetName("DBase");
  DBase.SetDatabaseName(kDatabaseName);
  DBase.SetSessionName("Default");
  DBase.SetDatabaseFileName(ToEngineText(database_file_));
  created_ = !QFileInfo::exists(database_file_);
  DBase.Open();
  try {
    CreateMissingTables();
    qrMain.Open();
    for (TOrvelTable* table : Tables())
      if (table != &tbPrice) table->Open();
  } catch (...) {
    qrMain.Close();
    for (TOrvelTable* table : Tables()) table->Close();
    DBase.Close();
    throw;
  }
}

void TDM::CreateMissingTables() {
  for (const TSchemaTable& spec : CatalogueTables()) {
    TOrvelTable table;
    table.SetDatabaseName(kDatabaseName);
    table.SetTableName(spec.name);
    if (!table.Exists()) CreateCatalogueTable(table, spec);
  }
}

void TDM::prRefr() {
  qrMain.Close();
  qrMain.Open();
}

void TDM::DeleteModel(int32_t id) {
  sql_->DeleteModel(id);
}

}  // namespace orv::app
