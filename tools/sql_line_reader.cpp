/*
 * Provides two TSqlLineReader implementations for the SQL shell: one reads plain lines from a
 * stream, the other reads terminal input through editline with line editing and history. The
 * factories return them, and IsTerminal lets the caller choose between them.
 */
#include "tools/sql_line_reader.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>

namespace orv {

namespace {

class TStreamLineReader : public TSqlLineReader {
 public:
  explicit TStreamLineReader(std::istream& in) : in_(in) {}
  bool ReadLine(const char*, std::string& line) override {
    if (!std::getline(in_, line)) return false;
    // Strips a trailing carriage return, so CRLF input gives the same lines as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  bool Interactive() const override { return false; }

 private:
  std::istream& in_;
};

class TTerminalLineReader : public TSqlLineReader {
 public:
  // History starts with the reader and is cleared when it is destroyed.
  explicit TTerminalLineReader(std::ostream& out) : out_(out) { using_history(); }
  ~TTerminalLineReader() override { clear_history(); }

  bool ReadLine(const char* prompt, std::string& line) override {
    // Flushing first makes earlier results appear before the prompt.
    out_.flush();
    char* read = readline(prompt);
    if (read == nullptr) return false;
    line = read;
    // readline returns a malloc'd buffer, so it is released with free.
    std::free(read);
    // Lines holding only spaces and tabs stay out of the history.
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return true;
  }
  bool Interactive() const override { return true; }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<TSqlLineReader> NewStreamLineReader(std::istream& in) {
  return std::make_unique<TStreamLineReader>(in);
}

std::unique_ptr<TSqlLineReader> NewTerminalLineReader(std::ostream& out) {
  return std::make_unique<TTerminalLineReader>(out);
}

bool IsTerminal(int fd) {
  // isatty returns 1 only when the descriptor is a terminal.
  return ::isatty(fd) == 1;
}

}  // namespace orv
