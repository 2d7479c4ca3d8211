/*
 * Runs the catalogue's seven-table inner join through the query component against a database
 * rebuilt in SetUp before each test. Reference fills a lookup table whose autoinc key numbers its
 * names 1, 2, 3 in append order, and Main holds five models pointing at them. The fifth model
 * names colour 9, which COLOR lacks, so the inner join drops it and an unfiltered result has four
 * rows. ModelNames appends a WHERE line and an ORDER BY line to the select and returns the model
 * names in result order; the tests check field names and values, bare-name filters, fields
 * declared before Open and every sort column.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/field.h"
#include "platform/streams.h"
#include "platform/value_text.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

// Eighteen columns, checked by name and in this order below; every reference table is joined on
// its id, so a model missing any reference is left out.
const char kMainSelect[] =
    "Select M.Foto, M.Docum, M.CarYear, M.ModelYear, M.ModelName, C.ColorName, T.CarTypeName, "
    "PM.ProducerModelName, PC.ProducerCarName, S.StateName, NC.NCatalogName, M.Id, M.CarTypeId, "
    "M.ProducerModelId, M.ProducerCarId, M.StateId, M.ColorId, M.NCatalogId from Main M inner "
    "join Color C on M.colorid = C.colorid inner join CarType T on M.cartypeid = T.cartypeid "
    "inner join producermodel PM on M.producermodelid = PM.producermodelid inner join "
    "producercar PC on M.producercarid = PC.producercarid inner join state S on M.stateid = "
    "S.stateid inner join NCatalog NC on M.ncatalogid = NC.ncatalogid";

// SetUp writes the first six numbers of each model row to these fields in this order.
const char* const kKeys[] = {"CarTypeId", "ProducerModelId", "ProducerCarId",
                             "StateId",   "ColorId",         "NCatalogId"};

// The catalogue's schema with three reference rows each and five models, one of which names a
// colour that does not exist.
class CatalogueQueryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The number is the width of the name field.
    Reference("CARTYPE", 20, "CARTYPEID", "CARTYPENAME", {"Sedan", "Coupe", "Truck"});
    Reference("COLOR", 20, "COLORID", "COLORNAME", {"Red", "Blue", "Green"});
    Reference("NCATALOG", 25, "NCATALOGID", "NCATALOGNAME", {"N-3", "N-1", "N-2"});
    Reference("PRODUCERCAR", 40, "PRODUCERCARID", "PRODUCERCARNAME", {"Ford", "Audi", "Volvo"});
    Reference("PRODUCERMODEL", 40, "PRODUCERMODELID", "PRODUCERMODELNAME",
              {"Minichamps", "Bburago", "Corgi"});
    Reference("STATE", 25, "STATEID", "STATENAME", {"New", "Used", "Boxed"});

    TOrvelTable main;
    main.SetDatabaseName(dir_.path());
    main.SetTableName("Main");
    main.FieldDefs().Add("ID", ftAutoInc);
    for (const char* key : kKeys) main.FieldDefs().Add(key, ftInteger);
    main.FieldDefs().Add("Foto", ftBlob);
    main.FieldDefs().Add("Docum", ftString, 60);
    main.FieldDefs().Add("ModelYear", ftInteger);
    main.FieldDefs().Add("CarYear", ftInteger);
    main.FieldDefs().Add("ModelName", ftString, 40);
    main.CreateTable();
    // Model 4 (XC90) mixes references: type 1, model maker 2, car maker 3, state 1, colour 2,
    // catalogue 3.
    main.Open();
    // type, model maker, car maker, state, colour, catalogue, model year, car year, name
    const std::vector<std::vector<int>> keys = {{1, 1, 1, 1, 1, 1, 1995, 1965},
                                                {2, 2, 2, 2, 2, 2, 1990, 1970},
                                                {3, 3, 3, 3, 3, 3, 1985, 1960},
                                                {1, 2, 3, 1, 2, 3, 2001, 1999},
                                                {2, 1, 1, 2, 9, 1, 1992, 1950}};
    const char* names[] = {"Mustang", "Quattro", "Amazon", "XC90", "Ghost"};
    for (size_t r = 0; r < keys.size(); ++r) {
      main.Append();
      for (int f = 0; f < 6; ++f) main.FieldByName(kKeys[f])->SetAsInteger(keys[r][f]);
      main.FieldByName("ModelYear")->SetAsInteger(keys[r][6]);
      main.FieldByName("CarYear")->SetAsInteger(keys[r][7]);
      main.FieldByName("ModelName")->SetAsString(names[r]);
      main.FieldByName("Docum")->SetAsString(std::string("about ") + names[r]);
      auto photo = main.CreateBlobStream(main.FieldByName("Foto"), bmWrite);
      const std::string bytes = std::string("JPEG-") + names[r];
      photo->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      // The write stream is destroyed before Post, so its bytes are in place when the record is
      // posted.
      photo.reset();
      main.Post();
    }
    main.Close();
  }

  void Reference(const std::string& table_name, int size, const std::string& key,
                 const std::string& name, const std::vector<std::string>& names) {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(table_name);
    table.FieldDefs().Add(key, ftAutoInc);
    table.FieldDefs().Add(name, ftString, size);
    table.CreateTable();
    table.Open();
    for (const std::string& n : names) {
      table.Append();
      table.FieldByName(name)->SetAsString(n);
      table.Post();
    }
    table.Close();
  }

  // The model names the main window's three lines give, in order.
  std::vector<std::string> ModelNames(const std::string& where, const std::string& order) {
    // Empty WHERE or ORDER text is added as a line just the same.
    TOrvelQuery query;
    query.SetDatabaseName(dir_.path());
    query.SQL().Add(kMainSelect);
    query.SQL().Add(where);
    query.SQL().Add(order);
    query.Open();
    std::vector<std::string> names;
    for (query.First(); !query.Eof(); query.Next())
      names.push_back(query.FieldByName("ModelName")->AsString());
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(CatalogueQueryTest, MainSelectShowsModelsWithEveryReference) {
  TOrvelQuery query;
  query.SetDatabaseName(dir_.path());
  query.SQL().Add(kMainSelect);
  query.Open();
  // Four rows, because Ghost's colour 9 matches no COLOR row.
  EXPECT_EQ(query.RecordCount(), 4);
  EXPECT_FALSE(query.CanModify());
  const char* fields[] = {
      "Foto",         "Docum",       "CarYear",           "ModelYear",       "ModelName",
      "ColorName",    "CarTypeName", "ProducerModelName", "ProducerCarName", "StateName",
      "NCatalogName", "Id",          "CarTypeId",         "ProducerModelId", "ProducerCarId",
      "StateId",      "ColorId",     "NCatalogId"};
  ASSERT_EQ(query.FieldCount(), 18);
  // SameText compares without regard to case, so Main's "ID" matches "Id".
  for (int f = 0; f < 18; ++f) EXPECT_TRUE(SameText(query.Fields()[f]->FieldName(), fields[f]));
  // Mustang was appended first, so its autoinc Id is 1 and each of its keys points at the first
  // name: Ford, Red.
  ASSERT_TRUE(query.Locate("ModelName", Variant("Mustang"), 0));
  EXPECT_EQ(query.FieldByName("CarYear")->AsInteger(), 1965);
  EXPECT_EQ(query.FieldByName("ProducerCarName")->AsString(), "Ford");
  EXPECT_EQ(query.FieldByName("ColorName")->AsString(), "Red");
  EXPECT_EQ(query.FieldByName("Docum")->AsString(), "about Mustang");
  EXPECT_EQ(query.FieldByName("Id")->AsInteger(), 1);
  // The photo bytes come back through the join exactly as written.
  auto photo = query.CreateBlobStream(query.FieldByName("Foto"), bmRead);
  std::string bytes(static_cast<size_t>(photo->Size()), '\0');
  photo->ReadBuffer(bytes.data(), photo->Size());
  EXPECT_EQ(bytes, "JPEG-Mustang");
}

TEST_F(CatalogueQueryTest, FilterLinesMoveBareNamesToTheirTable) {
  // Columns are named without an alias. Example: CarTypeID = 1 matches Mustang and XC90, whose
  // model years 1995 and 2001 both pass ModelYear >= 1990; Ghost never appears, colour 9 having no
  // match.
  const std::pair<const char*, Names> cases[] = {
      {"Where  (CarTypeID = 1) and (ModelYear >= 1990)", {"Mustang", "XC90"}},
      {"Where  (ColorID = 2)", {"Quattro", "XC90"}},
      {"Where  (StateID = 1) and (ProducerCarID = 3)", {"XC90"}},
      {"Where  (ProducerModelID = 3)", {"Amazon"}},
      {"Where  (CarYear >= 1960) and (CarYear <= 1970)", {"Mustang", "Quattro", "Amazon"}},
      {"Where  (ModelYear <= 1985)", {"Amazon"}},
      {"", {"Mustang", "Quattro", "Amazon", "XC90"}},
  };
  for (const auto& [where, names] : cases) {
    try {
      // Expected names are sorted because the order line sorts by model name.
      EXPECT_EQ(ModelNames(where, "Order By M.ModelName"), [&] {
        Names sorted = names;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
      }()) << where;
    } catch (const std::exception& e) {
      // A thrown error becomes a failure naming its clause, and the remaining clauses still run.
      ADD_FAILURE() << where << ": " << e.what();
    }
  }
}

// The application declares the query's fields and computes FullName from three of them.
TEST_F(CatalogueQueryTest, PersistentAndCalculatedFieldsBindByName) {
  TOrvelQuery query;
  query.SetDatabaseName(dir_.path());
  query.SQL().Add(kMainSelect);
  // Each field is attached to the query before Open and binds to the result column with its name;
  // size is set only for string fields.
  auto add = [&](TField* field, const char* name, int size = 0) {
    field->SetFieldName(name);
    if (size > 0) field->SetSize(size);
    field->SetDataSet(&query);
    return field;
  };
  add(new TBlobField(&query), "Foto");
  add(new TStringField(&query), "Docum", 60);
  add(new TIntegerField(&query), "CarYear");
  add(new TIntegerField(&query), "ModelYear");
  add(new TStringField(&query), "ModelName", 40);
  for (const char* name : {"ColorName", "CarTypeName"}) add(new TStringField(&query), name, 20);
  for (const char* name : {"ProducerModelName", "ProducerCarName"})
    add(new TStringField(&query), name, 40);
  for (const char* name : {"StateName", "NCatalogName"}) add(new TStringField(&query), name, 25);
  for (const char* name :
       {"Id", "CarTypeId", "ProducerModelId", "ProducerCarId", "StateId", "ColorId", "NCatalogId"})
    add(new TIntegerField(&query), name);
  // FullName is no result column; OnCalcFields fills it for each record from CarYear,
  // ProducerCarName and ModelName.
  TField* full = add(new TStringField(&query), "FullName", 60);
  full->SetFieldKind(fkCalculated);
  query.OnCalcFields = [](TDataSet* d) {
    d->FieldByName("FullName")
        ->SetAsString(d->FieldByName("CarYear")->AsString() + " " +
                      d->FieldByName("ProducerCarName")->AsString() + " " +
                      d->FieldByName("ModelName")->AsString());
  };
  // ModelYear >= 1995 keeps Mustang (1995) and XC90 (2001), in that order by model year.
  query.SQL().Add("Where  (ModelYear >= 1995)");
  query.SQL().Add("Order By M.ModelYear");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(full->AsString(), "1965 Ford Mustang");
  EXPECT_EQ(query.FieldByName("Id")->AsInteger(), 1);
  query.Next();
  EXPECT_EQ(full->AsString(), "1999 Volvo XC90");
  EXPECT_EQ(query.FieldByName("NCatalogId")->AsInteger(), 3);
}

// Rows that tie on the sort column come in no particular order, so the column's values are
// checked to ascend.
TEST_F(CatalogueQueryTest, EachSortColumnOrdersTheModels) {
  // Every column the catalogue offers for sorting, each tried unfiltered and with CarYear >= 1965.
  const char* columns[] = {"M.ModelName",     "T.CarTypeName",      "C.ColorName",
                           "S.StateName",     "PC.ProducerCarName", "PM.ProducerModelName",
                           "NC.NCatalogName", "M.CarYear",          "M.ModelYear"};
  for (const std::string column : columns) {
    for (const char* where : {"", "Where  (CarYear >= 1965)"}) {
      try {
        TOrvelQuery query;
        query.SetDatabaseName(dir_.path());
        query.SQL().Add(kMainSelect);
        query.SQL().Add(where);
        query.SQL().Add("Order By " + column);
        query.Open();
        // The result field carries the name after the alias, e.g. "ModelName" from "M.ModelName".
        const std::string field = column.substr(column.find('.') + 1);
        Names values;
        for (query.First(); !query.Eof(); query.Next())
          values.push_back(query.FieldByName(field)->AsString());
        // CarYear >= 1965 keeps Mustang (1965), Quattro (1970) and XC90 (1999) and drops Amazon
        // (1960).
        EXPECT_EQ(values.size(), *where == 0 ? 4u : 3u) << column;
        // Values are compared as text; the years all have four digits, so text order equals
        // numeric order.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << column;
      } catch (const std::exception& e) {
        ADD_FAILURE() << column << ": " << e.what();
      }
    }
  }
  // Model years 1985, 1990, 1995, 2001 are distinct, so this order is exact.
  EXPECT_EQ(ModelNames("", "Order By M.ModelYear"),
            (Names{"Amazon", "Quattro", "Mustang", "XC90"}));
}

}  // namespace
}  // namespace orv::testing
