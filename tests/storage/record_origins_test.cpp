// Records moved by deletes go to the journal as copies from the base. Replaying the segments
// in order, each copy reading the file as the replay has left it, must give every flush's
// state, whatever appends, updates and deletes came between; records past the count may stay
// behind, as a cut is left to the table's opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/storage/record_origins.h"

namespace orv {
namespace {

constexpr int32_t kDataOffset = 16;
constexpr int32_t kRecordSize = 8;

using Image = std::vector<uint8_t>;

void Replay(std::vector<uint8_t>& file, const std::vector<TJournalChange>& segment) {
  for (const TJournalChange& change : segment) {
    ASSERT_EQ(change.kind, tfkData);
    if (change.cut) {
      file.resize(static_cast<size_t>(change.offset), 0);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (change.IsCopy()) {
      ASSERT_LE(size_t(change.source + change.Size()), file.size());
      bytes.assign(file.begin() + change.source, file.begin() + change.source + change.Size());
    } else {
      bytes.assign(change.Data(), change.Data() + change.Size());
    }
    if (file.size() < size_t(change.offset) + bytes.size())
      file.resize(size_t(change.offset) + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + change.offset);
  }
}

TEST(RecordOriginsTest, ReplayedCopiesGiveEveryFlushedState) {
  int copies = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](int n) { return int(random() % uint32_t(n)); };
    uint32_t next_value = 1;
    auto fresh = [&] {
      Image image(kRecordSize);
      const uint32_t value = next_value++;
      std::memcpy(image.data(), &value, sizeof value);
      return image;
    };
    std::vector<Image> records(size_t(5 + below(30)));
    for (Image& image : records) image = fresh();
    auto file_of = [&] {
      std::vector<uint8_t> file(kDataOffset, uint8_t(records.size()));
      for (const Image& image : records) file.insert(file.end(), image.begin(), image.end());
      return file;
    };
    std::vector<uint8_t> file = file_of();
    TRecordOrigins origins;
    origins.Reset(int32_t(records.size()), kDataOffset, kRecordSize);
    // The log: what each flush writes, in logged order, the newest image of a number last.
    std::vector<std::pair<int32_t, Image>> log;
    auto drop = [&](int32_t record) {
      std::erase_if(log, [&](const auto& entry) { return entry.first == record; });
    };
    // Writes of a flush keep their bytes until it is replayed.
    std::vector<Image> kept;
    for (int step = 0; step < 60; ++step) {
      const int what = below(10);
      const auto count = int32_t(records.size());
      if (what < 2 || count == 0) {
        records.push_back(fresh());
        origins.Appended();
        log.emplace_back(count, records.back());
      } else if (what < 3) {
        const int32_t r = below(count);
        records[size_t(r)] = fresh();
        origins.Updated(r);
        log.emplace_back(r, records[size_t(r)]);
      } else if (what < 8) {
        const int32_t r = below(count), last = count - 1;
        if (r < last) {
          records[size_t(r)] = records[size_t(last)];
          log.emplace_back(r, records[size_t(r)]);
        }
        origins.Deleted(r, last);
        records.pop_back();
        drop(last);
      }
      if (below(4) != 0 && step != 59) continue;
      std::vector<TJournalChange> changes;
      kept.clear();
      kept.reserve(log.size() + 1);
      for (const auto& [record, image] : log) {
        kept.push_back(image);
        TJournalChange write;
        write.offset = kDataOffset + record * kRecordSize;
        write.stored = kept.back().data();
        write.stored_size = kRecordSize;
        changes.push_back(std::move(write));
      }
      kept.push_back(Image(kDataOffset, uint8_t(records.size())));
      changes.push_back({tfkData, false, 0, kept.back()});
      changes.push_back({tfkData, true, kDataOffset + int32_t(records.size()) * kRecordSize, {}});
      log.clear();
      std::vector<TJournalChange> segment;
      origins.NameMovedRecords(changes, segment);
      for (const TJournalChange& change : segment) copies += change.IsCopy();
      Replay(file, segment);
      const std::vector<uint8_t> expected = file_of();
      ASSERT_GE(file.size(), expected.size()) << "seed " << seed;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()))
          << "seed " << seed << ", step " << step;
    }
  }
  EXPECT_GT(copies, 1000) << "moved records should mostly be copies";
}

}  // namespace
}  // namespace orv
