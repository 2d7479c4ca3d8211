#include "engine/storage/flush_journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

#include "engine/files/little_endian.h"
#include "engine/protect/checksum.h"
#include "engine/storage/block_cache.h"
#include "platform/exception.h"

namespace orv {

// The redo journal TABLE.jrn, written before a flush that could otherwise tear a table (a
// record moved into a deleted one's number, BLOB blocks reused that the stored .bif still
// points at). Each such flush appends a segment, which is on the device before the flush
// touches the files; the journal is removed once the files themselves were flushed, so a burst
// of deletes pays for that once and not at every flush in it. The flushes of a burst that
// change the .dat alone leave it untouched until then, and copy the records they move from
// where the .dat still holds them. All numbers little-endian.
//
//   segment  8  magic "ORVJRNL\x1a"
//            4  version (2, or 3 when the segment has copies or is standalone)
//            2  table name length n (<= 255), then n bytes of the name (code page 1251)
//            1  version 3 only: flags, bit 0 standalone (the other bits 0)
//            4  length of the entries that follow
//   entry    1  file kind: 0 .dat, 2 .bif, 3 .bdf (the .idx is never journaled)
//            1  operation: 0 write, 1 cut, 2 copy (version 3)
//            4  offset (write, copy) or new size (cut), 0 .. 2^31 - 1
//            4  length of the bytes that follow: the bytes written (write), 0 (cut), 8 (copy);
//               the bytes must lie inside the entries
//   copy     4  source offset, then 4 count: count > 0 bytes of the same file, read from the
//               source offset as the replay has left the file up to this entry, are written
//               at the entry's offset. No entry before a copy writes its source bytes, so they
//               are what the file held before the replay. Written bytes must stay within
//               2^31 - 1, and so must a copy's source bytes.
//   trailer  4  entry count
//            4  CRC-32 of every byte of the segment before it, the entry count included
//            4  end magic "JEND"
//
// Segments follow one another. A segment without its whole trailer, or whose trailer
// disagrees, was never complete and nothing of it was applied: it and what follows are
// dropped, the complete ones before it replayed in order. A standalone segment holds all that
// the complete segments before it do, in bytes of its own: the replay starts at the last one.
// A version 1 journal is one segment without the entries length, its trailer at the end of the
// file. The name is kept for diagnostics only, since a renamed table carries its journal along.

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '\x1a'};
constexpr char kEndMagic[4] = {'J', 'E', 'N', 'D'};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kCopyVersion = 3;
constexpr uint32_t kSingleSegmentVersion = 1;
constexpr uint8_t kStandaloneFlag = 1;
constexpr int32_t kCopyLength = 8;
constexpr int32_t kTrailerSize = 12;
constexpr int32_t kEntryHeadSize = 10;
constexpr uint8_t kOpWrite = 0;
constexpr uint8_t kOpCut = 1;
constexpr uint8_t kOpCopy = 2;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  StoreU32(out.data() + out.size() - 4, value);
}

bool JournaledKind(int kind) {
  return kind == tfkData || kind == tfkBlobIndex || kind == tfkBlobData;
}

// Sequential reads of the journal within its checked size, with the running CRC.
class TJournalReader {
 public:
  TJournalReader(TAbstractFile& file, int32_t end) : file_(file), end_(end) {}
  int32_t Left() const { return end_ - position_; }
  int32_t Taken() const { return position_; }
  bool Take(void* target, int32_t count) {
    if (count < 0 || count > Left()) return false;
    if (count > 0 && file_.Read(target, count) != count) return false;
    crc_ = Crc32(target, static_cast<size_t>(count), crc_);
    position_ += count;
    return true;
  }
  uint32_t Crc() const { return crc_; }

