/*
 * Runs the orvdb binary's sql shell as a child process, once on a pseudo-terminal and once behind
 * a pipe. The two runs show that the shell prompts and carries on after errors only when its input
 * is a terminal. RunInTerminal drives the child through forkpty and collects its output until the
 * terminal closes or 30 seconds pass. RunWithPipe goes through popen and a shell pipeline.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Session {
  std::string output;  // standard output and error together
  int status = -1;
};

int ExitStatus(int wait_status) {
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL gives 137.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs orvdb sql DB with a pseudo-terminal as its standard input, output and error, typing
// input; gives up after 30 seconds so that a shell that never ends fails the test.
Session RunInTerminal(const std::string& db, const std::string& input) {
  Session session;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return session;
  // The child sets TERM to dumb and execs the binary; exit status 127 marks an exec that failed.
  if (pid == 0) {
    ::setenv("TERM", "dumb", 1);
    ::execl(ORVDB_BINARY, ORVDB_BINARY, "sql", db.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // All input is typed at once, before any reading; the terminal holds it until the shell reads.
  if (::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    ADD_FAILURE() << "typing failed";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // Polls in 200 ms steps so the deadline is checked even while the child prints nothing.
    if (::poll(&fd, 1, 200) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child is gone (EIO)
    session.output.append(buffer, static_cast<size_t>(n));
  }
  int wait_status = 0;
  pid_t ended = 0;
  // Reaping is polled every 20 ms within the same deadline. A child still running is killed and
  // reaped so it does not outlive the test.
  while ((ended = ::waitpid(pid, &wait_status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    ::usleep(20000);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait_status, 0);
    ADD_FAILURE() << "the shell did not end; output: " << session.output;
  }
  ::close(master);
  session.status = ExitStatus(wait_status);
  return session;
}

Session RunWithPipe(const std::string& db, const std::string& input) {
  Session session;
  // The input goes through printf, so tests write \\n in the C++ string and printf turns it into a
  // line break. 2>&1 merges errors into the captured output.
  const std::string command = "printf '" + input + "' | " + ORVDB_BINARY + " sql '" + db + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return session;
  char buffer[4096];
  for (size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    session.output.append(buffer, n);
  session.status = ExitStatus(::pclose(pipe));
  return session;
}

TEST(OrvdbSqlTerminalTest, TerminalGetsPromptsAndKeepsGoingAfterErrors) {
  testing::TempDir dir;
  const Session session = RunInTerminal(dir.path(), "select *\nfrom x y z;\n.frobnicate\n.quit\n");
  EXPECT_EQ(session.status, 0) << session.output;
  EXPECT_THAT(session.output, HasSubstr("orvdb> "));
  EXPECT_THAT(session.output, HasSubstr("   ...> "));
  EXPECT_THAT(session.output, HasSubstr("Unexpected token 'z'"));
  EXPECT_THAT(session.output, HasSubstr("unknown command \".frobnicate\""));
}

TEST(OrvdbSqlTerminalTest, PipedInputGetsNoPromptAndEndsAtTheFirstError) {
  testing::TempDir dir;
  const Session session = RunWithPipe(dir.path(), "select * from x y z;\\n.frobnicate\\n");
  EXPECT_EQ(session.status, 1) << session.output;
  EXPECT_THAT(session.output, Not(HasSubstr("orvdb> ")));
  EXPECT_THAT(session.output, HasSubstr("line 1: Unexpected token 'z'"));
  EXPECT_THAT(session.output, Not(HasSubstr("frobnicate")));
}

}  // namespace
}  // namespace orv
