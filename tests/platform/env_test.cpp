// The Env's writer lock between processes, its file identities and its scattered reads.
#include "platform/env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orv {
namespace {

// Runs probe in a child process and returns its exit code.
int InChild(const std::function<int()>& probe) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(probe());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the open succeeds, 1 when it is refused as busy, 2 otherwise.
int TryOpen(const std::string& path, bool read_only) {
  Env* env = Env::Default();
  auto file = env->Open(path, FileOpenOptions{.read_only = read_only});
  if (file) return 0;
  return env->LastError() == EBUSY ? 1 : 2;
}

TEST(EnvTest, OneProcessWritesAFileAtATimeAndOthersMayRead) {
  testing::TempDir dir;
  const std::string path = dir.File("f");
  Env* env = Env::Default();
  ASSERT_NE(env->Open(path, FileOpenOptions{.create = true}), nullptr);

  // Handles of one process never refuse each other for writing.
  auto first = env->Open(path, {});
  auto second = env->Open(path, {});
  auto reader = env->Open(path, FileOpenOptions{.read_only = true});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(InChild([&] { return TryOpen(path, false); }), 1);
  EXPECT_EQ(InChild([&] { return TryOpen(path, true); }), 0);
  // The lock stays while any writing handle of this process is open.
  first.reset();
  EXPECT_EQ(InChild([&] { return TryOpen(path, false); }), 1);
  // A reader takes no writer lock.
  second.reset();
  EXPECT_EQ(InChild([&] { return TryOpen(path, false); }), 0);
  auto again = env->Open(path, {});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(InChild([&] { return TryOpen(path, false); }), 1);
}

TEST(EnvTest, IdentityTellsObjectsApartWhateverTheirSpelling) {
  testing::TempDir dir;
  Env* env = Env::Default();
  ASSERT_TRUE(env->CreateDirectory(dir.File("Data")));
  ASSERT_TRUE(env->CreateDirectory(dir.File("DATA")));
  std::filesystem::create_directory_symlink(dir.File("Data"), dir.File("Link"));
  FileIdentity data, same, other;
  ASSERT_TRUE(env->Identity(dir.File("Data"), &data));
  for (const std::string& spelling :
       {dir.File("Data/"), dir.File("DATA/../Data"), dir.File("Link"), dir.File("./Data")}) {
    ASSERT_TRUE(env->Identity(spelling, &same)) << spelling;
    EXPECT_EQ(same, data) << spelling;
  }
  ASSERT_TRUE(env->Identity(dir.File("DATA"), &other));
  EXPECT_NE(other, data);
  EXPECT_FALSE(env->Identity(dir.File("missing"), &other));
}

// A scattered read fills the slices in turn with the bytes a plain read gets, however many
// slices it takes (more than one system call can carry included), and stops at the end.
TEST(EnvTest, ScatteredReadsFillTheSlicesInTurn) {
  testing::TempDir dir;
  const std::string path = dir.File("f");
  std::vector<uint8_t> content(5000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + i / 251);
  {
    auto file = Env::Default()->Open(path, FileOpenOptions{.create = true});
    ASSERT_TRUE(file);
    ASSERT_EQ(file->WriteAt(0, content.data(), int64_t(content.size())), 5000);
  }
  auto file = Env::Default()->Open(path, FileOpenOptions{.read_only = true});
  ASSERT_TRUE(file);
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<int64_t> counts;
    int64_t expected;
  } cases[] = {
      {"two slices", 10, {100, 200}, 300},
      {"empty slices between", 0, {0, 5, 0, 0, 9, 0}, 14},
      {"more slices than one call takes", 3, std::vector<int64_t>(700, 7), 4900},
      {"past the end", 4990, {4, 4, 4, 4}, 10},
      {"from the end", 5000, {8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<IoSlice> slices;
    for (int64_t count : c.counts) buffers.emplace_back(size_t(count) + 1, uint8_t(0xEE));
    for (size_t k = 0; k < buffers.size(); ++k) slices.push_back({buffers[k].data(), c.counts[k]});
    ASSERT_EQ(file->ReadAtScattered(c.offset, slices), c.expected);
    int64_t at = c.offset;
    for (size_t k = 0; k < buffers.size(); ++k) {
      for (int64_t i = 0; i < c.counts[k]; ++i, ++at) {
        const uint8_t want = at < c.offset + c.expected ? content[size_t(at)] : uint8_t(0xEE);
        ASSERT_EQ(buffers[k][size_t(i)], want) << "slice " << k << " byte " << i;
      }
      EXPECT_EQ(buffers[k].back(), 0xEE) << "slice " << k << " overrun";
    }
  }
  EXPECT_EQ(file->ReadAtScattered(-1, {}), -1);
}

}  // namespace
}  // namespace orv