 private:
  TAbstractFile& file_;
  int32_t end_;
  int32_t position_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace

uint8_t* TJournalByteStore::Take(size_t count) {
  while (current_ < blocks_.size() && blocks_[current_].capacity - blocks_[current_].used < count)
    ++current_;
  if (current_ == blocks_.size()) {
    TBlock block;
    block.capacity = std::max(kBlockSize, count);
    block.bytes = TBlockCache::Take(block.capacity);
    blocks_.push_back(std::move(block));
  }
  TBlock& block = blocks_[current_];
  uint8_t* room = block.bytes.get() + block.used;
  block.used += count;
  used_ += count;
  return room;
}

uint8_t* TJournalByteStore::Extend(const uint8_t* end, size_t count) {
  if (current_ >= blocks_.size()) return nullptr;
  TBlock& block = blocks_[current_];
  if (end != block.bytes.get() + block.used || block.capacity - block.used < count) return nullptr;
  block.used += count;
  used_ += count;
  return block.bytes.get() + block.used - count;
}

TJournalByteStore::~TJournalByteStore() {
  for (TBlock& block : blocks_) TBlockCache::GiveBack(std::move(block.bytes), block.capacity);
}

void TJournalByteStore::Reset() {
  for (size_t i = kKeptBlocks; i < blocks_.size(); ++i)
    TBlockCache::GiveBack(std::move(blocks_[i].bytes), blocks_[i].capacity);
  if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
  for (TBlock& block : blocks_) block.used = 0;
  current_ = 0;
  used_ = 0;
}

TJournalOverlayFile::TJournalOverlayFile(TAbstractFile& base, TTableFileKind kind,
                                         std::vector<TJournalChange>& changes,
                                         TJournalByteStore* store)
    : TStandInFile(base),
      base_(base),
      kind_(kind),
      changes_(changes),
      store_(store),
      base_size_(base.GetSize()),
      size_(base_size_) {
  for (const TJournalChange& change : changes_)
    if (change.kind == kind_)
      size_ = change.cut ? change.offset
                         : std::max<int32_t>(size_, change.offset + int32_t(change.Size()));
}

void TJournalOverlayFile::SetSize(int32_t size) {
  if (size < 0) throw Exception(fmt::format("Invalid size {} for \"{}\"", size, FileName()));
  changes_.push_back({kind_, true, size, {}});
  size_ = size;
  position_ = std::min(position_, size_);
}

int32_t TJournalOverlayFile::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int32_t first = position_;
  const int32_t bytes = std::min(count, size_ - first);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(bytes));
  // What the real file holds, then every change of this file in order on top.
  int32_t valid = base_size_;
  const int32_t stored = std::clamp(base_size_ - first, 0, bytes);
  if (stored > 0) {
    if (base_.Seek(first, kFromBeginning) != first) return 0;
    if (base_.Read(out, stored) != stored) return 0;
  }
  const int64_t end = int64_t(first) + bytes;
  for (const TJournalChange& change : changes_) {
    if (change.kind != kind_) continue;
    if (change.cut) {
      if (change.offset < valid && change.offset < end) {
        const int64_t from = std::max<int64_t>(change.offset, first);
        std::memset(out + (from - first), 0, static_cast<size_t>(end - from));
      }
      valid = change.offset;
      continue;
    }
    const int64_t from = std::max<int64_t>(change.offset, first);
    const int64_t to = std::min<int64_t>(change.offset + int64_t(change.Size()), end);
    if (from < to)
      std::memcpy(out + (from - first), change.Data() + (from - change.offset),
                  static_cast<size_t>(to - from));
    valid = std::max<int32_t>(valid, change.offset + int32_t(change.Size()));
  }
  position_ += bytes;
  return bytes;
}

int32_t TJournalOverlayFile::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (int64_t(position_) + count > kMaxSize) return 0;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const auto bytes = static_cast<size_t>(count);
  // Writes that continue the previous one grow it, so a run of records stays one entry.
  TJournalChange* last = changes_.empty() ? nullptr : &changes_.back();
  if (last != nullptr && last->kind == kind_ && !last->cut &&
      int64_t(last->offset) + last->Size() == position_) {
    if (last->stored == nullptr) {
      last->bytes.insert(last->bytes.end(), data, data + count);
    } else if (uint8_t* room = store_->Extend(last->stored + last->stored_size, bytes)) {
      std::memcpy(room, data, bytes);
      last->stored_size += count;
    } else {
      const auto had = static_cast<size_t>(last->stored_size);
      uint8_t* moved = store_->Take(had + bytes);
      std::memcpy(moved, last->stored, had);
      std::memcpy(moved + had, data, bytes);
      last->stored = moved;
      last->stored_size += count;
    }
  } else if (store_ != nullptr) {
    uint8_t* room = store_->Take(bytes);
    std::memcpy(room, data, bytes);
    changes_.push_back({kind_, false, position_, {}, room, count});
  } else {
    changes_.push_back({kind_, false, position_, std::vector<uint8_t>(data, data + count)});
  }
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}

