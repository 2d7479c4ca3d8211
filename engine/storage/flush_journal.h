#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/files/abstract_file.h"
#include "engine/storage/stand_in_file.h"
#include "engine/storage/table_files.h"

namespace orv {

// One change a flush makes to a table file: bytes written at an offset, or the file cut (or
// extended with zeros) to a size, or bytes of the file copied to an offset.
struct TJournalChange {
  TTableFileKind kind = tfkData;
  bool cut = false;
  int32_t offset = 0;  // the new size for a cut
  std::vector<uint8_t> bytes;
  // Bytes a TJournalByteStore keeps instead, when not null.
  const uint8_t* stored = nullptr;
  int32_t stored_size = 0;
  // A copy: copy_size bytes read from source as the file is when the change is applied; it has
  // no bytes of its own.
  int32_t source = -1;
  int32_t copy_size = 0;

  bool IsCopy() const { return source >= 0; }
  const uint8_t* Data() const { return stored != nullptr ? stored : bytes.data(); }
  int32_t Size() const {
    if (IsCopy()) return copy_size;
    return stored != nullptr ? stored_size : static_cast<int32_t>(bytes.size());
  }
};

// The bytes the overlays of a flush collect, packed into large blocks that never move, so that
// a flush of thousands of scattered records costs no allocation for each.
class TJournalByteStore {
 public:
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kKeptBlocks = 4;

  TJournalByteStore() = default;
  TJournalByteStore(const TJournalByteStore&) = delete;
  TJournalByteStore& operator=(const TJournalByteStore&) = delete;
  // Its blocks go to the block cache (block_cache.h).
  ~TJournalByteStore();

  // count bytes of room.
  uint8_t* Take(size_t count);
  // count bytes of room right after end, the end of the bytes taken last; nil when they do
  // not fit there.
  uint8_t* Extend(const uint8_t* end, size_t count);
  // Forgets every byte taken; keeps the blocks (up to kKeptBlocks) for the next flush.
  void Reset();
  // The bytes taken since the last Reset.
  size_t Used() const { return used_; }

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<TBlock> blocks_;
  size_t current_ = 0;  // the block being filled
  size_t used_ = 0;
};

// Stands in for a table file during a journaled flush: writes and cuts are kept in memory, in
// order, and laid over the real file's bytes on reads, so the flush sees its own writes while
// the real file stays untouched until the journal is on the device.
class TJournalOverlayFile : public TStandInFile {
 public:
  // Written bytes go to store, or to each change's own bytes without one.
  TJournalOverlayFile(TAbstractFile& base, TTableFileKind kind,
                      std::vector<TJournalChange>& changes, TJournalByteStore* store = nullptr);

  void SetSize(int32_t size) override;
  int32_t GetSize() override { return size_; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  TAbstractFile& base_;
  TTableFileKind kind_;
  std::vector<TJournalChange>& changes_;  // shared by the overlays of one flush
  TJournalByteStore* store_;
  int32_t base_size_;
  int32_t size_;
};

// A table's journal is TABLE + kJournalExtension, beside its other files.
inline constexpr char kJournalExtension[] = ".jrn";

// The largest table name a journal records.
inline constexpr size_t kJournalMaxNameLength = 255;

// Appends a segment with the changes of one flush at the end of file and, unless sync is
// false, flushes it to the device; returns where the segment ends. A standalone segment must
// hold all that the journal's segments before it do: the replay starts at it.
// scratch, when given, is reused for the pieces written (a flush after another then touches
// no fresh memory).
int32_t AppendFlushJournal(TAbstractFile& file, const std::string& table_name,
                           const std::vector<TJournalChange>& changes,
                           std::vector<uint8_t>* scratch = nullptr, bool sync = true,
                           bool standalone = false);
// The same into an emptied file.
int32_t WriteFlushJournal(TAbstractFile& file, const std::string& table_name,
                          const std::vector<TJournalChange>& changes,
                          std::vector<uint8_t>* scratch = nullptr, bool sync = true);

// Reads a journal whole: the changes of its complete segments in order, from the last
// standalone one on, up to the first that is incomplete or damaged (short, wrong magic or
// version, bad flags, kind, offset or length, entry count or CRC). Returns false, with nothing in
// changes, when not even the first segment is complete. Each change's bytes are read only after its
// length was checked against what the segment holds. complete_end, when given, receives where the
// complete segments end.
bool ReadFlushJournal(TAbstractFile& file, std::string& table_name,
                      std::vector<TJournalChange>& changes, int32_t* complete_end = nullptr);

// Writes to one file; the bytes that reach it are those of one write each, in order. Many
// scattered writes close together (as a journaled flush of moved records makes) are laid over
// the stretch they fall in, a window at a time read once and written back whole; of fewer,
// adjacent ones that do not overlap go out in one call (joined in scratch).
void ApplyFileWrites(TAbstractFile& file, std::span<const TJournalChange> writes,
                     std::vector<uint8_t>& scratch);

// The bytes a copy reads from file as it is now; raises when they lie past its end.
std::vector<uint8_t> ReadCopiedBytes(TAbstractFile& file, const TJournalChange& copy);

// Applies changes in order to the files (indexed by TTableFileKind; a change for a file that
// is null raises) and, unless told not to, flushes each file that was changed. A copy reads its
// source as the changes before it left the file. scratch as for
// AppendFlushJournal.
void ApplyJournalChanges(const std::vector<TJournalChange>& changes,
                         TAbstractFile* const (&files)[kTableFileKindCount],
                         bool flush_files = true, std::vector<uint8_t>* scratch = nullptr);

}  // namespace orv
