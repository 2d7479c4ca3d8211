#pragma once

#include <fmt/format.h>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "platform/exception.h"

namespace orv {

// Counts one level of nesting for the length of a rule; too deep a level raises before the
// rule recurses further.
class TOrvExpression::TNesting {
 public:
  explicit TNesting(TOrvExpression& parser, int levels = 1) : parser_(parser), levels_(levels) {
    parser_.nesting_ += levels_;
    if (parser_.nesting_ > kMaxNesting) {
      parser_.nesting_ -= levels_;
      throw Exception(
          fmt::format("Expression is nested too deeply (more than {} levels) at line {}, column {}",
                      kMaxNesting, parser_.Token.Line, parser_.Token.Column));
    }
  }
  ~TNesting() { parser_.nesting_ -= levels_; }
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TOrvExpression& parser_;
  int levels_;
};

}  // namespace orv