int32_t AppendFlushJournal(TAbstractFile& file, const std::string& table_name,
                           const std::vector<TJournalChange>& changes,
                           std::vector<uint8_t>* scratch, bool sync, bool standalone) {
  if (table_name.size() > kJournalMaxNameLength)
    throw Exception(fmt::format("Table name \"{}\" too long for a journal", table_name));
  int64_t entries = 0;
  bool copies = false;
  for (const TJournalChange& change : changes) {
    if (!JournaledKind(change.kind))
      throw Exception(fmt::format("File kind {} cannot be journaled", int(change.kind)));
    copies = copies || change.IsCopy();
    entries += kEntryHeadSize + (change.IsCopy() ? kCopyLength : int64_t(change.Size()));
  }
  const bool flagged = copies || standalone;
  const int32_t start = file.GetSize();
  const int64_t head =
      int64_t(sizeof(kMagic)) + 4 + 2 + int64_t(table_name.size()) + (flagged ? 1 : 0) + 4;
  if (start + head + entries + kTrailerSize > TAbstractFile::kMaxSize)
    throw Exception("The flush is too large for its journal");
  // Entries are gathered and written in large pieces: a flush of moved records has thousands
  // of small ones.
  constexpr size_t kPiece = 1 << 20;
  std::vector<uint8_t> local;
  std::vector<uint8_t>& out = scratch != nullptr ? *scratch : local;
  out.clear();
  out.reserve(2 * kPiece);
  out.insert(out.end(), kMagic, kMagic + sizeof(kMagic));
  Put32(out, flagged ? kCopyVersion : kVersion);
  out.push_back(static_cast<uint8_t>(table_name.size()));
  out.push_back(0);
  out.insert(out.end(), table_name.begin(), table_name.end());
  if (flagged) out.push_back(standalone ? kStandaloneFlag : 0);
  Put32(out, static_cast<uint32_t>(entries));
  file.SetPosition(start);
  uint32_t crc = 0;
  auto write_out = [&] {
    crc = Crc32(out.data(), out.size(), crc);
    file.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
    out.clear();
  };
  for (const TJournalChange& change : changes) {
    out.push_back(static_cast<uint8_t>(change.kind));
    if (change.IsCopy()) {
      out.push_back(kOpCopy);
      Put32(out, static_cast<uint32_t>(change.offset));
      Put32(out, kCopyLength);
      Put32(out, static_cast<uint32_t>(change.source));
      Put32(out, static_cast<uint32_t>(change.Size()));
      if (out.size() >= kPiece) write_out();
      continue;
    }
    out.push_back(change.cut ? kOpCut : kOpWrite);
    Put32(out, static_cast<uint32_t>(change.offset));
    Put32(out, static_cast<uint32_t>(change.Size()));
    if (change.Size() >= kPiece) {
      write_out();
      crc = Crc32(change.Data(), change.Size(), crc);
      file.WriteBuffer(change.Data(), static_cast<int32_t>(change.Size()));
    } else {
      out.insert(out.end(), change.Data(), change.Data() + change.Size());
      if (out.size() >= kPiece) write_out();
    }
  }
  Put32(out, static_cast<uint32_t>(changes.size()));
  crc = Crc32(out.data(), out.size(), crc);
  Put32(out, crc);
  out.insert(out.end(), kEndMagic, kEndMagic + sizeof(kEndMagic));
  file.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
  if (sync) file.Flush();
  return static_cast<int32_t>(start + head + entries + kTrailerSize);
}

int32_t WriteFlushJournal(TAbstractFile& file, const std::string& table_name,
                          const std::vector<TJournalChange>& changes, std::vector<uint8_t>* scratch,
                          bool sync) {
  file.SetSize(0);
  return AppendFlushJournal(file, table_name, changes, scratch, sync, false);
}

