#pragma once

#include <string>
#include <vector>

#include "platform/params.h"

namespace orv {

// Binds each NAME=VALUE (UTF-8) as a parameter of params: VALUE in single quotes is text (the
// quotes removed); otherwise a whole number binds as an integer (a largeint beyond 32 bits), a
// decimal number such as 2.5 or 1e-3 as a float, and anything else as text. A name given twice
// keeps the last value. Raises TCliUsageError for an item without "=" or a name, TCliFailure for
// text code page 1251 cannot hold.
void BindSqlParams(const std::vector<std::string>& items, TParams& params);

}  // namespace orv
