#include "app/data/data_module.h"

#include <QFileInfo>

#include <fmt/format.h>

#include <stdexcept>

#include "app/data/catalogue_schema.h"
#include "app/data/catalogue_sql.h"
#include "app/models/engine_text.h"

namespace orv::app {

namespace {

constexpr const char* kDatabaseName = "DBase";

void Configure(TOrvelDataset& dataset, const char* component) {
  dataset.SetName(component);
  dataset.SetDatabaseName(kDatabaseName);
  dataset.SetInMemory(false);
  dataset.SetBDELikeFilter(false);
}

void Bind(TOrvelTable& table, const char* component, const char* name, TDataSource& source) {
  Configure(table, component);
  table.SetTableName(name);
  table.SetAutoIndexes(true);
  table.SetCacheEnabled(true);
  // The tables stay open for the program's life, so a change is written out as soon as it is
  // made rather than at the next change or at exit.
  const auto flush = [](TDataSet* dataset) { static_cast<TOrvelTable*>(dataset)->FlushBuffers(); };
  table.AfterPost = flush;
  table.AfterDelete = flush;
  source.SetDataSet(&table);
}

}  // namespace

TDM::TDM(const QString& database_file) : database_file_(database_file) {
  Configure(qrMain, "qrMain");
  qrMain.SetRequestLive(false);
  SetQueryText(qrMain.SQL(), {MainSelect()});
  qrMain.OnCalcFields = [this](TDataSet* dataset) { qrMainCalcFields(dataset); };
  dsMain.SetDataSet(&qrMain);
  Configure(qrTemp, "qrTemp");
  SetQueryText(qrTemp.SQL(), InsertModelLines());
  Bind(tbCarType, "tbCarType", "CARTYPE", dsCarType);
  Bind(tbColor, "tbColor", "COLOR", dsColor);
  Bind(tbNCatalog, "tbNCatalog", "NCATALOG", dsNCatalog);
  Bind(tbPrice, "tbPrice", "PRICE", dsPrice);
  Bind(tbProducerCar, "tbProducerCar", "PRODUCERCAR", dsProducerCar);
  Bind(tbProducerModel, "tbProducerModel", "PRODUCERMODEL", dsProducerModel);
  Bind(tbState, "tbState", "STATE", dsState);
  OpenDatabase();
}

TDM::~TDM() {
  for (TOrvelDataset* dataset : Datasets()) dataset->Close();
  DBase.Close();
}

void TDM::CreateMainFields() {
  // The data fields are made from what the SQL engine answers for the SELECT (a run that finds
  // no rows), so their types and sizes are the result's own; FullName is added to them.
  SetQueryText(qrMain.SQL(), {MainSelect(), "Where M.Id < 0"});
  qrMain.Open();
  qrMain.Close();
  if (qrMain.FieldDefs().Count() == 0)
    throw std::logic_error("TDM.CreateMainFields - the main query gives no fields");
  for (int i = 0; i < qrMain.FieldDefs().Count(); ++i) qrMain.FieldDefs()[i]->CreateField(&qrMain);
  auto* full_name = new TStringField(&qrMain);
  full_name->SetFieldName("FullName");
  full_name->SetSize(60);
  full_name->SetFieldKind(fkCalculated);
  full_name->SetDataSet(&qrMain);
  SetQueryText(qrMain.SQL(), {MainSelect()});
}

void TDM::qrMainCalcFields(TDataSet* dataset) {
  dataset->FieldByName("FullName")
      ->SetAsString(fmt::format("{} {} {}", dataset->FieldByName("CarYear")->AsString(),
                                dataset->FieldByName("ProducerCarName")->AsString(),
                                dataset->FieldByName("ModelName")->AsString()));
}

std::vector<TOrvelDataset*> TDM::Datasets() {
  return {&qrMain,  &qrTemp,        &tbCarType,       &tbColor, &tbNCatalog,
          &tbPrice, &tbProducerCar, &tbProducerModel, &tbState};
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
    CreateMainFields();
    for (TOrvelDataset* dataset : Datasets()) {
      const std::string& name = dataset->Name();
      if (name != "qrTemp" && name != "tbPrice") dataset->Open();
    }
  } catch (...) {
    for (TOrvelDataset* dataset : Datasets()) dataset->Close();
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

std::vector<std::string> TDM::MainQueryLines() const {
  std::vector<std::string> lines;
  TStrings& sql = const_cast<TOrvelQuery&>(qrMain).SQL();
  for (int i = 0; i < sql.Count(); ++i) lines.push_back(sql[i]);
  return lines;
}

void TDM::RunMainQuery(const std::vector<std::string>& lines) {
  const std::vector<std::string> previous = MainQueryLines();
  qrMain.Close();
  SetQueryText(qrMain.SQL(), lines);
  try {
    qrMain.Open();
  } catch (...) {
    SetQueryText(qrMain.SQL(), previous);
    try {
      qrMain.Open();
    } catch (...) {
      // The first error is the one to report; the grid is then empty.
    }
    throw;
  }
}

void TDM::DeleteModel(int32_t id) {
  SetQueryText(qrTemp.SQL(), {"Delete from Main", "Where ID = :ID"});
  qrTemp.ParamByName("ID")->SetAsInteger(id);
  ExecTemp();
}

void TDM::ExecTemp() {
  qrTemp.ExecSQL();
  // The main query's photos keep MAIN open, so the change would wait in memory until the next
  // refresh closes it; it is written out now, as the posts of the tables are.
  TOrvelTable main;
  Configure(main, "tbMainFlush");
  main.SetTableName("MAIN");
  main.Open();
  main.FlushBuffers();
}

}  // namespace orv::app