namespace {

// The segment at the file's position, its changes added to changes (in place of those there,
// for a standalone one); false, adding nothing, when it is incomplete or damaged.
bool ReadSegment(TAbstractFile& file, int32_t file_size, std::string& table_name,
                 std::vector<TJournalChange>& changes) {
  constexpr int32_t kHeadSize = int32_t(sizeof(kMagic)) + 4 + 2;
  const int32_t start = file.GetPosition();
  if (start < 0 || file_size - start < kHeadSize + kTrailerSize) return false;
  TJournalReader reader(file, file_size - start);
  uint8_t head[kHeadSize];
  if (!reader.Take(head, kHeadSize) || std::memcmp(head, kMagic, sizeof(kMagic)) != 0) return false;
  const uint32_t version = LoadU32(head + 8);
  if (version != kVersion && version != kCopyVersion &&
      (version != kSingleSegmentVersion || start != 0))
    return false;
  const int32_t name_length = head[12] | head[13] << 8;
  if (name_length > int32_t(kJournalMaxNameLength)) return false;
  std::string name(static_cast<size_t>(name_length), '\0');
  if (!reader.Take(name.data(), name_length)) return false;
  // Where the trailer starts, counted from the segment's start.
  int64_t entries_end = int64_t(file_size - start) - kTrailerSize;
  uint8_t flags = 0;
  if (version == kCopyVersion && (!reader.Take(&flags, 1) || (flags & ~kStandaloneFlag) != 0))
    return false;
  if (version != kSingleSegmentVersion) {
    uint8_t length[4];
    if (!reader.Take(length, 4)) return false;
    entries_end = int64_t(reader.Taken()) + LoadU32(length);
    if (entries_end + kTrailerSize > int64_t(file_size - start)) return false;
  }
  std::vector<TJournalChange> read;
  // Each entry takes at least its head from the segment, so the loop ends within its size.
  while (reader.Taken() < entries_end) {
    uint8_t entry[kEntryHeadSize];
    if (entries_end - reader.Taken() < kEntryHeadSize || !reader.Take(entry, kEntryHeadSize))
      return false;
    const uint8_t kind = entry[0], op = entry[1];
    const uint32_t offset = LoadU32(entry + 2), length = LoadU32(entry + 6);
    const bool copy_allowed = version == kCopyVersion;
    if (!JournaledKind(kind) ||
        (op != kOpWrite && op != kOpCut && (op != kOpCopy || !copy_allowed)))
      return false;
    if (offset > uint32_t(TAbstractFile::kMaxSize) ||
        length > uint32_t(TAbstractFile::kMaxSize) - offset)
      return false;
    if (op == kOpCut && length != 0) return false;
    if (int64_t(length) > entries_end - reader.Taken()) return false;
    TJournalChange change;
    change.kind = static_cast<TTableFileKind>(kind);
    change.offset = static_cast<int32_t>(offset);
    if (op == kOpCopy) {
      uint8_t copy[kCopyLength];
      if (length != kCopyLength || !reader.Take(copy, kCopyLength)) return false;
      const uint32_t source = LoadU32(copy), count = LoadU32(copy + 4);
      const auto most = uint32_t(TAbstractFile::kMaxSize);
      if (count == 0 || source > most || count > most - source || count > most - offset)
        return false;
      change.source = static_cast<int32_t>(source);
      change.copy_size = static_cast<int32_t>(count);
      read.push_back(std::move(change));
      continue;
    }
    change.cut = op == kOpCut;
    change.bytes.resize(length);
    if (!reader.Take(change.bytes.data(), static_cast<int32_t>(length))) return false;
    read.push_back(std::move(change));
  }
  uint8_t trailer[kTrailerSize];
  if (file.Read(trailer, kTrailerSize) != kTrailerSize) return false;
  const uint32_t crc = Crc32(trailer, 4, reader.Crc());
  if (LoadU32(trailer) != read.size() || LoadU32(trailer + 4) != crc ||
      std::memcmp(trailer + 8, kEndMagic, sizeof(kEndMagic)) != 0)
    return false;
  table_name = std::move(name);
  if ((flags & kStandaloneFlag) != 0) changes.clear();
  changes.insert(changes.end(), std::make_move_iterator(read.begin()),
                 std::make_move_iterator(read.end()));
  return true;
}

}  // namespace

