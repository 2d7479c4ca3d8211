#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/variant.h"

namespace orv {

class TOrvValue;

// A sub-query as expression nodes run it: the query component behind it lives in a higher
// layer and registers a factory here.
class TOrvSubQuery {
 public:
  virtual ~TOrvSubQuery() = default;

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  // The first column of the current row, its type and size.
  virtual void FirstColumnValue(TOrvValue& value) = 0;
  virtual uint8_t FirstColumnType() = 0;
  virtual int32_t FirstColumnSize() = 0;
  // Whether a row's first column equals key (the dataset's locate, no options).
  virtual bool LocateFirstColumn(const Variant& key) = 0;
};

struct TOrvSubQueryPlace {
  std::string SQLText;
  std::string SessionName;
  std::string DatabaseName;
  std::string DatabaseFileName;
};

using TOrvSubQueryFactory = std::function<std::unique_ptr<TOrvSubQuery>(const TOrvSubQueryPlace&)>;

// Replaces the factory; an empty one makes sub-queries fail.
void SetSubQueryFactory(TOrvSubQueryFactory factory);
// A new, unopened sub-query; raises when no factory is registered.
std::unique_ptr<TOrvSubQuery> CreateSubQuery(const TOrvSubQueryPlace& place);

}  // namespace orv
