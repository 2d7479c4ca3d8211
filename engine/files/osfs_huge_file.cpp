/*
 * Presents a chain of part files as one byte stream. Each part opens with a part header that names
 * the next part. Open either deletes any old chain and starts a single empty part, or walks the
 * headers from the first file, which may carry foreign bytes (the prefix) before its header.
 * Locate maps a logical position to a part, an offset in that part and the room left in it. Reads,
 * writes and SetSize loop over those locations, adding or removing whole parts, and keep position_
 * and size_ current. An in-memory chain keeps its parts across Close.
 */
#include "engine/files/osfs_huge_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "engine/files/container_header.h"
#include "engine/files/little_endian.h"
#include "platform/exception.h"
#include "platform/volume.h"

namespace orv {
namespace {

constexpr char kPartSignature[8] = {'M', 'V', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr int64_t kHeader = TPartHeader::kSize;

// A NextPartName is joined to the first part's folder, so names that would leave that folder or
// name it ("." or "..") are refused.
bool IsPlainFileName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

// Zeroing the whole block first writes the unused bytes and the name's terminator. The name is cut
// to kNameField - 1 = 260 bytes, so at least one NUL stays in the field.
void TPartHeader::Encode(uint8_t* block) const {
  std::memset(block, 0, kSize);
  std::memcpy(block, kPartSignature, sizeof kPartSignature);
  StoreI64(block + 8, MaxPartSize);
  std::memcpy(block + 16, NextPartName.data(),
              std::min<size_t>(NextPartName.size(), kNameField - 1));
}

bool TPartHeader::Decode(const uint8_t* block) {
  if (std::memcmp(block, kPartSignature, sizeof kPartSignature) != 0) return false;
  MaxPartSize = LoadI64(block + 8);
  const auto* name = reinterpret_cast<const char*>(block + 16);
  // A name with no NUL inside its 261 bytes is refused rather than read past the field.
  const void* end = std::memchr(name, 0, kNameField);
  if (end == nullptr) return false;
  NextPartName.assign(name, static_cast<const char*>(end));
  return NextPartName.empty() || IsPlainFileName(NextPartName);
}

// Scans the whole part in 65535-byte steps and accepts only a part signature followed directly by
// the container signature, so a stray signature in the prefix is skipped.
int64_t FindPartPrefix(TOSFSAbstractFile& part) {
  // A candidate needs its part header and the container signature after it.
  constexpr int64_t kNeeded = kHeader + sizeof kContainerSignature;
  constexpr int64_t kBlock = 65535;
  const int64_t size = part.GetSize();
  if (size < kNeeded) return 0;
  // Blocks overlap by kNeeded - 1 bytes, so a candidate across a block boundary is seen too.
  std::vector<uint8_t> block(static_cast<size_t>(kBlock + kNeeded - 1));
  for (int64_t start = 0; start + kNeeded <= size; start += kBlock) {
    const int64_t n =
        part.ReadAt(start, block.data(), std::min<int64_t>(block.size(), size - start));
    // The count of candidate offsets in this block. A full read gives kBlock, and the next step
    // re-reads the kNeeded - 1 byte overlap. A file of exactly kNeeded bytes gives n = kNeeded, so
    // only offset 0 is tested.
    const int64_t last = std::min(kBlock, n - kNeeded + 1);
    for (int64_t i = 0; i < last; ++i) {
      const uint8_t* at = block.data() + i;
      // The cheap first-byte test screens offsets before the two memcmp calls.
      if (*at == 'M' && std::memcmp(at, kPartSignature, sizeof kPartSignature) == 0 &&
          std::memcmp(at + kHeader, kContainerSignature, sizeof kContainerSignature) == 0)
        return start + i;
    }
    // A read shorter than the buffer means the end of the part was reached.
    if (n < static_cast<int64_t>(block.size())) break;
  }
  return 0;
}

TOSFSHugeFile::TOSFSHugeFile(std::string file_name, int64_t max_part_size, bool exclusive,
                             bool read_only, bool in_memory, Env* env)
    : env_(env ? env : Env::Default()),
      file_name_(std::move(file_name)),
      exclusive_(exclusive),
      read_only_(read_only),
      in_memory_(in_memory) {
  // A size of 0 becomes INT32_MAX, giving part_data_size_ = 2147483647 - 280 = 2147483367.
  if (max_part_size == -1) max_part_size = DefaultMaxPartSize(env_, file_name_);
  if (max_part_size <= 0) max_part_size = INT32_MAX;
  if (max_part_size < kMinPartSize)
    throw Exception("File part size is too small. Minimal part size is 380");
  max_part_size_ = max_part_size;
  part_data_size_ = max_part_size - kHeader;
}

TOSFSHugeFile::~TOSFSHugeFile() = default;

// With prefix 20 and D = 1000, position 0 gives q = 20, part 0, physical 300, room 980. Position
// 985 gives q = 1005, part 1, offset 5, physical 285, room 995.
TOSFSHugeFile::Location TOSFSHugeFile::Locate(int64_t position) const {
  const int64_t q = position + prefix_;
  const int64_t k = q / part_data_size_;
  const int64_t offset = q - k * part_data_size_;
  return {static_cast<size_t>(k), offset + kHeader, part_data_size_ - offset};
}

std::unique_ptr<TOSFSAbstractFile> TOSFSHugeFile::NewPartObject(const std::string& path) const {
  std::unique_ptr<TOSFSAbstractFile> part;
  if (in_memory_)
    part = std::make_unique<TOSFSMemoryFile>(path);
  else
    part = std::make_unique<TOSFSDiskFile>(path, env_);
  part->SetExclusive(exclusive_);
  part->SetReadOnly(read_only_);
  return part;
}

// A disk part is opened without creating it. An in-memory part is filled from the whole file on
// disk, and fails on a size over TOSFSMemoryFile::kMaxSize, a failed allocation or a short read.
std::unique_ptr<TOSFSAbstractFile> TOSFSHugeFile::OpenExistingPart(const std::string& path) const {
  std::unique_ptr<TOSFSAbstractFile> part = NewPartObject(path);
  if (!in_memory_) return part->Open(false) ? std::move(part) : nullptr;
  // An in-memory chain starts as a copy of the files on disk.
  FileOpenOptions options;
  options.read_only = true;
  std::unique_ptr<OsFile> file = env_->Open(path, options);
  if (!file) return nullptr;
  const int64_t size = file->Size();
  if (size < 0 || size > TOSFSMemoryFile::kMaxSize) return nullptr;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (file->ReadAt(0, bytes.data(), size) != size) return nullptr;
  static_cast<TOSFSMemoryFile&>(*part).Assign(std::move(bytes));
  return part;
}

// Appends a decimal number starting at index and skips names held by an open part or present on
// disk. For "db" and index 2 it tries "db2", then "db3", and so on; the loop ends only at a free
// name.
std::string TOSFSHugeFile::NewPartPath(size_t index) const {
  for (size_t n = index;; ++n) {
    std::string path = file_name_ + std::to_string(n);
    bool used = std::any_of(parts_.begin(), parts_.end(),
                            [&](const auto& part) { return part->FileName() == path; });
    if (!used && !env_->FileExists(path)) return path;
  }
}

// On failure parts_ keeps the parts opened so far, which a tolerant Open accepts.
bool TOSFSHugeFile::OpenChain() {
  const std::string folder = ExtractFileDir(file_name_);
  std::set<std::string> seen;
  std::string path = file_name_;
  for (size_t k = 0; k < kMaxPartCount; ++k) {
    std::unique_ptr<TOSFSAbstractFile> part = OpenExistingPart(path);
    if (!part) return false;
    const int64_t header_at = k == 0 ? FindPartPrefix(*part) : 0;
    const int64_t file_size = part->GetSize();
    uint8_t raw[kHeader];
    TPartHeader header;
    if (file_size < header_at + kHeader || part->ReadAt(header_at, raw, kHeader) != kHeader ||
        !header.Decode(raw))
      return false;
    if (k == 0) {
      // Part 0 must leave room for at least one data byte behind the prefix.
      if (header.MaxPartSize < kMinPartSize || header_at >= header.MaxPartSize - kHeader)
        return false;
      max_part_size_ = header.MaxPartSize;
      part_data_size_ = max_part_size_ - kHeader;
      prefix_ = header_at;
    } else if (header.MaxPartSize != max_part_size_) {
      return false;
    }
    parts_.push_back(std::move(part));
    if (header.NextPartName.empty()) return true;
    // A short part cannot be followed: the positions of the next part would not line up.
    if (file_size < max_part_size_) return false;
    seen.insert(path);
    path = JoinPath(folder, header.NextPartName);
    // A name already visited would loop forever. kMaxPartCount bounds chains without a loop.
    if (seen.count(path)) return false;
  }
  return false;
}

// Follows the header links and deletes each file. The first file is deleted even without a valid
// header and then ends the walk. False when a file cannot be opened or deleted, or when the count
// bound is reached.
bool TOSFSHugeFile::DeleteChain() {
  if (in_memory_) {
    parts_.clear();
    return true;
  }
  const std::string folder = ExtractFileDir(file_name_);
  std::string path = file_name_;
  for (size_t k = 0; k < kMaxPartCount; ++k) {
    TPartHeader header;
    bool valid;
    {
      TOSFSDiskFile file(path, env_);
      file.SetReadOnly(true);
      if (!file.Open(false)) return false;
      const int64_t header_at = k == 0 ? FindPartPrefix(file) : 0;
      uint8_t raw[kHeader];
      valid = file.ReadAt(header_at, raw, kHeader) == kHeader && header.Decode(raw);
    }
    // A later file that is not a part of a chain is not ours to delete.
    if (k > 0 && !valid) return false;
    if (!env_->DeleteFile(path)) return false;
    if (!valid || header.NextPartName.empty()) return true;
    path = JoinPath(folder, header.NextPartName);
  }
  return false;
}

bool TOSFSHugeFile::WritePartHeader(size_t index, const std::string& next_name) {
  TPartHeader header;
  header.MaxPartSize = max_part_size_;
  header.NextPartName = next_name;
  uint8_t raw[kHeader];
  header.Encode(raw);
  // Part 0's header sits behind the prefix; every other part's header sits at 0.
  return parts_[index]->WriteAt(index == 0 ? prefix_ : 0, raw, kHeader) == kHeader;
}

// The new part gets an empty link first, then its predecessor is pointed at it. If either write
// fails, the new part is dropped, its file deleted and the predecessor's link cleared, so the
// chain ends at the old last part.
bool TOSFSHugeFile::AddPart() {
  if (parts_.size() >= kMaxPartCount) return false;
  const size_t index = parts_.size();
  const std::string path = index == 0 ? file_name_ : NewPartPath(index);
  const std::string name = ExtractFileName(path);
  // Encode keeps at most 260 name bytes, so a longer name could not be followed back.
  if (name.size() >= TPartHeader::kNameField) return false;
  std::unique_ptr<TOSFSAbstractFile> part = NewPartObject(path);
  if (!part->Open(true)) return false;
  parts_.push_back(std::move(part));
  if (!WritePartHeader(index, "") || (index > 0 && !WritePartHeader(index - 1, name))) {
    parts_.pop_back();
    if (!in_memory_) env_->DeleteFile(path);
    if (index > 0) WritePartHeader(index - 1, "");
    return false;
  }
  return true;
}

// Callers leave at least two parts, so one remains to take the empty link. True only when both the
// delete and the header rewrite succeeded.
bool TOSFSHugeFile::RemoveLastPart() {
  const std::string path = parts_.back()->FileName();
  parts_.pop_back();
  const bool deleted = in_memory_ || env_->DeleteFile(path);
  const bool rewritten = WritePartHeader(parts_.size() - 1, "");
  return deleted && rewritten;
}

// With max 1280 and prefix 20, a full part 0 counts 980 bytes. A 500-byte part 1 counts 220,
// giving 1200, and the loop stops there because part 1 is short.
int64_t TOSFSHugeFile::SizeFromParts() const {
  int64_t total = 0;
  for (size_t k = 0; k < parts_.size(); ++k) {
    const int64_t start = kHeader + (k == 0 ? prefix_ : 0);
    const int64_t room = part_data_size_ - (k == 0 ? prefix_ : 0);
    const int64_t file_size = parts_[k]->GetSize();
    total += std::clamp<int64_t>(file_size - start, 0, room);
    // Bytes past a short part would be addressed in the next one, which then cannot count.
    if (file_size < max_part_size_) break;
  }
  return total;
}

bool TOSFSHugeFile::Open(bool create, bool tolerant) {
  if (open_) throw Exception("TOSFSHugeFile.InternalOpen - File is already open.");
  position_ = 0;
  // Reopening an in-memory chain keeps its parts; size_ is still what Close left.
  if (in_memory_ && !parts_.empty() && !create) {
    open_ = true;
    return true;
  }
  if (!in_memory_ && !parts_.empty())
    throw Exception("TOSFSHugeFile.InternalOpen - File was not closed.");
  bool ok;
  if (create) {
    // A first part that could not be removed (held exclusively, say) is not truncated either.
    ok = DeleteChain() || in_memory_ || !env_->FileExists(file_name_);
    parts_.clear();
    prefix_ = 0;
    ok = ok && AddPart();
  } else {
    ok = OpenChain() || (tolerant && !parts_.empty());
  }
  if (!ok) parts_.clear();
  // A created chain holds only a header, so its size is 0.
  size_ = ok && !create ? SizeFromParts() : 0;
  open_ = ok;
  return ok;
}

void TOSFSHugeFile::Close() {
  if (!in_memory_) {
    parts_.clear();
    size_ = 0;
  }
  position_ = 0;
  open_ = false;
}

bool TOSFSHugeFile::Flush() {
  bool ok = open_;
  // Every part is flushed even after one fails. A closed file reports false.
  for (auto& part : parts_) ok = part->Flush() && ok;
  return ok;
}

bool TOSFSHugeFile::SyncPending() const {
  for (const auto& part : parts_)
    if (part->SyncPending()) return true;
  return false;
}

void TOSFSHugeFile::ClearSyncPending() {
  for (auto& part : parts_) part->ClearSyncPending();
}

int64_t TOSFSHugeFile::Seek(int origin, int64_t offset) {
  int64_t base;
  switch (origin) {
    case 0:
      if (offset < 0) throw Exception("TOSFSHugeFile.Seek - Offset < 0 from file beginning.");
      base = 0;
      break;
    case 1:
      base = position_;
      break;
    case 2:
      base = size_;
      break;
    default:
      throw Exception("TOSFSHugeFile.Seek - Invalid origin.");
  }
  int64_t target;
  // Positions past the end are allowed here: Write then grows the file, and a read raises.
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw Exception("TOSFSHugeFile.Seek - Offset < 0 from file beginning.");
  position_ = target;
  return position_;
}

int64_t TOSFSHugeFile::Read(void* buffer, int64_t count) {
  const IoSlice whole{buffer, count};
  return ReadAtScattered(position_, std::span(&whole, 1));
}

int64_t TOSFSHugeFile::Write(const void* buffer, int64_t count) {
  // A closed or read-only file, a count of 0 or less, or a position past the limit writes nothing.
  if (!open_ || read_only_ || count <= 0 || position_ > PositionLimit()) return 0;
  count = std::min(count, PositionLimit() - position_);
  // Writing past the end first grows the file to the position, so the gap is zero-filled before
  // the data lands.
  if (position_ > size_) {
    const int64_t target = position_;
    if (!SetSize(target) || size_ != target) return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const Location at = Locate(position_);
    // A position exactly one part past the last needs a new part; one further out cannot be
    // reached and ends the write.
    if (at.part == parts_.size() && !AddPart()) break;
    if (at.part >= parts_.size()) break;
    const int64_t chunk = std::min(at.room, count - done);
    const int64_t n = parts_[at.part]->WriteAt(at.physical, in + done, chunk);
    done += n;
    position_ += n;
    size_ = std::max(size_, position_);
    // A short part write ends the transfer; done counts what landed.
    if (n < chunk) break;
  }
  return done;
}

void TOSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TOSFSHugeFile.ReadBuffer - Stream read error");
}

void TOSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TOSFSHugeFile.WriteBuffer - Stream write error");
}

// Seek raises for a negative offset, so ReadAt and WriteAt do too.
int64_t TOSFSHugeFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  Seek(0, offset);
  return Read(buffer, count);
}