bool ReadFlushJournal(TAbstractFile& file, std::string& table_name,
                      std::vector<TJournalChange>& changes, int32_t* complete_end) {
  changes.clear();
  table_name.clear();
  if (complete_end != nullptr) *complete_end = 0;
  const int32_t size = file.GetSize();
  if (file.Seek(0, TAbstractFile::kFromBeginning) != 0) return false;
  int32_t segments = 0;
  while (file.GetPosition() < size && ReadSegment(file, size, table_name, changes)) {
    ++segments;
    if (complete_end != nullptr) *complete_end = file.GetPosition();
  }
  return segments > 0;
}

namespace {

constexpr size_t kPatchedWrites = 32;
// Unchanged bytes between two writes that are cheaper to read and write back than a write
// of its own: to the call, and to the device when the file is synced, as changed pages a few
// unchanged ones apart each go out in a write of their own.
constexpr int64_t kJoinedGap = int64_t(16) << 10;
constexpr int64_t kWindowSize = TBlockCache::kBlockSize;

struct TCluster {
  int64_t low, high;
  std::vector<size_t> members;  // indexes into the writes, in journal order
};

// Writes sorted by offset, joined where less than kJoinedGap lies between them. Clusters do
// not overlap, so only the order within one matters.
std::vector<TCluster> Clusters(std::span<const TJournalChange> writes) {
  // Offsets first, so that sorting compares integers in a row; the order among equal offsets
  // does not matter, as each cluster is put back in journal order.
  std::vector<std::pair<int32_t, size_t>> order(writes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = {writes[i].offset, i};
  std::sort(order.begin(), order.end());
  std::vector<TCluster> clusters;
  for (const auto& [offset, i] : order) {
    const int64_t low = writes[i].offset;
    const int64_t high = low + int64_t(writes[i].Size());
    if (clusters.empty() || low > clusters.back().high + kJoinedGap)
      clusters.push_back({low, high, {}});
    TCluster& cluster = clusters.back();
    cluster.high = std::max(cluster.high, high);
    cluster.members.push_back(i);
  }
  for (TCluster& cluster : clusters) std::sort(cluster.members.begin(), cluster.members.end());
  return clusters;
}

// Writes that do not overlap go in offset order, each run of adjacent ones in one call (a
// flush of moved records makes runs of them); overlapping ones one by one in journal order,
// where the later of two must win.
void WriteEach(TAbstractFile& file, std::span<const TJournalChange> writes,
               const std::vector<size_t>& members, std::vector<uint8_t>& joined) {
  std::vector<size_t> order;
  order.reserve(members.size());
  for (const size_t i : members)
    if (writes[i].Size() > 0) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return writes[a].offset < writes[b].offset; });
  auto end_of = [&](size_t i) { return int64_t(writes[i].offset) + writes[i].Size(); };
  for (size_t k = 1; k < order.size(); ++k) {
    if (end_of(order[k - 1]) <= writes[order[k]].offset) continue;
    for (const size_t i : members) {
      if (writes[i].Size() == 0) continue;
      file.SetPosition(writes[i].offset);
      file.WriteBuffer(writes[i].Data(), static_cast<int32_t>(writes[i].Size()));
    }
    return;
  }
  for (size_t k = 0; k < order.size();) {
    size_t next = k + 1;
    while (next < order.size() && writes[order[next]].offset == end_of(order[next - 1])) ++next;
    const TJournalChange& first = writes[order[k]];
    file.SetPosition(first.offset);
    if (next == k + 1) {
      file.WriteBuffer(first.Data(), static_cast<int32_t>(first.Size()));
    } else {
      joined.clear();
      for (size_t j = k; j < next; ++j)
        joined.insert(joined.end(), writes[order[j]].Data(),
                      writes[order[j]].Data() + writes[order[j]].Size());
      file.WriteBuffer(joined.data(), static_cast<int32_t>(joined.size()));
    }
    k = next;
  }
}

}  // namespace

