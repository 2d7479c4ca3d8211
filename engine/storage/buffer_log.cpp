#include "engine/storage/buffer_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/storage/block_cache.h"
#include "engine/storage/coarse_tick.h"
#include "platform/exception.h"
#include "platform/memory.h"

namespace orv {

namespace {

// Large enough that a flush of consecutive images rarely meets a block boundary.
constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr size_t kKeptChunks = 4;
// More runs than this are worth sorting into clusters of those close together in the file.
constexpr size_t kScatteredRuns = 16;
constexpr int64_t kMaxSpanBytes = int64_t(64) << 20;
// Images further apart than this are not worth joining. Nearer ones are: each stretch of
// changed pages goes to the device as a write of its own when the file is synced, and a few
// unchanged pages between two of them cost less to read and write again than the extra write.
constexpr int64_t kMaxClusterGap = int64_t(16) << 10;
// The most bytes of a cluster laid out in memory at once: a block of the block cache, which a
// table opened anew finds there instead of fresh memory with a fault for each page.
constexpr int64_t kStretchWindow = TBlockCache::kBlockSize;
// The most bytes of BLOB blocks one write takes.
constexpr int64_t kMaxBlobRunBytes = int64_t(64) << 20;

}  // namespace

TmvBuffersArray::~TmvBuffersArray() {
  for (TChunk& chunk : chunks_) TBlockCache::GiveBack(std::move(chunk.bytes), chunk.capacity);
}

uint8_t* TmvBuffersArray::Reserve(int32_t size) {
  if (size < 0)
    throw Exception(fmt::format("TmvBuffersArray.Reserve - invalid buffer of {} bytes", size));
  const auto bytes = static_cast<size_t>(size);
  // Kept blocks are filled again in order before new ones are made.
  while (next_chunk_ < chunks_.size() &&
         chunks_[next_chunk_].capacity - chunks_[next_chunk_].used < bytes)
    ++next_chunk_;
  if (next_chunk_ == chunks_.size()) {
    TChunk chunk;
    chunk.capacity = std::max(kChunkBytes, bytes);
    chunk.bytes = TBlockCache::Take(chunk.capacity);
    chunks_.push_back(std::move(chunk));
  }
  TChunk& chunk = chunks_[next_chunk_];
  return chunk.bytes.get() + chunk.used;
}

int32_t TmvBuffersArray::AddReserved(int32_t size) {
  TChunk* chunk = next_chunk_ < chunks_.size() ? &chunks_[next_chunk_] : nullptr;
  if (size < 0 || chunk == nullptr || chunk->capacity - chunk->used < static_cast<size_t>(size))
    throw Exception(fmt::format("TmvBuffersArray.AddReserved - {} bytes were not reserved", size));
  return AddPlaced(static_cast<size_t>(size));
}

int32_t TmvBuffersArray::AddCopy(const uint8_t* data, int32_t size) {
  if (size < 0 || (size > 0 && data == nullptr))
    throw Exception(fmt::format("TmvBuffersArray.AddCopy - invalid buffer of {} bytes", size));
  uint8_t* target = Reserve(size);
  if (size > 0) std::memcpy(target, data, static_cast<size_t>(size));
  return AddPlaced(static_cast<size_t>(size));
}

int32_t TmvBuffersArray::AddPlaced(size_t size) {
  TChunk& chunk = chunks_[next_chunk_];
  uint8_t* target = chunk.bytes.get() + chunk.used;
  chunk.used += size;
  items_.push_back({target, static_cast<int32_t>(size)});
  total_bytes_ += static_cast<int64_t>(size);
  return static_cast<int32_t>(items_.size() - 1);
}

int32_t TmvBuffersArray::AddTaken(std::vector<uint8_t> buffer) {
  if (buffer.size() > static_cast<size_t>(TAbstractFile::kMaxSize))
    throw Exception("TmvBuffersArray.AddTaken - buffer too large");
  taken_.push_back(std::move(buffer));
  const std::vector<uint8_t>& held = taken_.back();
  items_.push_back({held.data(), static_cast<int32_t>(held.size())});
  total_bytes_ += static_cast<int64_t>(held.size());
  return static_cast<int32_t>(items_.size() - 1);
}

void TmvBuffersArray::Clear() {
  items_.clear();
  taken_.clear();
  // A few blocks are kept for the next round of images (fresh memory costs a fault per page
  // on first use); the rest goes back to the block cache.
  for (size_t i = kKeptChunks; i < chunks_.size(); ++i)
    TBlockCache::GiveBack(std::move(chunks_[i].bytes), chunks_[i].capacity);
  if (chunks_.size() > kKeptChunks) chunks_.resize(kKeptChunks);
  for (TChunk& chunk : chunks_) chunk.used = 0;
  next_chunk_ = 0;
  total_bytes_ = 0;
}

TmvBufferLogArray::TmvBufferLogArray(TAbstractFile* dat, int32_t data_offset, int32_t record_size,
                                     TAbstractFile* bdf, int32_t blob_block_size)
    : dat_(dat),
      bdf_(bdf),
      data_offset_(data_offset),
      record_size_(record_size),
      blob_block_size_(blob_block_size),
      byte_limit_(static_cast<int64_t>(
          std::min<uint64_t>(AvailablePhysicalMemory() / 20 + 1, uint64_t(INT64_MAX)))),
      tick_(CoarseTickCount) {
  if (data_offset < 0 || record_size <= 0)
    throw Exception(
        fmt::format("TmvBufferLogArray.Create - invalid geometry: data offset {}, record size {}",
                    data_offset, record_size));
}

void TmvBufferLogArray::SetFiles(TAbstractFile* dat, TAbstractFile* bdf) {
  dat_ = dat;
  bdf_ = bdf;
}

void TmvBufferLogArray::SetTickSource(std::function<uint32_t()> tick) {
  tick_ = tick ? std::move(tick) : std::function<uint32_t()>(CoarseTickCount);
}

void TmvBufferLogArray::AddToLog(int32_t record_no, const uint8_t* image) {
  if (record_no < 0 || image == nullptr)
    throw Exception(fmt::format("TmvBufferLogArray.AddToLog - invalid record {}", record_no));
  // A log that fills up to its entry limit takes that room at once, instead of copying its
  // entries again every time they outgrow it.
  if (entries_.capacity() == 0) {
    entries_.reserve(kEntryLimit);
    buffers_.ReserveItems(kEntryLimit);
  }
  const int32_t buffer = buffers_.AddCopy(image, record_size_);
  entries_.push_back({tick_(), record_no, kKindRecord, buffer, 0, 0});
  const auto key = static_cast<size_t>(record_no);
  if (key >= newest_.size())
    newest_.resize(std::max({key + 1, newest_.size() * 2, expected_records_}), 0);
  newest_[key] = static_cast<int32_t>(entries_.size());
}

void TmvBufferLogArray::DropRecord(int32_t record_no) {
  if (record_no < 0 || static_cast<size_t>(record_no) >= newest_.size()) return;
  int32_t& newest = newest_[static_cast<size_t>(record_no)];
  if (newest == 0) return;
  entries_[static_cast<size_t>(newest - 1)].kind = kKindDropped;
  newest = 0;
}

void TmvBufferLogArray::CheckBlobRuns(int64_t bytes, const std::vector<BLOBPartType>& parts) const {
  if (blob_block_size_ <= 0)
    throw Exception("TmvBufferLogArray.AddToLog - the table has no BLOB blocks");
  int64_t blocks_asked = 0;
  for (const BLOBPartType& part : parts) {
    if (part.FirstBlock < 0 || part.BlockCount < 0)
      throw Exception(fmt::format("TmvBufferLogArray.AddToLog - invalid BLOB run {}, {}",
                                  part.FirstBlock, part.BlockCount));
    blocks_asked += part.BlockCount;
  }
  if (blocks_asked * blob_block_size_ > bytes)
    throw Exception(
        fmt::format("TmvBufferLogArray.AddToLog - {} blocks of {} bytes asked from a buffer of {} "
                    "bytes",
                    blocks_asked, blob_block_size_, bytes));
}

void TmvBufferLogArray::AddBlobEntry(int32_t buffer, std::vector<BLOBPartType> parts) {
  const auto first_part = static_cast<int32_t>(parts_.size());
  parts_.insert(parts_.end(), parts.begin(), parts.end());
  entries_.push_back(
      {tick_(), -1, kKindBlobBlocks, buffer, first_part, static_cast<int32_t>(parts.size())});
  blob_bytes_ += buffers_.Size(buffer);
}

void TmvBufferLogArray::AddToLog(std::vector<uint8_t> blocks, std::vector<BLOBPartType> parts) {
  CheckBlobRuns(static_cast<int64_t>(blocks.size()), parts);
  AddBlobEntry(buffers_.AddTaken(std::move(blocks)), std::move(parts));
}

uint8_t* TmvBufferLogArray::ReserveBlocks(int64_t bytes) {
  if (bytes < 0 || bytes > TAbstractFile::kMaxSize)
    throw Exception(fmt::format("TmvBufferLogArray.ReserveBlocks - invalid size {}", bytes));
  return buffers_.Reserve(static_cast<int32_t>(bytes));
}

void TmvBufferLogArray::AddReservedBlocks(int64_t bytes, std::vector<BLOBPartType> parts) {
  CheckBlobRuns(bytes, parts);
  AddBlobEntry(buffers_.AddReserved(static_cast<int32_t>(bytes)), std::move(parts));
}

bool TmvBufferLogArray::NeedsFlush() const {
  if (entries_.empty()) return false;
  const uint32_t age = tick_() - entries_.front().tick;
  return buffers_.TotalBytes() >= byte_limit_ || blob_bytes_ > kBlobByteLimit ||
         EntryCount() >= kEntryLimit || age > kAgeLimitMs;
}

bool TmvBufferLogArray::FlushIfNeeded() {
  if (!NeedsFlush()) return false;
  FlushBuffers();
  return true;
}

void TmvBufferLogArray::FlushBuffers() {
  if (entries_.empty()) return;
  // The two files are independent: each gets its entries in logged order.
  WriteRecordImages();
  int32_t bdf_position = -1;
  TRun pending{0, nullptr, 0};
  for (const TEntry& entry : entries_)
    if (entry.kind == kKindBlobBlocks) WriteBlobBlocks(entry, pending, bdf_position);
  WriteBlobRun(pending, bdf_position);
  Clear();
  ++flush_count_;
}

void TmvBufferLogArray::WriteRecordImages() {
  // Images of consecutive numbers that lie one after the other in memory make one run.
  runs_.clear();
  for (size_t i = 0; i < entries_.size();) {
    const TEntry& entry = entries_[i];
    if (entry.kind != kKindRecord) {
      ++i;
      continue;
    }
    const uint8_t* data = buffers_.Data(entry.buffer);
    int64_t bytes = record_size_;
    size_t next = i + 1;
    while (next < entries_.size()) {
      const TEntry& follower = entries_[next];
      if (follower.kind != kKindRecord || follower.key != entries_[next - 1].key + 1 ||
          buffers_.Data(follower.buffer) != data + bytes ||
          bytes + record_size_ > TAbstractFile::kMaxSize)
        break;
      bytes += record_size_;
      ++next;
    }
    const int64_t position = int64_t(data_offset_) + int64_t(entry.key) * record_size_;
    if (position + bytes > TAbstractFile::kMaxSize)
      throw Exception(fmt::format(
          "TmvBufferLogArray.FlushBuffers - record {} lies beyond the largest table file",
          entry.key));
    runs_.push_back({position, data, bytes});
    i = next;
  }
  if (runs_.empty()) return;
  if (dat_ == nullptr)
    throw Exception("TmvBufferLogArray.FlushBuffers - the table file is not open");
  if (runs_.size() > kScatteredRuns) {
    // Without stretch patching only images that touch join, so that nothing but their own
    // bytes is written.
    WriteClusters(stretch_patching_ ? kMaxClusterGap : 0);
    return;
  }
  int32_t position = dat_->GetPosition();
  for (const TRun& run : runs_) {
    if (run.position != position) dat_->SetPosition(static_cast<int32_t>(run.position));
    dat_->WriteBuffer(run.data, static_cast<int32_t>(run.bytes));
    position = static_cast<int32_t>(run.position + run.bytes);
  }
}

void TmvBufferLogArray::WriteClusters(int64_t max_gap) {
  // Many scattered images: those that lie close together in the file make a cluster, written
  // in one go over the stretch it covers (read first where the images leave gaps), instead of
  // one write per image. Images far apart keep writes of their own: a stretch between them
  // would cost more to read and write again than the calls it saves.
  order_.resize(runs_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
  std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
    return runs_[static_cast<size_t>(a)].position < runs_[static_cast<size_t>(b)].position;
  });
  const int64_t file_size = dat_->GetSize();
  int32_t position = dat_->GetPosition();
  for (size_t first = 0; first < order_.size();) {
    const TRun& lead = runs_[static_cast<size_t>(order_[first])];
    const int64_t start = lead.position;
    int64_t end = start + lead.bytes;
    bool gaps = false;
    size_t next = first + 1;
    for (; next < order_.size(); ++next) {
      const TRun& run = runs_[static_cast<size_t>(order_[next])];
      const int64_t run_end = std::max(end, run.position + run.bytes);
      // A run that overlaps the cluster joins it whatever the span: written in a later
      // cluster, an older image of a record would land over the newer one.
      const bool overlaps = run.position < end;
      if (run.position > end + max_gap || (!overlaps && run_end - start > kMaxSpanBytes)) break;
      gaps = gaps || run.position > end;
      end = run_end;
    }
    if (next - first == 1) {
      if (position != start) dat_->SetPosition(static_cast<int32_t>(start));
      dat_->WriteBuffer(lead.data, static_cast<int32_t>(end - start));
      position = static_cast<int32_t>(end);
    } else {
      WriteCluster(first, next, start, end, gaps, file_size, position);
    }
    first = next;
  }
  // The window goes back between flushes, for other tables to use meanwhile.
  TBlockCache::GiveBack(std::move(stretch_), size_t(kStretchWindow));
}

