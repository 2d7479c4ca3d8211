#pragma once

#include <string>
#include <vector>

namespace orv::app {

// The main query's SELECT, in one line: every model with the names of its six references.
const std::string& MainSelect();
// The design-time text of the scratch query: the INSERT of a model with its 11 parameters.
const std::vector<std::string>& InsertModelLines();

}  // namespace orv::app