int64_t TOSFSHugeFile::ReadAtScattered(int64_t offset, std::span<const IoSlice> slices) {
  Seek(0, offset);
  // A start past the end raises; a read running past the end is cut to the bytes left. Negative
  // slice counts count as empty.
  if (position_ > size_) throw Exception("TOSFSHugeFile.Read - Stream read error.");
  if (!open_) return 0;
  int64_t wanted = 0;
  for (const IoSlice& slice : slices) wanted += std::max<int64_t>(slice.count, 0);
  wanted = std::min(wanted, size_ - position_);
  size_t next = 0;   // the first slice not wholly read
  int64_t into = 0;  // bytes of it already read
  int64_t done = 0;
  while (done < wanted) {
    const Location at = Locate(position_);
    if (at.part >= parts_.size()) break;
    const int64_t chunk = std::min(at.room, wanted - done);
    // The part's share: whole slices, the first and last possibly cut.
    part_slices_.clear();
    // Slices of 100 and 50 with a chunk of 120 take all of slice 0, then 20 bytes of slice 1. The
    // loop breaks with next = 1 and into = 20, so the next part fills the remaining 30 bytes.
    for (int64_t gathered = 0; gathered < chunk; ++next, into = 0) {
      const int64_t take =
          std::min(std::max<int64_t>(slices[next].count, 0) - into, chunk - gathered);
      if (take > 0) part_slices_.push_back({static_cast<uint8_t*>(slices[next].data) + into, take});
      gathered += take;
      if (into + take < slices[next].count) {
        into += take;
        break;
      }
    }
    const int64_t n = parts_[at.part]->ReadAtScattered(at.physical, part_slices_);
    done += n;
    position_ += n;
    if (n < chunk) break;
  }
  return done;
}

