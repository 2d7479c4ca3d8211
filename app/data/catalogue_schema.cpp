/*
 * Describes the catalogue's tables as data and builds them in the engine. CatalogueTables holds
 * the six reference lists and Main, and FindCatalogueTable looks one up by name.
 * CreateCatalogueTable turns a spec into field and index definitions, creates the table and seeds
 * a reference list with the NoneName row. The specs live in a function-local static, so pointers
 * returned by FindCatalogueTable stay valid until the program ends.
 */
#include "app/data/catalogue_schema.h"

#include <strings.h>

#include "app/models/engine_text.h"
#include "engine/components/orvel_table.h"

namespace orv::app {

namespace {

// Every reference list has the same shape: the auto-increment key is fields[0] and the required
// name is fields[1]. Code that reads fields[1] as the name depends on this order.
TSchemaTable Reference(const char* name, const char* key, const char* name_field, int size,
                       const char* key_index, const char* name_index) {
  return {name,
          {{key, ftAutoInc, 0, false}, {name_field, ftString, size, true}},
          {{key_index, key}, {name_index, name_field}},
          true};
}

}  // namespace

const std::vector<TSchemaTable>& CatalogueTables() {
  // Main stores its six references as plain integers, and ID is its only indexed field.
  static const std::vector<TSchemaTable> tables = {
      Reference("CARTYPE", "CARTYPEID", "CARTYPENAME", 20, "ByCarTypeId", "ByCarTypeName"),
      Reference("COLOR", "COLORID", "COLORNAME", 20, "ByColorId", "ByColorName"),
      Reference("NCATALOG", "NCATALOGID", "NCATALOGNAME", 25, "ByNCatalogId", "ByNCatalogName"),
      Reference("PRODUCERCAR", "PRODUCERCARID", "PRODUCERCARNAME", 40, "ByProducerCarId",
                "ByProducerCarName"),
      Reference("PRODUCERMODEL", "PRODUCERMODELID", "PRODUCERMODELNAME", 40, "ByProducerModelId",
                "ByProducerModelName"),
      Reference("STATE", "STATEID", "STATENAME", 25, "ByStateId", "ByStateName"),
      {"Main",
       {{"ID", ftAutoInc, 0, false},
        {"CarTypeId", ftInteger, 0, false},
        {"ProducerModelId", ftInteger, 0, false},
        {"ProducerCarId", ftInteger, 0, false},
        {"StateId", ftInteger, 0, false},
        {"ColorId", ftInteger, 0, false},
        {"NCatalogId", ftInteger, 0, false},
        {"Foto", ftGraphic, 0, false},
        {"Docum", ftString, 60, false},
        {"ModelYear", ftInteger, 0, false},
        {"CarYear", ftInteger, 0, false},
        {"ModelName", ftString, 40, false}},
       {{"ById", "ID"}},
       false},
  };
  return tables;
}

const TSchemaTable* FindCatalogueTable(const std::string& name) {
  // Linear scan over the seven specs, compared with strcasecmp, so "main" finds Main.
  for (const TSchemaTable& table : CatalogueTables())
    if (strcasecmp(table.name, name.c_str()) == 0) return &table;
  return nullptr;
}

const std::string& NoneName() {
  // Converted once, on the first call.
  static const std::string name = ToEngineText(QStringLiteral("(нет)"));
  return name;
}

void CreateCatalogueTable(TOrvelTable& table, const TSchemaTable& spec) {
  // Clearing first matters because the table object may still carry the definitions of a previous
  // spec.
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  for (const TSchemaField& field : spec.fields) {
    table.FieldDefs().Add(field.name, field.type, field.size, field.required);
  }
  // Only the first index pair gets the primary and unique options. For COLOR, ByColorId is primary
  // and ByColorName is added with no options.
  bool primary = true;
  for (const auto& [name, fields] : spec.indexes) {
    table.IndexDefs().Add(name, fields, primary ? TIndexOptions(ixPrimary | ixUnique) : 0);
    primary = false;
  }
  table.SetTableName(spec.name);
  table.CreateTable();
  // The seed row sets only the name; the key is left to the auto-increment field.
  if (!spec.reference) return;
  table.Open();
  table.Append();
  table.FieldByName(spec.fields[1].name)->SetAsString(NoneName());
  table.Post();
  table.Close();
}

}  // namespace orv::app
