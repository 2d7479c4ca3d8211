#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace orv {

// Where the shell takes its lines from.
class TSqlLineReader {
 public:
  virtual ~TSqlLineReader() = default;
  // The next line without its line break; false at the end of the input. prompt is shown
  // first when the reader talks to a person.
  virtual bool ReadLine(const char* prompt, std::string& line) = 0;
  virtual bool Interactive() const = 0;
};

// Lines of a stream, without prompts.
std::unique_ptr<TSqlLineReader> NewStreamLineReader(std::istream& in);

// Lines typed at the terminal on standard input, with line editing and history; out is
// flushed before each prompt so that results come first.
std::unique_ptr<TSqlLineReader> NewTerminalLineReader(std::ostream& out);

// Whether the file descriptor is a terminal, and so the shell talks to a person.
bool IsTerminal(int fd);

}  // namespace orv
