// Two processes putting files into one container at once: each put is either done or refused
// because the other process is writing, and the container stays whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/files/file_test_helpers.h"
#include "tests/support/temp_dir.h"
#include "tools/orvfs_cli.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Runs the tool in this process and discards standard output; err, when given, receives the error
// text.
int Orvfs(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::ostringstream out, errors;
  const int status = RunOrvfs(args, out, errors, nullptr);
  if (err != nullptr) *err = errors.str();
  return status;
}

// Puts per process, named prefix0 to prefix39.
constexpr int kPuts = 40;

// One process's puts of prefix0 .. prefix39; the names it stored go to done, one a line.
void PutLoop(const std::string& container, const std::string& local, const std::string& prefix,
             const std::string& done) {
  std::ofstream log(done);
  for (int i = 0; i < kPuts; ++i) {
    const std::string name = prefix + std::to_string(i);
    std::string err;
    const int status = Orvfs({"put", container, local, name}, &err);
    // A refusal whose text contains "in use" is the expected busy case and is not logged; any
    // other failure is logged with a leading ! so the parent can fail on it.
    if (status == 0)
      log << name << "\n";
    else if (err.find("in use") == std::string::npos)
      log << "!" << err << "\n";
    log.flush();
  }
}

TEST(OrvfsTwoProcessTest, PutsFromTwoProcessesAreDoneOrRefusedAndTheContainerStaysWhole) {
  ::unsetenv("ORVFS_PASSWORD");
  TempDir dir;
  const std::string container = dir.File("c.ovb");
  ASSERT_EQ(Orvfs({"create", container}), 0);
  const std::vector<std::string> prefixes = {"a", "b"};
  std::vector<pid_t> children;
  for (const std::string& prefix : prefixes) {
    const std::string local = dir.File(prefix + ".bin");
    // 3097 bytes for a and 3098 for b, each filled from its own letter, so the two sources differ
    // and a mixed or swapped write would show.
    WriteFileBytes(local, PatternBytes(3000 + prefix[0], prefix[0]));
    const pid_t child = ::fork();
    // The child runs its loop and leaves with _exit, so it never returns into the test framework.
    if (child == 0) {
      PutLoop(container, local, prefix, dir.File(prefix + ".done"));
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal or exiting with a non-zero status fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string err;
  // After both children finish, check must pass with no warnings.
  EXPECT_EQ(Orvfs({"check", container}, &err), 0) << err;
  EXPECT_EQ(err, "");
  int done = 0;
  for (const std::string& prefix : prefixes) {
    std::ifstream log(dir.File(prefix + ".done"));
    const std::vector<uint8_t> expected = ReadFileBytes(dir.File(prefix + ".bin"));
    for (std::string name; std::getline(log, name);) {
      // Every logged name must read back with its own process's bytes; refused puts are simply
      // absent from the log.
      ASSERT_NE(name[0], '!') << "a put failed for another reason: " << name;
      ++done;
      const std::string got = dir.File("got-" + name);
      ASSERT_EQ(Orvfs({"get", container, name, got}), 0) << name;
      EXPECT_EQ(ReadFileBytes(got), expected) << name;
    }
  }
  // At least one put must have got through.
  EXPECT_GT(done, 0);
}

}  // namespace
}  // namespace orv
