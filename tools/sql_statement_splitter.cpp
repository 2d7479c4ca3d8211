/*
 * Splits buffered SQL text with a character state machine. Add only appends to text_. Scan walks
 * text_ from scanned_, updating the state, line count and content flag, until it meets a ";"
 * outside quotes and comments. Next cuts the statement there and drops the consumed text, and
 * Finish flushes what is left at end of input. Pending and Next both call Scan first, so the state
 * covers all text added so far.
 */
#include "tools/sql_statement_splitter.h"

namespace orv {

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// For example, "  SELECT 1 \n" gives "SELECT 1".
std::string Trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

void TSqlStatementSplitter::Add(std::string_view text) {
  text_ += text;
}

// Advances until a ";" ends a statement (complete_ set) or the text runs out.
void TSqlStatementSplitter::Scan() {
  while (!complete_ && scanned_ < text_.size()) {
    const char c = text_[scanned_];
    const bool last = scanned_ + 1 == text_.size();
    // The first character of a two-character mark waits for the next piece of text.
    if (last && ((state_ == TState::Plain && (c == '-' || c == '/')) ||
                 (state_ == TState::BlockComment && c == '*')))
      return;
    const char next = last ? '\0' : text_[scanned_ + 1];
    size_t step = 1;
    switch (state_) {
      case TState::Plain:
        if (c == ';') {
          // complete_ ends the outer loop after this step, so scanned_ stops just past the ";".
          complete_ = scanned_;
        } else if (c == '-' && next == '-') {
          state_ = TState::LineComment;
          step = 2;
        } else if (c == '/' && next == '*') {
          state_ = TState::BlockComment;
          step = 2;
        } else if (!Blank(c)) {
          if (!has_content_) {
            // Blanks and comments before a statement are not part of it.
            start_line_ = line_;
            // Erasing the skipped text keeps leading blanks and comments out of the statement;
            // scanned_ becomes 0 so it still indexes the same character.
            text_.erase(0, scanned_);
            scanned_ = 0;
          }
          has_content_ = true;
          if (c == '\'' || c == '"' || c == '[') {
            state_ = TState::Quote;
            closing_ = c == '[' ? ']' : c;
          }
        }
        break;
      case TState::Quote:
        // A doubled closing character leaves and enters the quote again.
        if (c == closing_) state_ = TState::Plain;
        break;
      case TState::LineComment:
        if (c == '\n') state_ = TState::Plain;
        break;
      case TState::BlockComment:
        if (c == '*' && next == '/') {
          state_ = TState::Plain;
          step = 2;
        }
        break;
    }
    // A two-character mark moves two places, and each newline stepped over advances line_, so
    // line_ stays the line of text_[scanned_].
    for (size_t i = 0; i < step && scanned_ < text_.size(); ++i)
      if (text_[scanned_++] == '\n') ++line_;
  }
}

std::string TSqlStatementSplitter::Take(size_t end) {
  std::string statement = Trimmed(std::string_view(text_).substr(0, end));
  statement_line_ = start_line_;
  return statement;
}

bool TSqlStatementSplitter::Pending() {
  Scan();
  return has_content_ || state_ != TState::Plain;
}

bool TSqlStatementSplitter::Next(std::string& statement) {
  // A statement of only blanks or comments, or an empty one as in ";;", is dropped, and the loop
  // scans for the next one.
  for (;;) {
    Scan();
    if (!complete_) return false;
    const size_t end = *complete_;
    const bool content = has_content_;
    std::string taken = Take(end);
    if (text_[end] == '\n') ++line_;
    // Scan left scanned_ one past the ";", so erasing through it and resetting scanned_ to 0 keeps
    // both in step; line_ already counts the erased text.
    text_.erase(0, end + 1);
    scanned_ = 0;
    complete_.reset();
    has_content_ = false;
    if (content) {
      statement = std::move(taken);
      return true;
    }
  }
}

std::optional<std::string> TSqlStatementSplitter::Finish() {
  // The held-back last character is looked at now that no more text comes.
  while (scanned_ < text_.size()) {
    const char c = text_[scanned_];
    // Only the content flag changes here, not the comment state, so a held-back "-" or "/" at the
    // very end counts as content.
    if (state_ == TState::Plain && !Blank(c)) {
      if (!has_content_) start_line_ = line_;
      has_content_ = true;
    }
    if (c == '\n') ++line_;
    ++scanned_;
  }
  std::optional<std::string> rest;
  // Content followed by an unclosed quote or comment still comes out whole. A comment with nothing
  // before it gives no statement.
  if (has_content_) rest = Take(text_.size());
  text_.clear();
  scanned_ = 0;
  // The state is reset so the splitter can take new text, while line_ keeps counting.
  state_ = TState::Plain;
  has_content_ = false;
  return rest;
}

}  // namespace orv
