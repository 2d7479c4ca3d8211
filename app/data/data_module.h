#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/orvel_database.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/data_source.h"

namespace orv::app {

// The catalogue's data module: the database, the main and the scratch query, the seven tables
// and their data sources. Nothing else in the program opens the database.
class TDM {
 public:
  // Connects DBase to the container file database_file and opens the main query and the six
  // reference tables; PRICE stays closed. A missing file is created with the catalogue's tables,
  // each reference list holding "(нет)" under key 1. Failures propagate, leaving the file as it
  // was and nothing open.
  explicit TDM(const QString& database_file);
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Closes and reopens the main query, after a change of the models.
  void prRefr();
  // Replaces the main query's text by lines and opens it. When the new text fails, the
  // previous one runs again, so the grid keeps what it showed, and the error passes on.
  void RunMainQuery(const std::vector<std::string>& lines);
  std::vector<std::string> MainQueryLines() const;
  // Runs the change in qrTemp's text.
  void ExecTemp();
  // Deletes the model id; its price row, if any, stays.
  void DeleteModel(int32_t id);
  // "%s %s %s" of the real car's year, its maker and the model's name.
  void qrMainCalcFields(TDataSet* dataset);

  // Whether this start created the database file.
  bool Created() const { return created_; }
  const QString& DatabaseFile() const { return database_file_; }

  TOrvelDatabase DBase;
  TOrvelQuery qrMain, qrTemp;
  TOrvelTable tbCarType, tbColor, tbNCatalog, tbPrice, tbProducerCar, tbProducerModel, tbState;
  TDataSource dsMain, dsCarType, dsColor, dsNCatalog, dsPrice, dsProducerCar, dsProducerModel,
      dsState;

 private:
  void CreateMainFields();
  void OpenDatabase();
  void CreateMissingTables();
  // The engine datasets in component order, as they are opened.
  std::vector<TOrvelDataset*> Datasets();

  QString database_file_;
  bool created_ = false;
};

}  // namespace orv::app