int64_t TOSFSHugeFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  Seek(0, offset);
  return Write(buffer, count);
}

// With prefix 0 and max 1280 (D = 1000), size 2500 maps to part 2 at physical 780. Growing from
// one part fills parts 0 and 1 to 1280 each, adding a part after each, then sets part 2 to 780.
// Shrinking removes parts after the end's part first.
bool TOSFSHugeFile::SetSize(int64_t size) {
  if (!open_ || read_only_ || size < 0 || size > PositionLimit()) return false;
  const Location end = Locate(size);
  bool ok = true;
  if (size >= size_) {
    while (ok && end.part >= parts_.size())
      ok = parts_.back()->SetSize(max_part_size_) && AddPart();
  } else {
    while (ok && end.part + 1 < parts_.size()) ok = RemoveLastPart();
  }
  ok = ok && parts_[end.part]->SetSize(end.physical);
  // On failure the size is recounted from what the parts actually hold.
  size_ = ok ? size : SizeFromParts();
  position_ = size_;
  return ok;
}

// Raises with one part left, since the first part cannot go. The size is then recounted from the
// remaining parts.
void TOSFSHugeFile::DeleteLastPartFile() {
  if (parts_.size() <= 1) throw Exception("TOSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  RemoveLastPart();
  size_ = SizeFromParts();
}

}  // namespace orv
