// Reads of large files through the default Env come out of a mapping of the file: they must
// give exactly what an ordinary read gives, whatever happens to the file meanwhile.
#include "platform/read_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

constexpr int64_t kSize = 2 * ReadMapping::kMinSize;

std::vector<uint8_t> Pattern(int64_t size, int seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + i / 4093 + seed);
  return bytes;
}

class ReadMappingTest : public ::testing::Test {
 protected:
  std::unique_ptr<OsFile> Open(bool create = false) {
    auto file = Env::Default()->Open(path_, FileOpenOptions{.create = create});
    EXPECT_TRUE(file);
    return file;
  }

  // The model's bytes from offset on, as many as the file holds of count.
  std::vector<uint8_t> Expected(int64_t offset, int64_t count) const {
    const int64_t end = std::min<int64_t>(offset + count, int64_t(model_.size()));
    if (offset >= end) return {};
    return {model_.begin() + offset, model_.begin() + end};
  }

  std::vector<uint8_t> Read(OsFile& file, int64_t offset, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    const int64_t n = file.ReadAt(offset, bytes.data(), count);
    EXPECT_GE(n, 0);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    return bytes;
  }

  void Write(OsFile& file, int64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(file.WriteAt(offset, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    if (model_.size() < offset + bytes.size()) model_.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), model_.begin() + offset);
  }

  testing::TempDir dir_;
  std::string path_ = dir_.File("big");
  std::vector<uint8_t> model_;
};

TEST_F(ReadMappingTest, ReadsSeeEveryWriteAndGrowth) {
  auto file = Open(true);
  Write(*file, 0, Pattern(kSize, 1));
  ASSERT_EQ(Read(*file, 100, 5000), Expected(100, 5000));
  // Overwritten after the mapping was made.
  Write(*file, 4000, Pattern(3000, 2));
  EXPECT_EQ(Read(*file, 100, 9000), Expected(100, 9000));
  // A small growth is read past the mapping, a large one through a larger mapping; a read
  // across the end is short.
  Write(*file, kSize, Pattern(1000, 3));
  EXPECT_EQ(Read(*file, kSize - 500, 1500), Expected(kSize - 500, 1500));
  Write(*file, kSize + 1000, Pattern(kSize, 4));
  EXPECT_EQ(Read(*file, kSize - 10, kSize), Expected(kSize - 10, kSize));
  EXPECT_EQ(Read(*file, 2 * kSize + 500, 2000), Expected(2 * kSize + 500, 2000));
  // A scattered read through the mapping.
  std::vector<uint8_t> a(700), b(0), c(9000);
  const IoSlice slices[] = {{a.data(), 700}, {b.data(), 0}, {c.data(), 9000}};
  ASSERT_EQ(file->ReadAtScattered(kSize - 3000, slices), 9700);
  a.insert(a.end(), c.begin(), c.end());
  EXPECT_EQ(a, Expected(kSize - 3000, 9700));
}

// A cut made through another handle leaves the first one's mapping longer than the file: its
// reads of what was cut off find the end of the file, never a fault that ends the process.
TEST_F(ReadMappingTest, ACutThroughAnotherHandleIsTheEndOfTheFile) {
  auto file = Open(true);
  Write(*file, 0, Pattern(kSize, 5));
  ASSERT_EQ(Read(*file, kSize - 5000, 5000), Expected(kSize - 5000, 5000));
  auto other = Open();
  ASSERT_TRUE(other->Truncate(4096 * 3));
  model_.resize(4096 * 3);
  EXPECT_EQ(Read(*file, kSize - 5000, 5000), Expected(kSize - 5000, 5000));
  EXPECT_EQ(Read(*file, 4096 * 2, 20000), Expected(4096 * 2, 20000));
  std::vector<uint8_t> cut(8192);
  const IoSlice slices[] = {{cut.data(), 4096}, {cut.data() + 4096, 4096}};
  EXPECT_EQ(file->ReadAtScattered(kSize / 2, slices), 0);
  // Cut through this handle, then grown again: the new bytes, not the old.
  ASSERT_TRUE(file->Truncate(100));
  model_.resize(100);
  Write(*other, 0, Pattern(kSize + 5, 6));
  EXPECT_EQ(Read(*file, 7, kSize), Expected(7, kSize));
}

// A cut through another handle into the middle of a page leaves the rest of that page in the
// first handle's mapping, where it would read as zeros: the read ends at the file's new end.
TEST_F(ReadMappingTest, ACutIntoAPageThroughAnotherHandleEndsTheRead) {
  auto file = Open(true);
  Write(*file, 0, Pattern(kSize, 7));
  ASSERT_EQ(Read(*file, 4096 * 5, 4096), Expected(4096 * 5, 4096));
  auto other = Open();
  ASSERT_TRUE(other->Truncate(4096 * 5 + 100));
  model_.resize(4096 * 5 + 100);
  EXPECT_EQ(Read(*file, 4096 * 5, 4096), Expected(4096 * 5, 4096));
  EXPECT_EQ(Read(*file, 4096 * 5 + 50, 1000), Expected(4096 * 5 + 50, 1000));
  EXPECT_EQ(Read(*file, 4096 * 5 + 200, 1000).size(), 0u);
}

}  // namespace
}  // namespace orv
