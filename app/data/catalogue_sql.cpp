/*
 * Holds the fixed SQL texts and a helper to load them into a query. SetQueryText wraps the
 * replacement in BeginUpdate and EndUpdate. MainSelect and InsertModelLines each build their text
 * once, in a function-local static.
 */
#include "app/data/catalogue_sql.h"

namespace orv::app {

void SetQueryText(TStrings& sql, const std::vector<std::string>& lines) {
  // Clearing and adding between BeginUpdate and EndUpdate lets listeners of the list see one
  // change instead of one per line.
  sql.BeginUpdate();
  sql.Clear();
  for (const std::string& line : lines) sql.Add(line);
  sql.EndUpdate();
}

const std::string& MainSelect() {
  // All six joins are inner joins, so a model whose key matches no row in one of its reference
  // lists is left out of the result.
  static const std::string text =
      "Select M.Foto, M.Docum, M.CarYear, M.ModelYear, M.ModelName, C.ColorName, T.CarTypeName, "
      "PM.ProducerModelName, PC.ProducerCarName, S.StateName, NC.NCatalogName, M.Id, "
      "M.CarTypeId, M.ProducerModelId, M.ProducerCarId, M.StateId, M.ColorId, M.NCatalogId from "
      "Main M inner join Color C on M.colorid = C.colorid inner join CarType T on M.cartypeid = "
      "T.cartypeid inner join producermodel PM on M.producermodelid = PM.producermodelid inner "
      "join producercar PC on M.producercarid = PC.producercarid inner join state S on "
      "M.stateid = S.stateid inner join NCatalog NC on M.ncatalogid = NC.ncatalogid";
  return text;
}

const std::vector<std::string>& InsertModelLines() {
  // The parameter names match Main's field names; ID is left out, so its auto-increment field
  // supplies it.
  static const std::vector<std::string> lines = {
      "Insert into Main (CarTypeId, ProducerModelId, ProducerCarId, StateId, ColorId, NCatalogId,",
      "                    Foto, Docum, ModelYear, CarYear, ModelName)",
      "values (:CarTypeId, :ProducerModelId, :ProducerCarId, :StateId, :ColorId, :NCatalogId,",
      "                    :Foto, :Docum, :ModelYear, :CarYear, :ModelName)"};
  return lines;
}

}  // namespace orv::app
