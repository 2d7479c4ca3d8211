#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/catalogue_sql.h"
#include "app/data/main_query.h"
#include "engine/components/orvel_database.h"
#include "engine/components/orvel_table.h"
#include "platform/data_source.h"

namespace orv::app {

// The catalogue's data module: the database, the main query and the reference tables with
// their data sources. Nothing else in the program opens the database.
class TDM {
 public:
  // Connects DBase to the container file database_file and opens the main query and the six
  // reference tables; PRICE stays closed. A missing file is created with the catalogue's tables,
  // each reference list holding "(нет)" under key 1. Failures propagate, leaving the file as it
  // was.
  explicit TDM(const QString& database_file);
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Closes and reopens the main query, after a change of the models.
  void prRefr();
  // Deletes the model id; its price row, if any, stays.
  void DeleteModel(int32_t id);
  // Whether this start created the database file.
  bool Created() const { return created_; }
  const QString& DatabaseFile() const { return database_file_; }

  TOrvelDatabase DBase;
  TOrvelTable tbCarType, tbColor, tbNCatalog, tbPrice, tbProducerCar, tbProducerModel, tbState;
  TDataSource dsMain, dsCarType, dsColor, dsNCatalog, dsPrice, dsProducerCar, dsProducerModel,
      dsState;

 private:
  void OpenDatabase();
  void CreateMissingTables();
  // The engine datasets in component order, as they are opened.
  std::vector<TOrvelTable*> Tables();

  QString database_file_;
  bool created_ = false;
  std::unique_ptr<TCatalogueSql> sql_;

 public:
  TMainQuery qrMain;
};

}  // namespace orv::app
