// Runs arbitrary text as an SQL script against a small database: opened as a query whose rows
// and fields are all read, or, when it yields no rows, executed. Only the engine's own errors
// may come out. Every input starts from the same tables, copied from a pristine folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/components/engine_globals.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/exception.h"
#include "platform/field.h"
#include "platform/streams.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void AddRow(orv::TOrvelTable& table, const std::vector<const char*>& values) {
  table.Append();
  for (size_t f = 0; f < values.size(); ++f)
    if (values[f] != nullptr) table.Fields()[static_cast<int>(f)]->SetAsString(values[f]);
  table.Post();
}

void CreatePristine(const std::string& folder) {
  std::filesystem::create_directories(folder);
  orv::TOrvelTable a;
  a.SetDatabaseName(folder + "/");
  a.SetTableName("A");
  a.FieldDefs().Add("K", orv::ftInteger);
  a.FieldDefs().Add("V", orv::ftInteger);
  a.FieldDefs().Add("S", orv::ftString, 10);
  a.CreateTable();
  a.Open();
  AddRow(a, {"1", "10", "one"});
  AddRow(a, {"2", nullptr, "two"});
  AddRow(a, {nullptr, "30", nullptr});
  AddRow(a, {"2", "20", "two"});
  a.Close();

  orv::TOrvelTable b;
  b.SetDatabaseName(folder + "/");
  b.SetTableName("B");
  b.FieldDefs().Add("K", orv::ftInteger);
  b.FieldDefs().Add("W", orv::ftFloat);
  b.FieldDefs().Add("D", orv::ftDate);
  b.FieldDefs().Add("P", orv::ftBlob);
  b.CreateTable();
  b.Open();
  AddRow(b, {"2", "1.5", nullptr, nullptr});
  AddRow(b, {"3", "-2", nullptr, nullptr});
  AddRow(b, {nullptr, nullptr, nullptr, nullptr});
  b.Close();
}

// The engine lives for one input at a time: its globals must be gone before the process's
// thread-local state is, which static destruction would not ensure.
const std::string& Pristine() {
  static const std::string folder = [] {
    orv::TOrvelEngineScope engine;
    std::string path = orv::fuzz::Scratch() + "/pristine";
    CreatePristine(path);
    return path;
  }();
  return folder;
}

void Run(const std::string& sql) {
  const std::string work = orv::fuzz::Scratch() + "/work";
  std::filesystem::remove_all(work);
  std::filesystem::copy(Pristine(), work, std::filesystem::copy_options::recursive);
  orv::TOrvelEngineScope engine;
  try {
    orv::TOrvelQuery query;
    query.SetDatabaseName(work + "/");
    query.SQL().SetText(sql);
    try {
      query.Open();
    } catch (const orv::EOrvException& e) {
      if (e.NativeError() != 1088) throw;
      query.ExecSQL();
      return;
    }
    int rows = 0;
    for (query.First(); !query.Eof() && rows < 1000; query.Next(), ++rows)
      for (int f = 0; f < query.FieldCount(); ++f) {
        orv::TField* field = query.Fields()[f];
        if (field->IsBlob())
          (void)query.CreateBlobStream(field, orv::bmRead);
        else
          (void)field->AsString();
      }
    query.Close();
  } catch (const orv::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  Run(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
