// The Env's writer lock between processes and its file identities.
#include "platform/env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace orv