void ApplyFileWrites(TAbstractFile& file, std::span<const TJournalChange> writes,
                     std::vector<uint8_t>& scratch) {
  if (writes.size() < kPatchedWrites) {
    std::vector<size_t> all(writes.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return WriteEach(file, writes, all, scratch);
  }
  // A window from the block cache: fresh memory would cost a fault for each of its pages at
  // every flush of a table opened anew.
  std::unique_ptr<uint8_t[]> window;
  const int64_t file_size = file.GetSize();
  for (const TCluster& cluster : Clusters(writes)) {
    if (cluster.members.size() < kPatchedWrites) {
      WriteEach(file, writes, cluster.members, scratch);
      continue;
    }
    if (!window) window = TBlockCache::Take(size_t(kWindowSize));
    // Each window gets the writes that reach into it, in journal order: a long cluster costs
    // no pass over all its writes per window.
    std::vector<std::pair<int64_t, size_t>> by_window;
    by_window.reserve(cluster.members.size());
    for (const size_t i : cluster.members) {
      if (writes[i].Size() == 0) continue;
      const int64_t first = (writes[i].offset - cluster.low) / kWindowSize;
      const int64_t last =
          (int64_t(writes[i].offset) + writes[i].Size() - 1 - cluster.low) / kWindowSize;
      for (int64_t w = first; w <= last; ++w) by_window.push_back({w, i});
    }
    std::sort(by_window.begin(), by_window.end());
    size_t k = 0;
    for (int64_t low = cluster.low, w = 0; low < cluster.high; low += kWindowSize, ++w) {
      const int64_t high = std::min(low + kWindowSize, cluster.high);
      const int64_t stored = std::clamp<int64_t>(file_size - low, 0, high - low);
      if (stored > 0) {
        file.SetPosition(static_cast<int32_t>(low));
        file.ReadBuffer(window.get(), static_cast<int32_t>(stored));
      }
      std::memset(window.get() + stored, 0, static_cast<size_t>(high - low - stored));
      for (; k < by_window.size() && by_window[k].first == w; ++k) {
        const TJournalChange& change = writes[by_window[k].second];
        const int64_t from = std::max<int64_t>(change.offset, low);
        const int64_t to = std::min<int64_t>(change.offset + int64_t(change.Size()), high);
        std::memcpy(window.get() + (from - low), change.Data() + (from - change.offset),
                    static_cast<size_t>(to - from));
      }
      file.SetPosition(static_cast<int32_t>(low));
      file.WriteBuffer(window.get(), static_cast<int32_t>(high - low));
    }
  }
  if (window) TBlockCache::GiveBack(std::move(window), size_t(kWindowSize));
}

std::vector<uint8_t> ReadCopiedBytes(TAbstractFile& file, const TJournalChange& copy) {
  // Checked first, so that a damaged count asks for no memory.
  if (int64_t(copy.source) + copy.Size() > file.GetSize())
    throw Exception(
        fmt::format("The journal copies bytes past the end of \"{}\"", file.FileName()));
  std::vector<uint8_t> bytes(static_cast<size_t>(copy.Size()));
  file.SetPosition(copy.source);
  file.ReadBuffer(bytes.data(), copy.Size());
  return bytes;
}

void ApplyJournalChanges(const std::vector<TJournalChange>& changes,
                         TAbstractFile* const (&files)[kTableFileKindCount], bool flush_files,
                         std::vector<uint8_t>* scratch) {
  std::vector<uint8_t> local;
  std::vector<uint8_t>& window = scratch != nullptr ? *scratch : local;
  bool touched[kTableFileKindCount] = {};
  for (size_t i = 0; i < changes.size();) {
    const TJournalChange& change = changes[i];
    TAbstractFile* file = JournaledKind(change.kind) ? files[change.kind] : nullptr;
    if (file == nullptr)
      throw Exception(
          fmt::format("The journal changes {} which is not open", TableFileExtension(change.kind)));
    touched[change.kind] = true;
    if (change.cut) {
      file->SetSize(change.offset);
      ++i;
      continue;
    }
    if (change.IsCopy()) {
      const std::vector<uint8_t> bytes = ReadCopiedBytes(*file, change);
      file->SetPosition(change.offset);
      file->WriteBuffer(bytes.data(), change.Size());
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < changes.size() && changes[end].kind == change.kind && !changes[end].cut &&
           !changes[end].IsCopy())
      ++end;
    ApplyFileWrites(*file, std::span(changes).subspan(i, end - i), window);
    i = end;
  }
  if (!flush_files) return;
  for (int kind = 0; kind < kTableFileKindCount; ++kind)
    if (touched[kind]) files[kind]->Flush();
}

}  // namespace orv
