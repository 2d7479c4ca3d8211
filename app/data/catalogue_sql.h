#pragma once

#include <string>
#include <vector>

#include "platform/string_list.h"

namespace orv::app {

// Replaces a query's text with these lines in one change, so the query sees one new text.
void SetQueryText(TStrings& sql, const std::vector<std::string>& lines);

// The main query's SELECT, in one line: every model with the names of its six references.
const std::string& MainSelect();
// The design-time text of the scratch query: the INSERT of a model with its 11 parameters.
const std::vector<std::string>& InsertModelLines();

}  // namespace orv::app
