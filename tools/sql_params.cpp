/*
 * Turns --param NAME=VALUE items into bound entries of a TParams, reusing a parameter that already
 * exists so a repeated name ends with its last value. The value's type is picked in order: quoted
 * text, 32-bit integer, 64-bit integer, floating-point number, then plain text.
 */
#include "tools/sql_params.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "tools/cli_arguments.h"
#include "tools/orvdb_values.h"

namespace orv {

void BindSqlParams(const std::vector<std::string>& items, TParams& params) {
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    // For example, "=5" (empty name) and "x" (no equals sign) are rejected.
    if (equals == std::string::npos || equals == 0)
      throw TCliUsageError{fmt::format("--param \"{}\" is not NAME=VALUE", item)};
    std::string name = CliToEngineText(item.substr(0, equals), "the parameter name");
    // The leading colon is optional, so ":id=1" and "id=1" bind the same parameter; ":=1" leaves
    // no name and is rejected.
    if (name[0] == ':') name.erase(0, 1);
    if (name.empty()) throw TCliUsageError{fmt::format("--param \"{}\" has no name", item)};
    const std::string value = item.substr(equals + 1);
    TParam* param = params.FindParam(name);
    if (param == nullptr) param = params.CreateParam(ftUnknown, name, ptInput);
    int64_t integer = 0;
    double number = 0;
    // For example, "'42'" binds as the text "42" rather than as a number.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      param->SetAsString(CliToEngineText(value.substr(1, value.size() - 2), "the parameter value"));
    else if (ParseInt64(value, integer) && integer >= std::numeric_limits<int32_t>::min() &&
             integer <= std::numeric_limits<int32_t>::max())
      param->SetAsInteger(static_cast<int32_t>(integer));
    else if (ParseInt64(value, integer))
      param->SetAsLargeInt(integer);
    else if (ParseDouble(value, number))
      param->SetAsFloat(number);
    else
      param->SetAsString(CliToEngineText(value, "the parameter value"));
    param->SetBound(true);
  }
}

}  // namespace orv