void TmvBufferLogArray::WriteCluster(size_t first, size_t next, int64_t start, int64_t end,
                                     bool gaps, int64_t file_size, int32_t& position) {
  // A window at a time, so that a cluster as long as the table needs no memory of its size,
  // fresh (a fault per page) at every flush. Each window gets the runs that reach into it,
  // laid in logged order so that a record's later image wins.
  window_runs_.clear();
  for (size_t k = first; k < next; ++k) {
    const TRun& run = runs_[static_cast<size_t>(order_[k])];
    const int64_t from = (run.position - start) / kStretchWindow;
    const int64_t to = (run.position + run.bytes - 1 - start) / kStretchWindow;
    for (int64_t w = from; w <= to; ++w) window_runs_.push_back({w, order_[k]});
  }
  std::sort(window_runs_.begin(), window_runs_.end());
  if (!stretch_) stretch_ = TBlockCache::Take(size_t(kStretchWindow));
  size_t k = 0;
  for (int64_t low = start, w = 0; low < end; low += kStretchWindow, ++w) {
    const int64_t high = std::min(low + kStretchWindow, end);
    const int64_t span = high - low;
    // Only the part past the file's end needs zeros; the rest is read over at once.
    const int64_t stored = gaps ? std::clamp<int64_t>(file_size - low, 0, span) : 0;
    if (stored > 0) {
      if (position != low) dat_->SetPosition(static_cast<int32_t>(low));
      dat_->ReadBuffer(stretch_.get(), static_cast<int32_t>(stored));
      position = static_cast<int32_t>(low + stored);
    }
    if (gaps) std::memset(stretch_.get() + stored, 0, static_cast<size_t>(span - stored));
    for (; k < window_runs_.size() && window_runs_[k].first == w; ++k) {
      const TRun& run = runs_[static_cast<size_t>(window_runs_[k].second)];
      const int64_t from = std::max(run.position, low);
      const int64_t to = std::min(run.position + run.bytes, high);
      std::memcpy(stretch_.get() + (from - low), run.data + (from - run.position),
                  static_cast<size_t>(to - from));
    }
    if (position != low) dat_->SetPosition(static_cast<int32_t>(low));
    dat_->WriteBuffer(stretch_.get(), static_cast<int32_t>(span));
    position = static_cast<int32_t>(high);
  }
}

