#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sql/orv_value.h"
#include "engine/sqlexec/commands/orvel_ddl_alter_table.h"
#include "engine/sqlexec/commands/orvel_ddl_create_index.h"
#include "engine/sqlexec/commands/orvel_ddl_create_table.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_index.h"
#include "engine/sqlexec/commands/orvel_ddl_drop_table.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {

// The definition command a statement's first keywords select, parsed and checked for leftover
// tokens the way the script processor does it.
inline std::unique_ptr<TOrvelSQLCommand> ParseDefinition(TOrvelLexer& lexer) {
  lexer.NextCommand();
  TToken first, second;
  lexer.GetCurrentToken(first);
  lexer.PeekNextToken(second);
  const bool table = TOrvelLexer::IsReservedWord(second, rwTABLE);
  std::unique_ptr<TOrvelSQLCommand> command;
  if (TOrvelLexer::IsReservedWord(first, rwCREATE)) {
    if (table)
      command = std::make_unique<TOrvelDDLCreateTable>(&lexer);
    else
      command = std::make_unique<TOrvelDDLCreateIndex>(&lexer);
  } else if (TOrvelLexer::IsReservedWord(first, rwDROP)) {
    if (table)
      command = std::make_unique<TOrvelDDLDropTable>(&lexer);
    else
      command = std::make_unique<TOrvelDDLDropIndex>(&lexer);
  } else {
    command = std::make_unique<TOrvelDDLAlterTable>(&lexer);
  }
  command->CheckAllTokensUsed();
  return command;
}

// The native code a statement's parse raises; 0 when it parses.
inline int ParseCode(const std::string& sql) {
  try {
    TOrvelLexer lexer(sql, nullptr);
    ParseDefinition(lexer);
    return 0;
  } catch (const EOrvException& e) {
    return e.NativeError();
  }
}

// A folder database that definition statements run on.
class DefinitionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    query_.DatabaseName = dir_.path();
  }

  // Moves the database to a new empty folder, so that each case of a table starts afresh.
  void FreshDatabase(const std::string& name) {
    query_.DatabaseName = dir_.path() + "/" + name;
    std::filesystem::create_directories(query_.DatabaseName);
  }

  void Exec(const std::string& sql) {
    TOrvelLexer lexer(sql, nullptr);
    ParseDefinition(lexer)->Execute(query_, true);
  }

  // The native code a statement raises; 0 when it runs.
  int ExecCode(const std::string& sql) {
    try {
      Exec(sql);
      return 0;
    } catch (const EOrvException& e) {
      return e.NativeError();
    }
  }

  std::unique_ptr<TOrvelTable> Table(const std::string& name, const std::string& password = "") {
    auto table = std::make_unique<TOrvelTable>();
    table->SetDatabaseName(query_.DatabaseName);
    table->SetTableName(name);
    table->SetPassword(password);
    return table;
  }

  // "name TYPE(size) NOT NULL, ... | index(fields)PUDC, ..." of the open table: fields in table
  // order, indexes other than the automatic ones, with the digits of a primary index's drawn
  // name shown as "#".
  static std::string Describe(TOrvelTable& table) {
    std::string text;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const TFieldDef* def = table.FieldDefs()[i];
      text += (i > 0 ? ", " : "") + def->Name() + " " + TypeName(def->DataType());
      if (def->Size() != 0) text += "(" + std::to_string(def->Size()) + ")";
      if (def->Required()) text += " NOT NULL";
    }
    text += " |";
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
      const TIndexDef* def = table.IndexDefs()[i];
      if (def->Name().starts_with("@")) continue;
      std::string name = def->Name();
      if (name.starts_with("PK_")) {
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
          name.pop_back();
        name += "#";
      }
      text += " " + name + "(" + def->Fields() + ")";
      if (def->Options() & ixPrimary) text += "P";
      if (def->Options() & ixUnique) text += "U";
      if (!def->DescFields().empty()) text += " desc " + def->DescFields();
      if (!def->CaseInsFields().empty()) text += " nocase " + def->CaseInsFields();
    }
    return text;
  }

  std::string Describe(const std::string& name, const std::string& password = "") {
    auto table = Table(name, password);
    table->Open();
    return Describe(*table);
  }

  static std::string TypeName(TFieldType type) {
    for (const TOrvFieldTypeInfo& info : FieldTypeTable())
      if (info.Type == type) return std::string(info.SqlName);
    return "?";
  }

  TOrvQueryContext query_;
};

}  // namespace orv::testing
