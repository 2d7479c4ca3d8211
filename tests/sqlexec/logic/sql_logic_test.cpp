// Runs every *.test file of this folder against a fresh database of its own. A file is a
// sequence of records separated by blank lines; a line starting with "#" is a comment.
//
//   table NAME COLUMN TYPE[(SIZE)], ...   creates NAME through the table component; each
//   1|one|NULL                            following line is a row: "|"-separated values,
//                                         NULL for none, spaces kept
//
//   param NAME TYPE VALUE                 lines before a statement or query bind its :NAME
//                                         (TYPE integer, float, string or null)
//
//   statement ok                          runs the SQL below it: opened when it yields rows,
//   statement error CODE|TEXT             else executed. CODE is the engine's native code, a
//   open error CODE|TEXT                  TEXT must be part of the message; "open" uses Open
//   SQL lines                             only, as the application does
//
//   query [rowsort] [names]               opens the SQL and compares its rows ("|"-separated,
//   SQL lines                             NULL for none); rowsort sorts both sides first,
//   ----                                  names expects a first line of the field names
//   expected rows
//
// Types are the SQL names of the engine's field types: INTEGER, STRING(20), FLOAT, AUTOINC,
// LOGICAL, DATE, MEMO, BLOB ...

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sql/orv_value.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/field.h"
#include "platform/value_text.h"
#include "tests/components/engine_fixture.h"

namespace orv::testing {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct Record {
  int line = 0;
  std::vector<std::string> lines;
};

std::vector<Record> ReadRecords(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Record> records;
  Record current;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "#")) continue;
    if (Trim(line).empty()) {
      if (!current.lines.empty()) records.push_back(std::move(current));
      current = {};
      continue;
    }
    if (current.lines.empty()) current.line = number;
    current.lines.push_back(line);
  }
  if (!current.lines.empty()) records.push_back(std::move(current));
  return records;
}

