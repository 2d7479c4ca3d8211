#pragma once

#include <string>
#include <vector>

namespace orv {
class TDataSet;
class TDataSource;
}  // namespace orv

namespace orv::app {

class TCatalogueSql;

// The main query: its SQL lines and, while open, the read-only result its data source shows.
class TMainQuery {
 public:
  TMainQuery(TCatalogueSql& sql, TDataSource& source);
  ~TMainQuery();

  const std::vector<std::string>& SQL() const { return lines_; }
  // Replaces the text; the query closes.
  void SetSQL(std::vector<std::string> lines);
  void Open();
  void Close();
  bool Active() const { return result_ != nullptr; }
  TDataSet* DataSet() const { return result_; }
  // Replaces the text and opens it. When the new text fails, the previous text and result
  // stay, so the grid keeps what it showed.
  void Run(std::vector<std::string> lines);

  // The calculated name of the current record: the real car's year, its maker and the model's
  // name, separated by single blanks; empty when there is no record.
  std::string FullName() const;

 private:
  TCatalogueSql& sql_;
  TDataSource& source_;
  std::vector<std::string> lines_;
  TDataSet* result_ = nullptr;
};

}  // namespace orv::app
