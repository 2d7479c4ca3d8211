/*
 * Implements the paged container over a multi-part file. The constructor either checks the
 * requested layout, builds the header and password record and creates the file, or opens an
 * existing file and loads its header; either way it then derives the container key when pages are
 * enciphered. Single-page reads and writes stage the page header and payload in transfer_ and move
 * them with one positional call, while the batch calls split the page list into runs of
 * consecutive in-file pages through RunLength and MoveRuns. Checksums cover the stored bytes: they
 * are taken after enciphering on write and checked before deciphering on read. Each page call
 * resets last_error_ and leaves a code there when it fails.
 */
#include "engine/files/page_file_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "engine/protect/checksum.h"
#include "engine/protect/cipher.h"
#include "engine/protect/password.h"
#include "platform/exception.h"

namespace orv {

TPageFileManager::TPageFileManager(const std::string& file_name, uint16_t mode,
                                   const std::string& password, const std::string& question,
                                   const std::string& answer, bool in_memory, int32_t page_size,
                                   int32_t extent_page_count, int64_t max_part_size, Env* env)
    : env_(env ? env : Env::Default()),
      file_name_(file_name),
      in_memory_(in_memory),
      password_(password) {
  const bool create = mode == kOpenModeCreate;
  // A create is never read-only, whatever the low bits of the create word hold.
  read_only_ = !create && (mode & 3) == 0;
  exclusive_ = (mode & 0x10) != 0;
  if (create)
    CreateContainer(question, answer, page_size, extent_page_count, max_part_size);
  else
    OpenContainer();
}

TPageFileManager::~TPageFileManager() = default;

void TPageFileManager::CreateContainer(const std::string& question, const std::string& answer,
                                       int32_t page_size, int32_t extent_page_count,
                                       int64_t max_part_size) {
  if (page_size < kMinPageSize)
    throw Exception(
        fmt::format("TPageFileManager.Create - page size should be >= {}bytes .", kMinPageSize));
  if (page_size > kMaxPageSize)
    throw Exception(
        fmt::format("TPageFileManager.Create - page size should be <= {}bytes .", kMaxPageSize));
  if (extent_page_count <= 0)
    throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  // The extent cap is eight pages per payload byte of one page: a page with 1000 bytes past its
  // header allows at most 8000 pages per extent.
  const int64_t max_extent = 8 * int64_t(page_size - kPageHeaderSize);
  if (extent_page_count > max_extent)
    throw Exception(fmt::format(
        "TPageFileManager.Create - extent page count should be <= {} Pages.", max_extent));

  header_ = TContainerHeader{};
  header_.PageSize = page_size;
  header_.ExtentPageCount = extent_page_count;
  // Before anything reaches the disk, so that a refused password leaves no file behind.
  if (!password_.empty()) BuildPasswordRecord(question, answer);

  // The part size is passed through as given, and the new chain is never opened read-only.
  file_ = std::make_unique<TOSFSHugeFile>(file_name_, max_part_size, exclusive_, false, in_memory_,
                                          env_);
  if (!file_->Open(true)) throw Exception("Cannot create file \"" + file_name_ + "\"");
  // The transfer buffer is sized only once the page size is settled; the header is saved before
  // the key is derived from the password record it already holds.
  AllocateTransferBuffer();
  SaveHeader();
  if (header_.EncryptionType != kEncryptionNone) DeriveContainerKey();
}

void TPageFileManager::OpenContainer() {
  // Existence is checked first, so a missing file gets its own message rather than the
  // corrupted-header one.
  if (!env_->FileExists(file_name_)) throw Exception("File '" + file_name_ + "' not found");
  // Part size -1 leaves the part size to the existing chain; the file's own header supplies the
  // page layout.
  file_ = std::make_unique<TOSFSHugeFile>(file_name_, -1, exclusive_, read_only_, in_memory_, env_);
  if (!file_->Open(false, true)) {
    // file_ is dropped before throwing, so no half-opened file is kept. EBUSY is reported as in
    // use only for a writable open; any other failure is reported as a corrupted header.
    file_.reset();
    if (!read_only_ && env_->LastError() == EBUSY)
      throw Exception("File " + ExtractFileName(file_name_) + " is in use by another process.");
    throw Exception("File " + ExtractFileName(file_name_) + " has corrupted header.");
  }
  LoadHeader();
  if (header_.EncryptionType != kEncryptionNone) DeriveContainerKey();
}

void TPageFileManager::AllocateTransferBuffer() {
  // One page of zeroed bytes; batch calls grow it through TransferBuffer.
  transfer_.assign(static_cast<size_t>(header_.PageSize), 0);
}

void TPageFileManager::LoadHeader() {
  uint8_t block[kContainerHeaderSize];
  TContainerHeader header;
  // A file shorter than the header, a short read, an undecodable block and an inconsistent record
  // all raise the same exception, and header_ is replaced only after every check passes.
  if (file_->GetSize() < kContainerHeaderSize ||
      file_->ReadAt(0, block, kContainerHeaderSize) != kContainerHeaderSize ||
      !header.Decode(block) || !header.IsConsistent())
    throw Exception("TOSingleFileSystem.LoadHeader - Invalid OSFS file, header is corrupted.");
  header_ = header;
  // Resized to the page size the loaded header gives.
  AllocateTransferBuffer();
}

void TPageFileManager::SaveHeader() {
  if (read_only_) return;
  uint8_t block[kContainerHeaderSize];
  header_.Encode(block);
  // The header goes out through WriteBuffer, so a short write throws instead of returning a count.
  file_->Seek(0, 0);
  file_->WriteBuffer(block, kContainerHeaderSize);
}

bool TPageFileManager::Flush() {
  return file_->Flush();
}

bool TPageFileManager::SyncPending() const {
  return file_->SyncPending();
}

void TPageFileManager::ClearSyncPending() {
  file_->ClearSyncPending();
}

namespace {

// A run of pages moves at most this many bytes in one transfer (one page at least).
constexpr int64_t kMaxRunBytes = int64_t(1) << 20;

}  // namespace

bool TPageFileManager::InFile(int32_t page_no) const {
  // Pages below kFirstDataPageNo, and pages at or past PageCount, count as outside the file.
  return page_no >= kFirstDataPageNo && page_no < header_.PageCount;
}

int32_t TPageFileManager::RunLength(std::span<const int32_t> page_nos, size_t first) const {
  if (!InFile(page_nos[first])) return 0;
  // The run cap is kMaxRunBytes over the page size, at least 1: 1 MiB over 4096-byte pages gives
  // 256 pages per run.
  const int64_t limit = std::max<int64_t>(1, kMaxRunBytes / header_.PageSize);
  // The run ends at the first number that is not one more than the one before, that lies outside
  // the file, or that passes the cap; pages 5, 6, 7, 9 give a run of 3 from index 0.
  size_t end = first + 1;
  // A page in the file is below PageCount, so its successor's number cannot overflow.
  while (end < page_nos.size() && int64_t(end - first) < limit &&
         page_nos[end] == page_nos[end - 1] + 1 && InFile(page_nos[end]))
    ++end;
  return static_cast<int32_t>(end - first);
}

uint8_t* TPageFileManager::TransferBuffer(int32_t pages) {
  const size_t bytes = size_t(pages) * size_t(header_.PageSize);
  // The buffer only grows, so later, smaller transfers reuse its storage.
  if (transfer_.size() < bytes) transfer_.resize(bytes);
  return transfer_.data();
}

int64_t TPageFileManager::ReadTransfer(int32_t page_no, int64_t count) {
  if (!InFile(page_no)) return 0;
  const int64_t offset = int64_t(page_no) * header_.PageSize;
  // An offset past the end reads nothing without calling the file.
  if (offset > file_->GetSize()) return 0;
  return file_->ReadAt(offset, transfer_.data(), count);
}

int64_t TPageFileManager::WriteTransfer(int32_t page_no, int64_t count) {
  if (!InFile(page_no)) return 0;
  return file_->WriteAt(int64_t(page_no) * header_.PageSize, transfer_.data(), count);
}

bool TPageFileManager::EncodePage(TPageHeader& header, const uint8_t* payload, int32_t size,
                                  const std::string& key, uint8_t* image) {
  // With no payload, the checksum field keeps whatever the caller's header held.
  if (payload != nullptr && size > 0) {
    uint8_t* stored = image + kPageHeaderSize;
    std::memcpy(stored, payload, static_cast<size_t>(size));
    // The payload is copied into the image before enciphering, so the caller's buffer stays
    // unchanged.
    if (!EncodeBuffer(header.EncryptionType, key, stored, size)) return false;
    header.Checksum = PageChecksum(stored, size, header.ChecksumType);
  }
  header.Encode(image);
  return true;
}

bool TPageFileManager::DecodePage(const uint8_t* header, const uint8_t* payload, int64_t available,
                                  int32_t size, TPage& page, const std::string& key, bool raw) {
  if (available < kPageHeaderSize) {
    last_error_ = kPageErrorHeaderNotRead;
    return false;
  }
  page.Header.Decode(header);
  // A header-only read stops here, before the null check on page.Data.
  if (size == 0) return true;
  if (page.Data == nullptr) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  if (available < kPageHeaderSize + size) {
    last_error_ = kPageErrorPayloadNotRead;
    return false;
  }
  // A null payload means the bytes were read into page.Data and are checked in place; otherwise
  // they are checked while being copied from the transfer buffer into page.Data.
  const bool checked = payload == nullptr
                           ? CheckPageChecksum(page.Data, static_cast<size_t>(size),
                                               page.Header.ChecksumType, page.Header.Checksum)
                           : CopyCheckedPage(page.Data, payload, static_cast<size_t>(size),
                                             page.Header.ChecksumType, page.Header.Checksum);
  if (!checked) {
    last_error_ = kPageErrorChecksum;
    return false;
  }
  // Deciphering comes only after the checksum passes, because the checksum covers the stored
  // bytes.
  if (!raw && !DecodeBuffer(page.Header.EncryptionType, key, page.Data, size)) {
    last_error_ = kPageErrorDecryption;
    return false;
  }
  return true;
}

bool TPageFileManager::ReadPage(TPage& page, int32_t page_no, int32_t size, const std::string& key,
                                bool raw) {
  last_error_ = 0;
  if (size < 0) size = PayloadSize();
  if (size > PayloadSize())
    throw Exception("TPageFileManager.ReadPage - size is larger than the page payload.");
  // A null page.Data with a nonzero size transfers only the header bytes and then raises in
  // DecodePage.
  const bool header_only = size == 0 || page.Data == nullptr;
  const int64_t got = ReadTransfer(page_no, kPageHeaderSize + (header_only ? 0 : size));
  return DecodePage(transfer_.data(), transfer_.data() + kPageHeaderSize, got, size, page,
                    key.empty() ? container_key_ : key, raw);
}

bool TPageFileManager::WritePage(TPage& page, int32_t page_no, const std::string& key,
                                 int32_t size) {
  last_error_ = 0;
  if (size < 0) size = PayloadSize();
  if (size > PayloadSize())
    throw Exception("TPageFileManager.WritePage - size is larger than the page payload.");
  const bool with_payload = page.Data != nullptr && size > 0;
  if (!EncodePage(page.Header, page.Data, size, key.empty() ? container_key_ : key,
                  transfer_.data())) {
    last_error_ = kPageErrorEncryption;
    return false;
  }
  // wanted counts only the header when no payload goes out. A put shorter than the header and a
  // put shorter than wanted set different errors.
  const int64_t wanted = kPageHeaderSize + (with_payload ? size : 0);
  const int64_t put = WriteTransfer(page_no, wanted);
  if (put < kPageHeaderSize) {
    last_error_ = kPageErrorHeaderNotWritten;
    return false;
  }
  if (put < wanted) {
    last_error_ = kPageErrorPayloadNotWritten;
    return false;
  }
  return true;
}

template <typename Move>
int32_t TPageFileManager::MoveRuns(std::span<const int32_t> page_nos, int outside_error,
                                   Move move) {
  size_t done = 0;
  while (done < page_nos.size()) {
    const int32_t run = RunLength(page_nos, done);
    // A page outside the file stops the walk there with outside_error; pages already moved still
    // count.
    if (run == 0) {
      last_error_ = outside_error;
      break;
    }
    const int32_t moved = move(done, run);
    done += size_t(moved);
    // A short run stops the walk, with move having set last_error_ for the page it could not move.
    if (moved < run) break;
  }
  return static_cast<int32_t>(done);
}

int32_t TPageFileManager::WritePages(std::span<const int32_t> page_nos,
                                     std::span<const uint8_t* const> payloads,
                                     const TPageHeader& header, const std::string& key) {
  last_error_ = 0;
  if (payloads.size() != page_nos.size())
    throw Exception("TPageFileManager.WritePages - page and payload counts differ.");
  const std::string& page_key = key.empty() ? container_key_ : key;
  const int64_t page_size = header_.PageSize;
  const int32_t size = PayloadSize();
  return MoveRuns(page_nos, kPageErrorHeaderNotWritten, [&](size_t first, int32_t run) {
    uint8_t* images = TransferBuffer(run);
    // The payloads of a run are enciphered together (each as its own buffer), then summed.
    cipher_targets_.clear();
    for (int32_t i = 0; i < run; ++i) {
      const uint8_t* payload = payloads[first + size_t(i)];
      // A null payload raises even mid-batch, after earlier runs have already been written.
      if (payload == nullptr) throw Exception("TPageFileManager.WritePages - pData is nil.");
      uint8_t* stored = images + i * page_size + kPageHeaderSize;
      std::memcpy(stored, payload, static_cast<size_t>(size));
      cipher_targets_.push_back(stored);
    }
    // Enciphering is all or nothing for a run: a failure gives encoded 0, nothing of the run is
    // written, and the error becomes kPageErrorEncryption.
    const int32_t encoded =
        EncodeBuffers(header.EncryptionType, page_key, cipher_targets_, size) ? run : 0;
    for (int32_t i = 0; i < encoded; ++i) {
      TPageHeader page_header = header;
      page_header.Checksum =
          PageChecksum(cipher_targets_[size_t(i)], size, page_header.ChecksumType);
      page_header.Encode(images + i * page_size);
    }
    // The run goes out as one WriteAt of whole page images.
    const int64_t put = encoded > 0 ? WriteTransfer(page_nos[first], encoded * page_size) : 0;
    // Only fully written pages count, and the remainder picks the error: a put of two page sizes
    // plus fewer than kPageHeaderSize bytes counts 2 and reports the third page's header as not
    // written.
    const auto whole = static_cast<int32_t>(put / page_size);
    if (whole < encoded) {
      last_error_ = put - whole * page_size < kPageHeaderSize ? kPageErrorHeaderNotWritten
                                                              : kPageErrorPayloadNotWritten;
      return whole;
    }
    if (encoded < run) last_error_ = kPageErrorEncryption;
    return encoded;
  });
}

int32_t TPageFileManager::ReadPages(std::span<const int32_t> page_nos,
                                    std::span<uint8_t* const> payloads,
                                    std::span<TPageHeader> headers, const std::string& key) {
  last_error_ = 0;
  if (payloads.size() != page_nos.size() || headers.size() != page_nos.size())
    throw Exception("TPageFileManager.ReadPages - page, payload and header counts differ.");
  const std::string& page_key = key.empty() ? container_key_ : key;
  const int64_t page_size = header_.PageSize;
  const int32_t payload_size = PayloadSize();
  return MoveRuns(page_nos, kPageErrorHeaderNotRead, [&](size_t first, int32_t run) {
    // The header slots are packed kPageHeaderSize apart in transfer_, not a page apart.
    uint8_t* headers_read = TransferBuffer(run);
    read_slices_.clear();
    for (int32_t i = 0; i < run; ++i) {
      read_slices_.push_back({headers_read + i * kPageHeaderSize, kPageHeaderSize});
      // Header and payload slices alternate, so one scattered read fills them in file order and
      // each payload lands directly in the caller's buffer.
      read_slices_.push_back({payloads[first + size_t(i)], payload_size});
    }
    const int64_t offset = int64_t(page_nos[first]) * page_size;
    const int64_t got =
        offset > file_->GetSize() ? 0 : file_->ReadAtScattered(offset, read_slices_);
    for (int32_t i = 0; i < run; ++i) {
      TPage page{{}, payloads[first + size_t(i)]};
      // Page i gets whatever the read delivered past i whole pages, clamped to one page: a read of
      // 2.5 pages gives pages 0 and 1 a full page, page 2 half a page and page 3 nothing.
      const int64_t available = std::clamp<int64_t>(got - i * page_size, 0, page_size);
      // The payload pointer is null because the bytes are already in the caller's buffer. The
      // first page that fails ends the run with its index as the moved count, and its headers
      // entry is left unset.
      if (!DecodePage(headers_read + i * kPageHeaderSize, nullptr, available, payload_size, page,
                      page_key, false))
        return i;
      headers[first + size_t(i)] = page.Header;
    }
    return run;
  });
}

bool TPageFileManager::AddPages(int32_t count) {
  // A negative count or a read-only container refuses growth; a count of 0 succeeds with nothing
  // done.
  if (count < 0 || read_only_) return false;
  if (count == 0) return true;
  const int32_t old_count = header_.PageCount;
  const int64_t new_count = int64_t(old_count) + count;
  // PageCount must stay within int32, so a growth that would pass INT32_MAX is refused before the
  // file is touched.
  if (new_count > INT32_MAX) return false;
  const int64_t old_size = file_->GetSize();
  const int64_t new_size = new_count * header_.PageSize;
  try {
    // Growth counts only when the file then reports exactly new_size.
    if (file_->SetSize(new_size) && file_->GetSize() == new_size) {
      header_.PageCount = static_cast<int32_t>(new_count);
      // If SaveHeader throws, the catch below restores PageCount and shrinks the file, as for any
      // other failure.
      SaveHeader();
      return true;
    }
  } catch (const std::exception&) {
  }
  header_.PageCount = old_count;
  // Give back what a partial growth took, so that a full disk is not made fuller.
  try {
    // Errors while shrinking back are swallowed, so AddPages reports failure only through false.
    file_->SetSize(old_size);
  } catch (const std::exception&) {
  }
  return false;
}

// Page cipher: pages of type 1 are enciphered with the container key (or a stored file's own
// key) by a freshly keyed cipher per page; any failure of the cipher, a missing key included,
// is a failed transfer.

namespace {

// An error raised inside the cipher, a missing key included, is a failed transfer.
template <typename Fn>
bool CipherSucceeds(Fn cipher) {
  try {
    // Any std::exception from the cipher becomes false, so that a failed cipher is reported as a
    // failed transfer rather than thrown.
    cipher();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void TPageFileManager::BuildPasswordRecord(const std::string& question, const std::string& answer) {
  // Fills the password record inside the header and marks pages as enciphered with the container
  // key.
  SetPassword(std::span<uint8_t, kPasswordAreaSize>(header_.PasswordArea), password_, question,
              answer);
  header_.EncryptionType = kEncryptionContainerKey;
}

void TPageFileManager::DeriveContainerKey() {
  std::string key;
  // The key obtained from the password record becomes the default for page calls given an empty
  // key.
  VerifyPassword(std::span<const uint8_t, kPasswordAreaSize>(header_.PasswordArea), password_, key);
  container_key_ = key;
}

bool TPageFileManager::EncodeBuffer(uint8_t encryption_type, const std::string& key, uint8_t* data,
                                    size_t size) {
  switch (encryption_type) {
    case kEncryptionNone:
      return true;
    case kEncryptionContainerKey:
      return CipherSucceeds([&] { EncipherBuffer(key, data, size); });
    default:
      // An unknown type raises when writing, while DecodeBuffer reports it as a failed read.
      throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
}

bool TPageFileManager::EncodeBuffers(uint8_t encryption_type, const std::string& key,
                                     std::span<uint8_t* const> buffers, size_t size) {
  switch (encryption_type) {
    case kEncryptionNone:
      return true;
    case kEncryptionContainerKey:
      // The whole run's payload slots are enciphered in one call, each as a buffer of its own.
      return CipherSucceeds([&] { EncipherBuffers(key, buffers, size); });
    default:
      throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
}

bool TPageFileManager::DecodeBuffer(uint8_t encryption_type, const std::string& key, uint8_t* data,
                                    size_t size) {
  switch (encryption_type) {
    case kEncryptionNone:
      return true;
    case kEncryptionContainerKey:
      return CipherSucceeds([&] { DecipherBuffer(key, data, size); });
    default:
      return false;
  }
}

}  // namespace orv
