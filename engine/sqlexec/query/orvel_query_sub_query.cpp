/*
 * Adapts a query to the sub-query interface that expressions use, and registers a factory that
 * builds one adapter per sub-query place. Each adapter owns its query, points it at the place's
 * session, database and database file, and gives it the place's SQL text; the column accessors
 * read column 0 only.
 */
#include <memory>

#include "engine/sqlexec/expressions/orv_sub_query.h"
#include "engine/sqlexec/query/orvel_query.h"
#include "platform/field.h"

namespace orv {

namespace {

// A sub-query of an expression, run as a query on the database of the statement around it.
class TOrvelQuerySubQuery : public TOrvSubQuery {
 public:
  explicit TOrvelQuerySubQuery(const TOrvSubQueryPlace& place) {
    query_.SetSessionName(place.SessionName);
    query_.SetDatabaseName(place.DatabaseName);
    query_.SetDatabaseFileName(place.DatabaseFileName);
    query_.SQL().SetText(place.SQLText);
  }

  void Open() override { query_.Open(); }
  void Close() override { query_.Close(); }
  void First() override { query_.First(); }
  void Next() override { query_.Next(); }
  bool Eof() override { return query_.Eof(); }
  void FirstColumnValue(TOrvValue& value) override { query_.GetColumnValue(0, value); }
  // Type and size come from one GetColumnType call; each accessor makes its own call and returns
  // its half.
  uint8_t FirstColumnType() override {
    uint8_t type = 0;
    int32_t size = 0;
    query_.GetColumnType(0, type, size);
    return type;
  }
  int32_t FirstColumnSize() override {
    uint8_t type = 0;
    int32_t size = 0;
    query_.GetColumnType(0, type, size);
    return size;
  }
  bool LocateFirstColumn(const Variant& key) override {
    return query_.Locate(query_.Fields()[0]->FieldName(), key, 0);
  }

 private:
  TOrvelQuery query_;
};

}  // namespace

void RegisterQuerySubQueries() {
  // A function-local static is initialised once, so repeated calls set the factory only on the
  // first.
  static const bool registered = [] {
    SetSubQueryFactory([](const TOrvSubQueryPlace& place) -> std::unique_ptr<TOrvSubQuery> {
      return std::make_unique<TOrvelQuerySubQuery>(place);
    });
    return true;
  }();
  (void)registered;
}

}  // namespace orv
