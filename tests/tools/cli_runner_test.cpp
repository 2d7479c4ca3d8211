/*
 * Checks how RunCliCommand routes a command's outcome. Help and version text go to standard output
 * with status 0, without running the command. Usage errors go to standard error with status 2 and
 * a pointer to --help. Failures and other exceptions go to standard error with status 1 and the
 * command's name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cli_arguments.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUsage = "usage:\n  tool frob FILE\n";

struct Result {
  int status;
  std::string out, err;
  bool ran;
};

// Captures both streams and wraps the command so each test can tell whether it was run at all.
Result RunTool(const std::vector<std::string>& args, const std::function<int()>& command) {
  std::ostringstream out, err;
  bool ran = false;
  const int status = RunCliCommand("tool", args, kUsage, out, err, [&] {
    ran = true;
    return command();
  });
  return {status, out.str(), err.str(), ran};
}

TEST(CliRunner, HelpAndVersionGoToStandardOutputAndSucceed) {
  for (const char* help : {"--help", "-h", "help"}) {
    SCOPED_TRACE(help);
    // The command would return 7, so status 0 with ran false shows the help path never reached it.
    const Result r = RunTool({help}, [] { return 7; });
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran);
    EXPECT_THAT(r.out, StartsWith(kUsage));
    EXPECT_THAT(r.out, HasSubstr("\n      --help     display this help and exit\n"));
    EXPECT_THAT(r.out, HasSubstr("\n      --version  output version information and exit\n"));
    EXPECT_THAT(r.err, IsEmpty());
  }
  const Result v = RunTool({"--version"}, [] { return 7; });
  EXPECT_EQ(v.status, 0);
  EXPECT_FALSE(v.ran);
  EXPECT_THAT(v.out, MatchesRegex("tool \\(Orvabase\\) [0-9]+(\\.[0-9]+)+\n"
                                  "Copyright \\(C\\) [0-9]{4} [^\n]+\n"));
  EXPECT_EQ(v.out, CliVersionText("tool"));
  EXPECT_THAT(v.err, IsEmpty());
  // Only in the command's place: later on the line it is the command's own (unknown) option.
  EXPECT_TRUE(RunTool({"frob", "--version"}, [] { return 0; }).ran);
}

TEST(CliRunner, UsageErrorsPointToHelpOnStandardError) {
  const Result r =
      RunTool({"frob"}, []() -> int { throw TCliUsageError{"wrong number of operands"}; });
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(r.err, "tool: wrong number of operands\nTry 'tool --help' for more information.\n");
}

TEST(CliRunner, FailuresExitOneAndNameTheCommand) {
  // A TCliFailure message gets the command name "frob" between the tool name and the text. A plain
  // std::runtime_error is reported the same way, with no help hint.
  const Result failure = RunTool({"frob"}, []() -> int { throw TCliFailure{"x: not found"}; });
  EXPECT_EQ(failure.status, 1);
  EXPECT_EQ(failure.err, "tool: frob: x: not found\n");
  const Result error = RunTool({"frob"}, []() -> int { throw std::runtime_error("disk full"); });
  EXPECT_EQ(error.status, 1);
  EXPECT_EQ(error.err, "tool: frob: disk full\n");
  EXPECT_THAT(error.err, Not(HasSubstr("--help")));
  EXPECT_EQ(RunTool({"frob"}, [] { return 0; }).status, 0);
}

}  // namespace
}  // namespace orv
