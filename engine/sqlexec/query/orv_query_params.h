#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/orv_lexer.h"
#include "engine/sql/orv_value.h"

namespace orv {

class TParam;
class TParams;

// The value the lexer substitutes for a parameter: its type, NULL or not; BLOB types carry
// their bytes. An untyped parameter is a NULL string.
void ParamToValue(const TParam& param, TOrvValue& value);

// A component's parameter list as the lexer reads it, converted once when made.
class TOrvQueryParams : public TOrvParams {
 public:
  explicit TOrvQueryParams(const TParams& params);
  // Takes the list's values again, but for the positions marked skipped, which are left as they
  // are; false, with the values partly taken, when its names are no longer the ones this was
  // made from.
  bool Refresh(const TParams& params, const std::vector<bool>& skipped);
  const TOrvValue* FindParam(std::string_view name) const override;
  int32_t Count() const { return static_cast<int32_t>(values_.size()); }
  // The position FindParam finds the name at, -1 for none; it holds while Refresh succeeds.
  int32_t IndexOf(std::string_view name) const;
  const TOrvValue& ValueAt(int32_t index) const {
    return values_[static_cast<size_t>(index)].second;
  }
  TOrvValue& ValueAt(int32_t index) { return values_[static_cast<size_t>(index)].second; }

 private:
  std::vector<std::pair<std::string, TOrvValue>> values_;
};

}  // namespace orv