class SqlLogicTest : public EngineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void RunFile(const std::filesystem::path& file) {
    for (const Record& record : ReadRecords(file)) {
      SCOPED_TRACE(file.filename().string() + ":" + std::to_string(record.line));
      try {
        RunRecord(record);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected failure: " << e.what();
      }
    }
  }

 private:
  void RunRecord(const Record& record) {
    size_t first = 0;
    while (first < record.lines.size() && StartsWith(record.lines[first], "param "))
      AddParam(record.lines[first++].substr(6));
    if (first == record.lines.size()) return;
    const std::string& head = record.lines[first];
    const std::vector<std::string> body(record.lines.begin() + static_cast<ptrdiff_t>(first) + 1,
                                        record.lines.end());
    if (StartsWith(head, "table ")) return CreateTable(head.substr(6), body);
    if (head == "statement ok") return Statement(Join(body), false, {});
    if (StartsWith(head, "statement error ")) return Statement(Join(body), false, head.substr(16));
    if (StartsWith(head, "open error ")) return Statement(Join(body), true, head.substr(11));
    if (StartsWith(head, "query")) return Query(head, body);
    FAIL() << "unknown record: " << head;
  }

  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  void CreateTable(const std::string& spec, const std::vector<std::string>& rows) {
    const std::string name = Trim(spec.substr(0, spec.find(' ')));
    TOrvelTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName(name);
    for (const std::string& column : Split(spec.substr(spec.find(' ') + 1), ',')) {
      std::istringstream words(column);
      std::string field, type;
      words >> field >> type;
      int size = 0;
      if (const size_t open = type.find('('); open != std::string::npos) {
        size = std::stoi(type.substr(open + 1));
        type.resize(open);
      }
      const uint8_t code = SqlTypeByName(type);
      ASSERT_NE(code, 0) << "unknown type " << type;
      if (size == 0 && (code == ftString || code == ftWideString)) size = 20;
      table.FieldDefs().Add(field, static_cast<TFieldType>(code), size);
    }
    table.CreateTable();
    table.Open();
    std::vector<TField*> fields;
    for (int f = 0; f < table.FieldCount(); ++f)
      if (table.Fields()[f]->DataType() != ftAutoInc) fields.push_back(table.Fields()[f]);
    for (const std::string& row : rows) {
      const std::vector<std::string> values = Split(row, '|');
      ASSERT_EQ(values.size(), fields.size()) << row;
      table.Append();
      for (size_t f = 0; f < values.size(); ++f)
        if (values[f] != "NULL") fields[f]->SetAsString(values[f]);
      table.Post();
    }
    table.Close();
  }

  void AddParam(const std::string& spec) {
    std::istringstream words(spec);
    std::string name, type, value;
    words >> name >> type;
    std::getline(words, value);
    value = Trim(value);
    params_.emplace_back(name, type, value);
  }

  void Prepare(TOrvelQuery& query, const std::string& sql) {
    query.SetDatabaseName(dir_.path());
    query.SQL().SetText(sql);
    const auto params = std::move(params_);
    params_.clear();
    for (const auto& [name, type, value] : params) {
      TParam* param = query.Params().FindParam(name);
      ASSERT_NE(param, nullptr) << "no parameter " << name;
      if (type == "integer")
        param->SetAsInteger(std::stoi(value));
      else if (type == "float")
        param->SetAsFloat(std::stod(value));
      else if (type == "string")
        param->SetAsString(value);
      else
        param->SetDataType(ftInteger);
    }
  }

  // The error an expectation names: digits are a native code, anything else part of the text.
  // Answers whether run raised.
  static bool CheckError(const std::string& expected, const std::function<void()>& run) {
    std::string message;
    int code = 0;
    try {
      run();
    } catch (const EOrvException& e) {
      message = e.what();
      code = e.NativeError();
    } catch (const std::exception& e) {
      message = e.what();
      code = -1;
    }
    const bool numeric =
        !expected.empty() &&
        std::all_of(expected.begin(), expected.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric)
      EXPECT_EQ(code, std::stoi(expected)) << message;
    else if (message.empty())
      ADD_FAILURE() << "no error; expected " << expected;
    else
      EXPECT_NE(message.find(expected), std::string::npos) << message;
    return code != 0;
  }

  void Statement(const std::string& sql, bool open_only, const std::string& error) {
    SCOPED_TRACE(sql);
    TOrvelQuery query;
    Prepare(query, sql);
    const auto run = [&] {
      if (open_only) {
        query.Open();
        return;
      }
      try {
        query.Open();
      } catch (const EOrvException& e) {
        if (e.NativeError() != 1088) throw;
        query.ExecSQL();
      }
    };
    if (error.empty()) {
      run();
    } else if (CheckError(error, run)) {
      EXPECT_FALSE(query.Active()) << "a failed open leaves the query open";
    }
  }

  void Query(const std::string& head, const std::vector<std::string>& body) {
    const auto separator = std::find(body.begin(), body.end(), "----");
    ASSERT_NE(separator, body.end()) << "query without ----";
    const std::string sql = Join({body.begin(), separator});
    SCOPED_TRACE(sql);
    std::vector<std::string> expected(separator + 1, body.end());
    const bool rowsort = head.find("rowsort") != std::string::npos;
    const bool names = head.find("names") != std::string::npos;
    TOrvelQuery query;
    Prepare(query, sql);
    query.Open();
    std::vector<std::string> actual;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string line;
      for (int f = 0; f < query.FieldCount(); ++f) {
        if (f > 0) line += '|';
        TField* field = query.Fields()[f];
        line += field->IsNull() ? "NULL" : field->AsString();
      }
      actual.push_back(line);
    }
    if (rowsort) {
      std::sort(actual.begin(), actual.end());
      std::sort(expected.begin() + (names ? 1 : 0), expected.end());
    }
    if (names) {
      std::string line;
      for (int f = 0; f < query.FieldCount(); ++f) {
        if (f > 0) line += '|';
        line += query.Fields()[f]->FieldName();
      }
      actual.insert(actual.begin(), line);
    }
    EXPECT_EQ(actual, expected);
  }

  std::vector<std::tuple<std::string, std::string, std::string>> params_;
};

TEST_P(SqlLogicTest, File) {
  RunFile(std::filesystem::path(ORV_SQL_LOGIC_DIR) / GetParam());
}

std::vector<std::string> LogicFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ORV_SQL_LOGIC_DIR))
    if (entry.path().extension() == ".test") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlLogicTest, ::testing::ValuesIn(LogicFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.substr(0, info.param.find('.'));
                         });

}  // namespace
}  // namespace orv::testing
