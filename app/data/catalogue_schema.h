#pragma once

#include <string>
#include <vector>

#include "platform/field_types.h"

namespace orv {
class TOrvelTable;
}

namespace orv::app {

struct TSchemaField {
  const char* name;
  TFieldType type;
  int size;
  bool required;
};

// One table of the catalogue: its fields in stored order and its indexes.
struct TSchemaTable {
  const char* name;
  std::vector<TSchemaField> fields;
  // Index name and its ";"-separated fields; the first is the primary key.
  std::vector<std::pair<const char*, const char*>> indexes;
  // A reference list: a key and a name, with the row "(нет)" under key 1.
  bool reference;
};

// The models and the six reference lists, in the order they are created. PRICE is not among
// them: it is encrypted with the user's price password, so it is made when prices are first
// shown.
const std::vector<TSchemaTable>& CatalogueTables();

// The catalogue table of this name (case-insensitive); nullptr for another.
const TSchemaTable* FindCatalogueTable(const std::string& name);

// Gives table (closed, bound to its database) the fields and indexes of spec, creates it and,
// for a reference list, adds the row "(нет)" with key 1.
void CreateCatalogueTable(TOrvelTable& table, const TSchemaTable& spec);

// The text of the row every reference list keeps under key 1.
const std::string& NoneName();

}  // namespace orv::app
