/*
 * Carries out a table replacement or deletion by moving the table's five kinds of files within the
 * database manager's store. On durable stores the change is guarded by a checksummed intent
 * record, so a crash part-way through can be settled later. Replace and Delete build an Intent
 * that lists which file kinds each side has and hand it to Run. Run writes the record, moves the
 * files with Carry, then deletes the old copies with Finish, or moves everything back with Undo
 * when a move fails. RecoverAll finds leftover records, checks them with ReadIntent and lets
 * Settle choose between finishing and undoing. The intent_file_ handle is shared by these steps:
 * it is set while a record is open and cleared by EndIntent or Abandon.
 */
#include "engine/components/orvel_table_change.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_database_manager.h"
#include "engine/files/plain_file_system.h"
#include "engine/protect/checksum.h"
#include "platform/exception.h"
#include "platform/value_text.h"

namespace orv {

// The order fixes both the bit number of each kind in the intent's file masks and the order in
// which files move; index 4 is the data file that kDataKind names.
const char* const kTableChangeExtensions[5] = {".jrn", ".bdf", ".bif", ".idx", ".dat"};

namespace {

constexpr int kKinds = 5;
constexpr int kDataKind = 4;
constexpr char kMagic[8] = {'O', 'R', 'V', 'T', 'C', 'H', 'G', '1'};
constexpr char kIntentExtension[] = ".intent";
// Two names of at most this size and the fixed fields.
constexpr size_t kMaxNameBytes = 1024;

// Writes the value's low 16 bits, low byte first, as the intent record's name length field.
void PutU16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  PutU16(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
}

// Reads a length-prefixed name at at and moves at past it; on false, name is untouched: the length
// field or the bytes run past the buffer, or the length is above kMaxNameBytes. For example, bytes
// 03 00 'a' 'b' 'c' give "abc" and move at by 5.
bool TakeName(const std::vector<uint8_t>& in, size_t& at, std::string& name) {
  if (at + 2 > in.size()) return false;
  const size_t size = in[at] | (size_t(in[at + 1]) << 8);
  at += 2;
  if (size > kMaxNameBytes || at + size > in.size()) return false;
  name.assign(reinterpret_cast<const char*>(in.data() + at), size);
  at += size;
  return true;
}

}  // namespace

// The loop only narrows valid, so one bad character anywhere fails the name; a 201-byte name fails
// on its length alone.
void CheckTableName(const std::string& name) {
  bool valid = !name.empty() && name != "." && name != ".." && name.size() <= kMaxTableNameLength;
  for (char c : name)
    valid = valid && static_cast<unsigned char>(c) >= 0x20 &&
            std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos;
  if (!valid) throw EOrvException::Fmt(14, "", name, "", name);
}

TOrvelTableChange::TOrvelTableChange(TOrvelDatabaseManager& database, uint8_t store_mode,
                                     std::string prefix)
    : database_(database), store_mode_(store_mode), prefix_(std::move(prefix)) {}

// Refuse never returns, so Move and Remove stop at the first file that cannot be changed and leave
// the rest to Undo or to recovery.
void TOrvelTableChange::Refuse(const std::string& file, const char* what) const {
  throw Exception(prefix_ + file + " file cannot be " + what + ".");
}

std::string TOrvelTableChange::ScratchName(const std::string& table) {
  return table + ".~new";
}

std::string TOrvelTableChange::OldName(const std::string& table) {
  return table + ".~old";
}

std::string TOrvelTableChange::IntentName(const std::string& target) {
  return target + kIntentExtension;
}

std::string TOrvelTableChange::FileOf(const std::string& table, int kind) const {
  return table + kTableChangeExtensions[kind];
}

// In other resolved modes a crash leaves nothing to recover, so Run skips WriteIntent and
// EndIntent skips deleting the record.
bool TOrvelTableChange::Durable() const {
  const uint8_t mode = database_.ResolvedStoreMode(store_mode_);
  return mode == kStoreModeDisk || mode == kStoreModeContainer;
}

bool TOrvelTableChange::Exists(const std::string& file) {
  return database_.FileExists(file, store_mode_);
}

uint8_t TOrvelTableChange::FilesOf(const std::string& table) {
  uint8_t present = 0;
  for (int kind = 0; kind < kKinds; ++kind)
    if (Exists(FileOf(table, kind))) present |= uint8_t(1u << kind);
  return present;
}

void TOrvelTableChange::Move(const std::string& from, const std::string& to) {
  if (!database_.RenameFile(from, to, store_mode_)) Refuse(from, "renamed");
}

// A missing file counts as removed, so Finish, Discard and Run can call this for every kind
// without checking first.
void TOrvelTableChange::Remove(const std::string& file) {
  if (Exists(file) && !database_.DeleteFile(file, store_mode_)) Refuse(file, "deleted");
}

// The CRC covers the bytes built so far and is appended after them, low byte first, so ReadIntent
// recomputes it over all but the last four bytes.
void TOrvelTableChange::WriteIntent(const Intent& intent) {
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  bytes.push_back(intent.source_files);
  bytes.push_back(intent.target_files);
  PutName(bytes, intent.source);
  PutName(bytes, intent.target);
  const uint32_t crc = Crc32(bytes.data(), bytes.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  // Held open (and so locked for writing) while the change runs: another process that looks
  // for unsettled changes leaves this one alone.
  intent_file_ = database_.OpenFile(IntentName(intent.target), store_mode_, true, false);
  // If the write or flush fails, EndIntent closes the handle and deletes the partial record before
  // rethrowing, so Run raises before any file has moved.
  try {
    intent_file_->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    intent_file_->Flush();
  } catch (...) {
    EndIntent(intent.target);
    throw;
  }
}

void TOrvelTableChange::EndIntent(const std::string& target) {
  if (intent_file_ != nullptr) database_.CloseFile(intent_file_);
  intent_file_ = nullptr;
  if (Durable()) Remove(IntentName(target));
}

// Returns false for a record that is short, oversized, unreadable, or has the wrong magic or CRC,
// mask bits beyond the five kinds, trailing bytes, or another target; intent_file_ stays open
// either way, for the caller's EndIntent.
bool TOrvelTableChange::ReadIntent(const std::string& target, Intent& intent) {
  // Opened for writing: a change another process is running keeps it locked.
  intent_file_ = database_.OpenFile(IntentName(target), store_mode_, false, false);
  std::vector<uint8_t> bytes;
  const int32_t size = intent_file_->GetSize();
  // Sizes outside 1..2112 bytes (two maximal names plus 64) are not read, and so fail the length
  // check below.
  if (size > 0 && size <= int32_t(2 * kMaxNameBytes + 64)) {
    bytes.resize(size_t(size));
    intent_file_->SetPosition(0);
    if (intent_file_->Read(bytes.data(), size) != size) bytes.clear();
  }
  // The smallest record is the magic, two mask bytes, two length fields and the CRC: 8 + 2 + 4 + 4
  // = 18 bytes.
  if (bytes.size() < sizeof kMagic + 2 + 4 + 4) return false;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const size_t body = bytes.size() - 4;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= uint32_t(bytes[body + size_t(i)]) << (8 * i);
  if (Crc32(bytes.data(), body) != stored) return false;
  size_t at = sizeof kMagic;
  intent.source_files = bytes[at++];
  intent.target_files = bytes[at++];
  if (!TakeName(bytes, at, intent.source) || !TakeName(bytes, at, intent.target)) return false;
  const uint8_t all = (1u << kKinds) - 1;
  // A replacement must record a source that had a .dat, as Replace requires; the stored target
  // must match the record's file name as SameText compares them.
  return at == body && (intent.source_files & ~all) == 0 && (intent.target_files & ~all) == 0 &&
         SameText(intent.target, target) && !intent.target.empty() &&
         (intent.source.empty() || (intent.source_files & (1u << kDataKind)) != 0);
}

// Every target file leaves for the .~old name before any source file arrives, and the .dat moves
// last in each loop, so the source's .dat leaving its own name is the moment Settle treats as the
// change having happened.
void TOrvelTableChange::Carry(const Intent& intent) {
  const std::string old = OldName(intent.target);
  for (int kind = 0; kind < kKinds; ++kind)
    if ((intent.target_files & (1u << kind)) != 0)
      Move(FileOf(intent.target, kind), FileOf(old, kind));
  for (int kind = 0; kind < kKinds; ++kind)
    if ((intent.source_files & (1u << kind)) != 0)
      Move(FileOf(intent.source, kind), FileOf(intent.target, kind));
}

// Each move checks what exists first, so a half-done undo can be run again by recovery, which
// skips files already back; both loops start at the .dat.
void TOrvelTableChange::Undo(const Intent& intent) {
  const std::string old = OldName(intent.target);
  // A source file no longer under its own name has been moved to the target's.
  for (int kind = kKinds - 1; kind >= 0; --kind)
    if ((intent.source_files & (1u << kind)) != 0 && !Exists(FileOf(intent.source, kind)) &&
        Exists(FileOf(intent.target, kind)))
      Move(FileOf(intent.target, kind), FileOf(intent.source, kind));
  for (int kind = kKinds - 1; kind >= 0; --kind)
    if ((intent.target_files & (1u << kind)) != 0 && Exists(FileOf(old, kind))) {
      // Only files the change moved away are given back; the target's own never left.
      Remove(FileOf(intent.target, kind));
      Move(FileOf(old, kind), FileOf(intent.target, kind));
    }
}

// With a source, only the .~old copies go. For a deletion the target name is cleared as well,
// removing anything still under it.
void TOrvelTableChange::Finish(const Intent& intent) {
  const std::string old = OldName(intent.target);
  for (int kind = 0; kind < kKinds; ++kind) {
    Remove(FileOf(old, kind));
    if (intent.source.empty()) Remove(FileOf(intent.target, kind));
  }
}

// For example, after a crash with the source's .dat still present, the target's files are taken
// back from .~old.
void TOrvelTableChange::Settle(const Intent& intent) {
  const bool happened = intent.source.empty() || !Exists(FileOf(intent.source, kDataKind));
  if (happened)
    Finish(intent);
  else
    Undo(intent);
}

// Refuses before any record is written when the source has no .dat; a target with no files gives
// target_files 0, and the change is a plain rename.
void TOrvelTableChange::Replace(const std::string& source, const std::string& target) {
  Intent intent;
  intent.source = source;
  intent.target = target;
  intent.source_files = FilesOf(source);
  if ((intent.source_files & (1u << kDataKind)) == 0) Refuse(FileOf(source, kDataKind), "found");
  intent.target_files = FilesOf(target);
  Run(intent);
}

// A table with no files is left alone, and no record is written.
void TOrvelTableChange::Delete(const std::string& target) {
  Intent intent;
  intent.target = target;
  intent.target_files = FilesOf(target);
  if (intent.target_files != 0) Run(intent);
}

// Clearing these first leaves Carry free destinations for the target's files.
void TOrvelTableChange::Run(const Intent& intent) {
  // Left over from an earlier change that was settled: nothing refers to them.
  for (int kind = 0; kind < kKinds; ++kind) Remove(FileOf(OldName(intent.target), kind));
  if (Durable()) WriteIntent(intent);
  try {
    Carry(intent);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // When Undo or EndIntent fails too, Abandon keeps the record and clears the recovered flag so
    // that recovery settles the change; the original message is raised either way.
    try {
      Undo(intent);
      EndIntent(intent.target);
    } catch (const std::exception&) {
      Abandon();
    }
    throw Exception(message);
  }
  try {
    // The change has happened; what is left of the old table may also go at the next recovery.
    Finish(intent);
    EndIntent(intent.target);
  } catch (const std::exception&) {
    // A failure after the change has happened is not raised: the record stays, and recovery
    // finishes removing the old files.
    Abandon();
  }
}

// Clearing the flag makes the next RecoverIfNeeded run RecoverAll again for this store.
void TOrvelTableChange::Abandon() {
  if (intent_file_ != nullptr) database_.CloseFile(intent_file_);
  intent_file_ = nullptr;
  database_.SetChangesRecovered(store_mode_, false);
}

// Goes from .dat down, so the table stops existing before its other files go.
void TOrvelTableChange::Discard(const std::string& table) {
  for (int kind = kKinds - 1; kind >= 0; --kind) Remove(FileOf(table, kind));
}

// The found names are used without the extension, which ReadIntent and EndIntent add; a record
// that fails its checks is deleted unsettled by EndIntent.
bool TOrvelTableChange::RecoverAll() {
  if (!Durable() || database_.ReadOnly()) return true;
  TAbstractPlainFileSystem* store = database_.GetFileSystem(store_mode_);
  if (store == nullptr || store->ReadOnly()) return true;
  std::vector<std::string> targets;
  store->FindFiles(kIntentExtension, &targets);
  bool settled = true;
  for (const std::string& target : targets) {
    try {
      Intent intent;
      if (ReadIntent(target, intent)) Settle(intent);
      EndIntent(target);
    } catch (const std::exception&) {
      // Locked by the process that is making the change, or not to be settled now.
      Abandon();
      settled = false;
    }
  }
  return settled;
}

// The flag is kept by the database manager per store mode, so the scan runs once until Abandon or
// an unsettled record clears it.
void TOrvelTableChange::RecoverIfNeeded() {
  if (database_.ChangesRecovered(store_mode_)) return;
  database_.SetChangesRecovered(store_mode_, RecoverAll());
}

}  // namespace orv
