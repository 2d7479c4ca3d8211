/*
 * Keeps the main query's text and current result, and binds the result to a data source. The
 * result dataset belongs to the TCatalogueSql object. The constructor sets its BeforeResultChange
 * hook to detach the source and clear result_ whenever that object drops a result, and the
 * destructor removes the hook.
 */
#include "app/data/main_query.h"

#include <fmt/format.h>

#include "app/data/catalogue_sql.h"
#include "platform/data_source.h"
#include "platform/dataset.h"
#include "platform/field.h"

namespace orv::app {

TMainQuery::TMainQuery(TCatalogueSql& sql, TDataSource& source) : sql_(sql), source_(source) {
  sql_.BeforeResultChange = [this] {
    source_.SetDataSet(nullptr);
    result_ = nullptr;
  };
}

TMainQuery::~TMainQuery() {
  // The hook is removed only after Close, so closing still detaches the source.
  Close();
  sql_.BeforeResultChange = nullptr;
}

void TMainQuery::SetSQL(std::vector<std::string> lines) {
  Close();
  lines_ = std::move(lines);
}

void TMainQuery::Open() {
  // Changing the text goes through SetSQL, which closes first, so an open query already shows
  // lines_.
  if (Active()) return;
  result_ = sql_.Open(lines_);
  source_.SetDataSet(result_);
}

void TMainQuery::Close() {
  sql_.Close();
}

void TMainQuery::Run(std::vector<std::string> lines) {
  // If sql_.Open throws, lines_ and result_ stay as they were; the new lines are kept only after
  // it succeeds.
  TDataSet* result = sql_.Open(lines);
  lines_ = std::move(lines);
  result_ = result;
  source_.SetDataSet(result_);
}

std::string TMainQuery::FullName() const {
  // Reads the current record's fields by name, in the same format as the data module's FullName
  // calculated field.
  if (result_ == nullptr || result_->IsEmpty()) return {};
  return fmt::format("{} {} {}", result_->FieldByName("CarYear")->AsString(),
                     result_->FieldByName("ProducerCarName")->AsString(),
                     result_->FieldByName("ModelName")->AsString());
}

}  // namespace orv::app
