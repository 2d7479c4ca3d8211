#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Cuts SQL text, given in pieces as it is read, into ";"-separated statements. A ";" inside
// '...' or "..." (a doubled quote stays inside), [...] or a -- or /* */ comment does not end a
// statement. Blanks and comments before a statement are left out, and statements of nothing
// else are dropped.
class TSqlStatementSplitter {
 public:
  void Add(std::string_view text);
  // The next complete statement, trimmed, without its ";"; false when none is complete.
  bool Next(std::string& statement);
  // At the end of the input: the statement left without a ";", if it holds anything.
  std::optional<std::string> Finish();
  // Whether an unfinished statement, quote or comment is waiting for more text.
  bool Pending();
  // The line (from 1) the last statement given out started on.
  int64_t StatementLine() const { return statement_line_; }

 private:
  enum class TState { Plain, Quote, LineComment, BlockComment };

  void Scan();
  std::string Take(size_t end);

  std::string text_;
  size_t scanned_ = 0;
  TState state_ = TState::Plain;
  char closing_ = 0;
  bool has_content_ = false;
  int64_t line_ = 1;        // line at text_[scanned_]
  int64_t start_line_ = 1;  // line of the first content of the current statement
  int64_t statement_line_ = 0;
  std::optional<size_t> complete_;  // end of a complete statement in text_
};

}  // namespace orv
