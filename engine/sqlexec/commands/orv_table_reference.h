#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sqlexec/expressions/orv_expression.h"

namespace orv {

// One entry of a FROM list: a stored table, or a join of two references.
struct TOrvTableReference {
  bool IsJoin = false;
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  uint8_t JoinType = 0;  // 0 cross, 1 inner, 3 left, 4 right, 5 full
  std::unique_ptr<TOrvTableReference> LeftRef;
  std::unique_ptr<TOrvTableReference> RightRef;
  std::vector<std::string> UsingList;
  std::unique_ptr<TOrvExpression> OnCondition;
};

struct TOrvSortSpecification {
  std::string TableName;
  std::string FieldName;
  bool Descending = false;
};

}  // namespace orv
