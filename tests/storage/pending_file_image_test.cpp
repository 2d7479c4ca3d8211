// Journaled flushes that wait for their file: the flat image of what they do must read and
// apply exactly as the flushes one after another would, whatever their writes overlap or their
// cuts take away, and applying it must write nothing a later cut removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "engine/files/memory_file.h"
#include "engine/storage/pending_file_image.h"
#include "engine/storage/pending_view_file.h"
#include "platform/exception.h"

namespace orv {
namespace {

std::vector<uint8_t> Contents(TAbstractFile& file) {
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  file.SetPosition(0);
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// A memory file that remembers the furthest byte any write reached.
class WatchedFile : public TMemoryFile {
 public:
  explicit WatchedFile(const std::vector<uint8_t>& bytes) : TMemoryFile(nullptr, "watched") {
    Open(true);
    if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    written_end = 0;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    written_end = std::max<int64_t>(written_end, int64_t(GetPosition()) + count);
    return TMemoryFile::Write(buffer, count);
  }
  int64_t written_end = 0;
};

// The flushes as plain changes to a byte vector, one after another.
void ApplyToModel(std::vector<uint8_t>& model, const std::vector<TJournalChange>& changes) {
  for (const TJournalChange& change : changes) {
    if (change.kind != tfkData || (!change.cut && change.Size() == 0)) continue;
    if (change.cut) {
      model.resize(static_cast<size_t>(change.offset), 0);
      continue;
    }
    const auto end = static_cast<size_t>(change.offset + change.Size());
    if (model.size() < end) model.resize(end, 0);
    std::copy(change.Data(), change.Data() + change.Size(), model.begin() + change.offset);
  }
}

TEST(PendingFileImageTest, ReadsAndAppliesAsTheFlushesInTurn) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % uint32_t(n)); };
    std::vector<uint8_t> base(static_cast<size_t>(below(3000)));
    for (uint8_t& byte : base) byte = uint8_t(random());
    WatchedFile file(base);
    TPendingFileImage image(static_cast<int32_t>(base.size()));
    TPendingViewFile view(file, image);
    std::vector<uint8_t> model = base;
    // Changes keep their bytes, as the journal's byte store does, until the image is applied.
    std::deque<std::vector<TJournalChange>> flushes;
    const int flush_count = 1 + below(5);
    for (int f = 0; f < flush_count; ++f) {
      std::vector<TJournalChange>& changes = flushes.emplace_back();
      const int count = below(40);
      for (int c = 0; c < count; ++c) {
        const int what = below(10);
        if (what == 0) {
          changes.push_back({tfkData, true, below(4000), {}});
        } else if (what == 1) {
          // Another file's change in between, which this image leaves alone.
          changes.push_back({tfkBlobData, false, below(100), std::vector<uint8_t>(5, 9)});
        } else {
          // Record-sized writes on a grid, which rewrite one another, and stray ones.
          const int32_t offset = what < 7 ? 20 * below(200) : below(4000);
          const int size = what < 7 ? 20 : below(90);
          std::vector<uint8_t> bytes(size_t(size), 0);
          for (uint8_t& byte : bytes) byte = uint8_t(random());
          changes.push_back({tfkData, false, offset, std::move(bytes)});
        }
      }
      image.Add(changes, tfkData);
      ApplyToModel(model, changes);
      ASSERT_EQ(view.GetSize(), int32_t(model.size())) << "seed " << seed;
      ASSERT_EQ(Contents(view), model) << "seed " << seed << ", flush " << f;
      for (int probe = 0; probe < 5 && !model.empty(); ++probe) {
        const int32_t at = below(int(model.size()));
        const int32_t count = 1 + below(int(model.size()) - at);
        std::vector<uint8_t> part(static_cast<size_t>(count));
        view.SetPosition(at);
        ASSERT_EQ(view.Read(part.data(), count), count);
        ASSERT_TRUE(std::equal(part.begin(), part.end(), model.begin() + at)) << "seed " << seed;
      }
    }
    ASSERT_EQ(Contents(file), base) << "the file waits";
    std::vector<uint8_t> scratch;
    image.ApplyWrites(file, scratch);
    // Before the shrink, what lies past the end state is still the file's own.
    std::vector<uint8_t> written = Contents(file);
    ASSERT_GE(written.size(), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), written.begin())) << "seed " << seed;
    for (size_t i = model.size(); i < written.size(); ++i)
      ASSERT_EQ(written[i], base[i]) << "seed " << seed << ", byte " << i;
    image.ApplySize(file);
    EXPECT_EQ(Contents(file), model) << "seed " << seed;
  }
}

TEST(PendingFileImageTest, WritesNothingALaterCutTookAway) {
  const std::vector<uint8_t> base(1000, 1);
  WatchedFile file(base);
  TPendingFileImage image(1000);
  std::vector<TJournalChange> first;
  for (int32_t offset = 0; offset < 1000; offset += 10)
    first.push_back({tfkData, false, offset, std::vector<uint8_t>(10, 2)});
  image.Add(first, tfkData);
  const std::vector<TJournalChange> second{{tfkData, true, 300, {}},
                                           {tfkData, false, 0, std::vector<uint8_t>(4, 3)}};
  image.Add(second, tfkData);
  std::vector<uint8_t> scratch;
  image.ApplyWrites(file, scratch);
  image.ApplySize(file);
  std::vector<uint8_t> expected(300, 2);
  std::fill_n(expected.begin(), 4, 3);
  EXPECT_EQ(Contents(file), expected);
  EXPECT_LE(file.written_end, 300);
}

TEST(PendingFileImageTest, TheViewRefusesWrites) {
  WatchedFile file({1, 2, 3});
  TPendingFileImage image(3);
  TPendingViewFile view(file, image);
  const uint8_t byte = 0;
  EXPECT_THROW(view.Write(&byte, 1), Exception);
  EXPECT_THROW(view.SetSize(1), Exception);
  EXPECT_EQ(Contents(file), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace orv