void TmvBufferLogArray::WriteBlobBlocks(const TEntry& entry, TRun& pending, int32_t& bdf_position) {
  if (bdf_ == nullptr)
    throw Exception("TmvBufferLogArray.FlushBuffers - the BLOB file is not open");
  const uint8_t* data = buffers_.Data(entry.buffer);
  for (int32_t p = 0; p < entry.part_count; ++p) {
    const BLOBPartType& part = parts_[static_cast<size_t>(entry.first_part + p)];
    const int64_t position = int64_t(part.FirstBlock) * blob_block_size_;
    const int64_t asked = int64_t(part.BlockCount) * blob_block_size_;
    if (position + asked > TAbstractFile::kMaxSize)
      throw Exception(fmt::format(
          "TmvBufferLogArray.FlushBuffers - BLOB block {} lies beyond the largest BLOB file",
          part.FirstBlock));
    // Values logged one after the other usually lie one after the other in memory and in the
    // file too: they go out in one write, which in a container also spares reading back the
    // pages that two of them share.
    const bool follows = pending.data != nullptr && position == pending.position + pending.bytes &&
                         data == pending.data + pending.bytes &&
                         pending.bytes + asked <= kMaxBlobRunBytes;
    if (follows) {
      pending.bytes += asked;
    } else {
      WriteBlobRun(pending, bdf_position);
      pending = {position, data, asked};
    }
    data += asked;
  }
}

void TmvBufferLogArray::WriteBlobRun(TRun& run, int32_t& bdf_position) {
  if (run.data == nullptr || run.bytes == 0) return;
  if (bdf_position < 0) bdf_position = bdf_->GetPosition();
  if (run.position != bdf_position) bdf_->SetPosition(static_cast<int32_t>(run.position));
  const int32_t written = bdf_->Write(run.data, static_cast<int32_t>(run.bytes));
  if (written != run.bytes) {
    bdf_position = -1;
    throw Exception(fmt::format(
        "TmvBufferLogArray.FlushBuffers - error writing data to blob file, xx = {}, bc = {}",
        written, run.bytes));
  }
  bdf_position = static_cast<int32_t>(run.position + run.bytes);
  run = {0, nullptr, 0};
}

void TmvBufferLogArray::Clear() {
  for (const TEntry& entry : entries_)
    if (entry.kind != kKindBlobBlocks) newest_[static_cast<size_t>(entry.key)] = 0;
  entries_.clear();
  parts_.clear();
  buffers_.Clear();
  blob_bytes_ = 0;
}

}  // namespace orv
