#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {
class TDataSet;
}

namespace orv::app {

// The main query's SELECT, in one line: every model with the names of its six references.
const std::string& MainSelect();

// Where the catalogue's statements run: the main query's text with its open result, and the
// scratch statements that change the models. The data module sees only this, so the way
// statements are run can change under it.
class TCatalogueSql {
 public:
  virtual ~TCatalogueSql() = default;
  // Runs before a result is freed (a new one replacing it, or Close), while it is still valid,
  // so that whatever shows it can let go of it.
  std::function<void()> BeforeResultChange;
  // Runs lines (one statement) and answers its open, read-only result, which lives until the
  // next successful Open or Close. On failure the previous result stays open.
  virtual TDataSet* Open(const std::vector<std::string>& lines) = 0;
  virtual void Close() = 0;
  // Runs "Delete from Main" / "Where ID = :ID" for id.
  virtual void DeleteModel(int32_t id) = 0;
};

// Statements run by the SQL execution layer's own commands on the database database_name.
std::unique_ptr<TCatalogueSql> MakeCommandSql(const std::string& database_name,
                                              const std::string& database_file_name);

}  // namespace orv::app
