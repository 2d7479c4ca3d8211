#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/orvel_data_manager.h"
#include "engine/sqlexec/commands/orvel_sql_delete.h"
#include "engine/sqlexec/commands/orvel_sql_insert.h"
#include "engine/sqlexec/commands/orvel_sql_update.h"
#include "tests/sqlexec/commands/query_fixture.h"

namespace orv::testing {

// Drives the data-changing commands the way the script processor does.
class DmlTest : public QueryTest {
 protected:
  // Builds the command that the first word names, parsing it.
  static std::unique_ptr<TOrvelSQLCommand> Parse(TOrvelLexer& lexer) {
    TToken token;
    lexer.GetCurrentToken(token);
    if (TOrvelLexer::IsReservedWord(token, rwINSERT))
      return std::make_unique<TOrvelSQLInsert>(&lexer);
    if (TOrvelLexer::IsReservedWord(token, rwUPDATE))
      return std::make_unique<TOrvelSQLUpdate>(&lexer);
    if (TOrvelLexer::IsReservedWord(token, rwDELETE))
      return std::make_unique<TOrvelSQLDelete>(&lexer);
    return std::make_unique<TOrvelSQLUnion>(&lexer);
  }

  // Parses every statement first, as a script is, then runs them; gives the rows affected.
  int Exec(const std::string& sql, const TOrvParams* params = nullptr) {
    TOrvelLexer lexer(sql, params);
    std::vector<std::unique_ptr<TOrvelSQLCommand>> commands;
    while (lexer.NextCommand()) {
      commands.push_back(Parse(lexer));
      commands.back()->CheckAllTokensUsed();
    }
    for (auto& command : commands) command->Execute(query_, true);
    return query_.RowsAffected;
  }

  int ExecCode(const std::string& sql, const TOrvParams* params = nullptr) {
    return NativeErrorOf([&] { Exec(sql, params); });
  }

  // A table's records in its order, fields then the visible identifier, "|" between them;
  // NULL is empty and BLOB data is shown as its bytes.
  std::vector<std::string> Contents(const std::string& name, const std::string& password = "") {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    table.SetPassword(password);
    table.Open();
    const auto& files = table.DataManager()->Table();
    const auto fields = static_cast<int32_t>(files.Fields().size());
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string line;
      for (int32_t f = 0; f < fields; ++f) {
        TOrvValue value;
        table.GetFieldValue(value, f, true);
        if (f > 0) line += '|';
        if (value.IsNull()) continue;
        if (value.DataType() >= ftBlob && value.DataType() <= ftFmtMemo)
          line += std::string(reinterpret_cast<const char*>(value.Data()),
                              static_cast<size_t>(value.DataSize()));
        else
          line += value.AsString();
      }
      if (files.Header().IdVisibility == kIdentifierVisible) {
        TOrvValue value;
        table.GetFieldValue(value, -1, true);
        line += "|" + value.AsString();
      }
      rows.push_back(line);
    }
    return rows;
  }

  // A table of the given fields (all created in the test folder).
  void CreateTable(const std::string& name,
                   const std::vector<std::pair<std::string, TFieldType>>& fields,
                   const std::string& password = "") {
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    for (const auto& [field, type] : fields)
      table.FieldDefs().Add(field, type, type == ftString ? 20 : 0);
    if (!password.empty()) {
      table.SetEncrypted(true);
      table.SetPassword(password);
    }
    table.CreateTable();
  }
};

}  // namespace orv::testing
