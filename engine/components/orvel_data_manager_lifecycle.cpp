/*
 * Opens, creates, closes, flushes, renames, replaces, deletes and converts the files of one table.
 * LoadTable drives opening: it recovers any staged table change, replays a flush journal, calls
 * OpenFiles, builds the records array and reader, reads BLOB headers, checks the password, then
 * creates the buffer log and loads the indexes. Any failure once files are open goes through
 * ReleaseAll, which returns everything to a blank header. CreateTable builds a new table, under a
 * scratch name when the store stages changes, and swaps it in through TOrvelTableChange. Delete,
 * replace and rename need the table closed, which CheckClosed enforces.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_database_manager.h"
#include "engine/components/orvel_table_change.h"
#include "engine/files/plain_file_system.h"
#include "engine/protect/compression.h"
#include "engine/storage/blob_store.h"
#include "engine/storage/buffer_log.h"
#include "engine/storage/index_list.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/records_array.h"
#include "engine/storage/stored_types.h"
#include "platform/exception.h"
#include "platform/field_defs.h"
#include "platform/index_defs.h"
#include "platform/random.h"
#include "platform/streams.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// CheckNameLength rejects field and index names longer than this.
constexpr size_t kMaxNameLength = 253;
// Older formats are converted when they open.
constexpr double kConvertBelowVersion = 2.199;
// Below it the string fields lack their automatic case-insensitive indexes and date and time
// keys sorted differently.
constexpr double kAutoIndexVersion = 2.099;
// Below it BLOB values are stored in a way this engine cannot read.
constexpr double kOldestBlobVersion = 1.249;
// A converted table keeps the short header layout, which its records are placed behind, in the
// newest format that layout has.
constexpr double kConvertedVersion = 4.49;
// Upper bound passed to Random when CreateTable makes a hidden identifier name.
constexpr uint32_t kRandomNameRange = 2147483647;

// Rejects a period, either bracket, and anything Trim would strip from the ends; for example " id"
// fails.
bool IsValidName(const std::string& name) {
  return name.find_first_of(".[]") == std::string::npos && Trim(name) == name;
}

[[noreturn]] void RaiseInvalidName(const char* what, const std::string& name) {
  throw Exception(std::string("Invalid ") + what + " name \"" + name + "\". " +
                  "Make sure that the name doen't contain a period (.)," +
                  "bracket ([]) leading or trailing space, or non-printable " +
                  "character such as a carriage return");
}

// kind: "field" or "index".
void CheckNameLength(const std::string& kind, const std::string& name) {
  // The message capitalises kind, so "field" reads "Field name must have <= 253 chars...". The
  // callers only pass non-empty kinds.
  if (name.size() > kMaxNameLength)
    throw Exception(fmt::format("{}{} name must have <= {} chars. Please shorten {} name \"{}\"",
                                char(std::toupper(kind[0])), kind.substr(1), kMaxNameLength, kind,
                                name));
}

// All length checks run before the character checks. An overlong name that also contains a period
// is therefore reported for its length.
void CheckDefinitionNames(const TFieldDefs& field_defs, const TIndexDefs& index_defs) {
  for (int i = 0; i < field_defs.Count(); ++i) CheckNameLength("field", field_defs[i]->Name());
  for (int i = 0; i < index_defs.Count(); ++i) {
    CheckNameLength("index", index_defs[i]->Name());
    if (index_defs[i]->Name().empty())
      throw Exception("Index name cannot be not blank. Please set non-blank index name.");
  }
  for (int i = 0; i < field_defs.Count(); ++i)
    if (!IsValidName(field_defs[i]->Name())) RaiseInvalidName("field", field_defs[i]->Name());
  for (int i = 0; i < index_defs.Count(); ++i)
    if (!IsValidName(index_defs[i]->Name())) RaiseInvalidName("index", index_defs[i]->Name());
}

}  // namespace

// The fresh header keeps the requested encryption and compression, so a reset header still creates
// or converts with them. A block size of zero or less becomes 512.
void TOrvelDataManager::InitTableHeader() {
  TableHeaderType header;
  header.Encrypted = requested_encrypted_;
  header.BlobCompression = requested_compression_;
  table_.Header() = header;
  table_.SetFields({});
  indexes_->Clear();
  headers_loaded_ = false;
  if (requested_block_size_ <= 0) requested_block_size_ = 512;
}

// The log and reader hold their own file pointers. They must be handed the table's files again
// after every open or release.
void TOrvelDataManager::HandFilesOver() {
  if (log_) log_->SetFiles(table_.File(tfkData), table_.File(tfkBlobData));
  if (reader_) reader_->SetFile(table_.File(tfkData));
}

// Returns false only when not creating, the store is not memory, and the .dat is absent. Open
// failures are rethrown as an Exception that names the file.
bool TOrvelDataManager::OpenFiles(bool create) {
  TLockScope lock(*this);
  if (!create && store_mode_ != kStoreModeMemory && !table_.FileExists(tfkData)) return false;
  auto refuse = [&](TTableFileKind kind) {
    throw Exception(fmt::format(
        "TOrvelDataManager.OpenFiles - can not open file \"{}\", bCreated = {}, ReadOnly = {}",
        table_.FileName(kind), create ? 1 : 0, read_only_ ? 1 : 0));
  };
  auto open = [&](TTableFileKind kind, bool create_it) {
    try {
      table_.OpenFile(kind, create_it);
    } catch (const std::exception&) {
      refuse(kind);
    }
  };
  open(tfkData, create);
  try {
    table_.OpenFile(tfkIndex, create);
  } catch (const std::exception&) {
    // A lost .idx is made again and its indexes rebuilt, unless nothing may be written.
    if (read_only_) refuse(tfkIndex);
    open(tfkIndex, true);
  }
  // Headers are read once per load; the requested flags are taken from them so that
  // InitTableHeader keeps them afterwards.
  if (!create && !headers_loaded_) {
    table_.OpenTable();
    headers_loaded_ = true;
    requested_encrypted_ = table_.Header().Encrypted;
    requested_compression_ = table_.Header().BlobCompression;
  }
  // BLOB files are opened only after the headers are loaded.
  if (table_.HasBlobs()) {
    open(tfkBlobIndex, create);
    open(tfkBlobData, create);
  }
  HandFilesOver();
  return true;
}

// Pending data is dropped, not written, and the journal failure flag is cleared for the next open.
void TOrvelDataManager::CloseFiles() {
  TLockScope lock(*this);
  DropPendingData();
  CloseJournal();
  journal_failed_ = false;
  table_.ReleaseFiles();
  HandFilesOver();
}

// The records array is rebuilt each time, while an existing reader is kept and only repointed to
// the current file and log.
void TOrvelDataManager::CreateRecordsArray() {
  const int32_t record_size = table_.Geometry().RecordSize;
  records_ = std::make_unique<TmvRecordsArray>(*this, record_size, capacity_hint_, cache_disabled_);
  if (!reader_) reader_ = std::make_unique<TRecordFileReader>(table_.DataOffset(), record_size);
  reader_->SetFile(table_.File(tfkData));
  reader_->SetLog(log_.get());
}

// Objects using the files are reset before CloseFiles, then the header is blanked and both open
// flags are cleared.
void TOrvelDataManager::ReleaseAll() {
  origins_.Invalidate();
  blobs_.reset();
  blobs_changed_ = false;
  converting_ = false;
  log_.reset();
  reader_.reset();
  records_.reset();
  indexes_->Clear();
  CloseFiles();
  InitTableHeader();
  opened_ = false;
  fully_opened_ = false;
}

// Returns kLoadTableOpened if already open. It returns kLoadTableFilesUnusable when recovery, the
// journal or opening fails, kLoadTableMissing without a .dat, or a BLOB or password code. Other
// exceptions are rethrown after ReleaseAll.
int TOrvelDataManager::LoadTable() {
  TLockScope lock(*this);
  if (opened_) return kLoadTableOpened;
  fully_opened_ = false;
  files_opened_read_only_ = false;
  InitTableHeader();
  needs_journal_ = false;
  try {
    if (database_manager_ != nullptr)
      TOrvelTableChange(*database_manager_, store_mode_).RecoverIfNeeded();
  } catch (const std::exception&) {
    return kLoadTableFilesUnusable;
  }
  // The journal is replayed before the files are opened, so the headers read are the ones after
  // the finished flush.
  if (!RecoverJournal()) return kLoadTableFilesUnusable;
  try {
    if (!OpenFiles(false)) {
      CloseFiles();
      return kLoadTableMissing;
    }
  } catch (const std::exception&) {
    CloseFiles();
    InitTableHeader();
    return kLoadTableFilesUnusable;
  }
  try {
    CreateRecordsArray();
    try {
      if (table_.HasBlobs()) LoadBlobHeaders();
    } catch (const std::exception&) {
      ReleaseAll();
      return kLoadTableBlobHeadersUnreadable;
    }
    // The password is checked before opened_ is set and before the log exists; a failure releases
    // everything.
    if (const int result = PasswordResult(); result != kLoadTableOpened) {
      ReleaseAll();
      return result;
    }
    opened_ = true;
    // The log is built only now that the geometry and data offset are known; it is told how many
    // records to expect.
    log_ = std::make_unique<TmvBufferLogArray>(table_.File(tfkData), table_.DataOffset(),
                                               table_.Geometry().RecordSize,
                                               table_.File(tfkBlobData), requested_block_size_);
    log_->ExpectRecords(RecordCount());
    reader_->SetLog(log_.get());
    indexes_->LoadIndexFile(read_only_ || files_opened_read_only_);
    // Rebuilt if the array's cache setting no longer matches cache_disabled_.
    if (records_->CacheDisabled() != cache_disabled_) CreateRecordsArray();
    TableHeaderType& header = table_.Header();
    // Any identifier visibility other than the two known values is read as visible.
    if (header.IdVisibility != kIdentifierVisible && header.IdVisibility != kIdentifierHidden)
      header.IdVisibility = kIdentifierVisible;
    // converting_ is read by ConvertToCurrentTable: when set, it rewrites every BLOB value.
    if (header.Version < kConvertBelowVersion) {
      converting_ = header.BlobCompression == clFastest;
      ConvertToCurrentTable();
      converting_ = false;
    }
    if (IsDesignTime()) design_change_counter_ = header.ChangeCounter;
    // This is the baseline count for later flushes.
    flushed_record_count_ = RecordCount();
    MatchBlobRecords();
    ResetOrigins();
    // At design time the files are held only for the length of each operation.
    if (IsDesignTime() && database_manager_ != nullptr) {
      CloseFiles();
      database_manager_->ReleaseStore();
    }
  } catch (...) {
    ReleaseAll();
    throw;
  }
  fully_opened_ = true;
  return kLoadTableOpened;
}

// Outside design time, a wrong password gives kLoadTableWrongPassword. At design time it asks
// through the question callback, starting from the current password, until CheckPassword passes.
// It returns kLoadTableNoPassword if no callback is set or the callback declines.
int TOrvelDataManager::PasswordResult() {
  if (!table_.Header().Encrypted || CheckPassword()) return kLoadTableOpened;
  if (!IsDesignTime()) return kLoadTableWrongPassword;
  const TOrvelPasswordQuestion& ask = TablePasswordQuestion();
  do {
    std::string answer = password_;
    if (!ask || !ask(TableName(), answer)) return kLoadTableNoPassword;
    SetPassword(std::move(answer));
  } while (!CheckPassword());
  return kLoadTableOpened;
}

// A memory table marked discard_on_close_ is never flushed. At design time a flush happens only if
// ChangeCounter moved since loading. Flush errors go to ReportCloseError instead of throwing, and
// ReleaseAll always runs.
void TOrvelDataManager::CloseTable() {
  TLockScope lock(*this);
  const bool discarded = discard_on_close_ && store_mode_ == kStoreModeMemory;
  const bool needs_flush =
      !discarded && !read_only_ && !files_opened_read_only_ && fully_opened_ &&
      (!IsDesignTime() || table_.Header().ChangeCounter != design_change_counter_);
  // Flushing headers that disagree would lose or misplace values on disk; LoadTable repairs
  // the counts of what was flushed before.
  const bool blobs_disagree = needs_flush && blobs_ && blobs_->RecordCount() != RecordCount();
  if (needs_flush && !blobs_disagree) {
    bool acquired = false;
    try {
      AcquireFiles();
      acquired = true;
      FlushBuffers();
      indexes_->CheckIndexFile();
      CutDataFile(true);
    } catch (const std::exception&) {
      ReportCloseError(
          "TOrvelDataManager.CloseTable - Cannot flush changes. Probably the table is opened by "
          "other application.");
    }
    if (acquired) ReleaseFiles();
  }
  ReleaseAll();
  // Thrown only after release, so the table still ends up closed.
  if (blobs_disagree)
    throw Exception(
        "TOrvelDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
}

// The first ftAutoInc field becomes the identifier and is not stored as a field. Any later
// ftAutoInc fields are stored as ftInteger.
void TOrvelDataManager::CreateTable(const TFieldDefs& field_defs, const TIndexDefs& index_defs,
                                    int32_t capacity_hint, bool auto_indexes) {
  TLockScope lock(*this);
  if (opened_) throw Exception("TOrvelDataManager.CreateTable - table is opened.");
  CheckDefinitionNames(field_defs, index_defs);
  capacity_hint_ = capacity_hint;
  InitTableHeader();
  TableHeaderType& header = table_.Header();

  int identifier_def = -1;
  for (int i = 0; i < field_defs.Count() && identifier_def < 0; ++i)
    if (field_defs[i]->DataType() == ftAutoInc) identifier_def = i;
  if (identifier_def >= 0) {
    header.IdFieldName = field_defs[identifier_def]->Name();
    header.IdVisibility = kIdentifierVisible;
  } else {
    // Without an autoinc field, a hidden identifier named "id" plus a random number is drawn until
    // it clashes with no field name.
    do {
      header.IdFieldName = "id" + std::to_string(Random(kRandomNameRange));
    } while (field_defs.IndexOf(header.IdFieldName) >= 0);
    header.IdVisibility = kIdentifierHidden;
  }

  std::vector<FieldHeaderType> fields;
  for (int i = 0; i < field_defs.Count(); ++i) {
    if (i == identifier_def) continue;
    const TFieldDef& def = *field_defs[i];
    if (def.Name().empty()) throw Exception("TOrvelDataManager.CreateTable - field name is empty.");
    FieldHeaderType field;
    field.Name = def.Name();
    field.Type = def.DataType() == ftAutoInc ? ftInteger : def.DataType();
    field.Size = StoredFieldSize(field.Type, def.Size());
    field.Required = def.Required();
    fields.push_back(std::move(field));
  }
  table_.SetFields(std::move(fields));

  // In a store that outlives the process the table is built under a scratch name and then
  // put in place of the old one in one step, so a failure or a crash leaves the old table.
  const std::string name = TableName();
  TOrvelTableChange change(*database_manager_, store_mode_,
                           "Error in TOrvelDataManager.CreateTable - ");
  // requested_scratch_ marks the table itself as a scratch table: it is built in place after
  // discarding old files under its own name.
  const bool staged = StagesChanges() && !requested_scratch_;
  if (staged) {
    change.RecoverIfNeeded();
    change.Discard(TOrvelTableChange::ScratchName(name));
    table_.SetTableName(TOrvelTableChange::ScratchName(name));
  } else if (requested_scratch_) {
    // A change left by a crash may still need these files.
    if (StagesChanges()) change.RecoverIfNeeded();
    change.Discard(name);
  }
  // A requested last identifier seeds the identifiers of the new table.
  if (requested_last_identifier_ != 0) header.LastRecordId = requested_last_identifier_;
  try {
    if (table_.HasBlobs()) CreateBlobStore();
    OpenFiles(true);
    headers_loaded_ = true;
    table_.SaveTableHeaders();
    if (!table_.HasBlobs()) {
      // Left by an earlier table of the name.
      for (TTableFileKind kind : {tfkBlobData, tfkBlobIndex})
        if (database_manager_->FileExists(table_.FileName(kind), store_mode_))
          database_manager_->DeleteFile(table_.FileName(kind), store_mode_);
    } else {
      blobs_->SaveBLOBHeaders(true);
    }
    // Automatic indexes are made first; index definitions whose names start with '@' are skipped
    // below.
    indexes_->CreateAutoIndexes(auto_indexes);
    for (int i = 0; i < index_defs.Count(); ++i) {
      const TIndexDef& def = *index_defs[i];
      if (def.Name()[0] == '@') continue;
      indexes_->AddIndex(def.Name(), def.Fields(), true, def.CaseInsFields(), def.DescFields(),
                         def.Options());
    }
    indexes_->SaveIndexFile();
    // Files are flushed and released before Replace, so none of them is open while it is moved
    // into place.
    FlushOpenFiles();
    ReleaseAll();
    if (staged) {
      table_.SetTableName(name);
      change.Replace(TOrvelTableChange::ScratchName(name), name);
    }
  } catch (...) {
    ReleaseAll();
    if (staged) {
      try {
        change.Discard(TOrvelTableChange::ScratchName(name));
      } catch (const std::exception&) {
        // A scratch table is rebuilt from nothing the next time; it harms no one meanwhile.
      }
      table_.SetTableName(name);
    }
    throw;
  }
}

// Kinds that are not open are skipped.
void TOrvelDataManager::FlushOpenFiles() {
  for (TTableFileKind kind : {tfkData, tfkIndex, tfkBlobIndex, tfkBlobData})
    if (TAbstractFile* file = table_.File(kind)) file->Flush();
}

// Only disk and container stores, after the database manager resolves the mode, build tables under
// a scratch name.
bool TOrvelDataManager::StagesChanges() const {
  if (database_manager_ == nullptr) return false;
  const uint8_t mode = database_manager_->ResolvedStoreMode(store_mode_);
  return mode == kStoreModeDisk || mode == kStoreModeContainer;
}

// Operations on a closed table need it really closed and a database manager to reach the files.
void TOrvelDataManager::CheckClosed(const char* operation) const {
  if (opened_)
    throw Exception(fmt::format("Error in TOrvelDataManager.{} - table \"{}\" is opened.",
                                operation, TableName()));
  if (database_manager_ == nullptr)
    throw Exception(
        fmt::format("TOrvelDataManager.{} - nil pointer to DatabaseManager.", operation));
}

namespace {

// The order in which a table's files are deleted and renamed: the .dat, which makes the table
// exist, goes last.
constexpr TTableFileKind kRemovalOrder[] = {tfkBlobData, tfkBlobIndex, tfkIndex, tfkData};

}  // namespace

// The journal name comes first, then the files in removal order. RenameTable pairs old and new
// names by position.
std::vector<std::string> TOrvelDataManager::TableFileNames(const TOrvelTableFiles& table) const {
  std::vector<std::string> names{table.TableName() + kJournalExtension};
  for (TTableFileKind kind : kRemovalOrder) names.push_back(table.FileName(kind));
  return names;
}

// Returns true when there is no journal or it was handled. It returns false, leaving the journal
// in place, when it cannot be read or applied. A complete journal on a read-only table throws,
// because applying it needs writes.
bool TOrvelDataManager::RecoverJournal() {
  if (store_mode_ == kStoreModeMemory || database_manager_ == nullptr) return true;
  const std::string name = JournalFileName();
  if (!database_manager_->FileExists(name, store_mode_)) return true;
  std::string journal_table;
  std::vector<TJournalChange> changes;
  bool complete = false;
  int32_t complete_end = 0;
  TAbstractFile* journal = nullptr;
  try {
    journal = database_manager_->OpenFile(name, store_mode_, false, false, false);
    if (journal == nullptr) return false;
    complete = ReadFlushJournal(*journal, journal_table, changes, &complete_end);
  } catch (const std::exception&) {
    database_manager_->CloseFile(journal);
    return false;
  }
  if (complete && read_only_) {
    database_manager_->CloseFile(journal);
    throw Exception(fmt::format(
        "TOrvelDataManager.LoadTable - table \"{}\" has an unfinished flush in \"{}\"; open it "
        "writable once to complete it.",
        TableName(), name));
  }
  if (complete) {
    // Each file kind the changes touch is opened once.
    TAbstractFile* files[kTableFileKindCount] = {};
    bool applied = false;
    try {
      for (const TJournalChange& change : changes)
        if (files[change.kind] == nullptr)
          files[change.kind] = database_manager_->OpenFile(table_.FileName(change.kind),
                                                           store_mode_, false, false, false);
      // Copy changes are first made self-contained, so a replay that stops part way can be
      // repeated.
      if (std::any_of(changes.begin(), changes.end(),
                      [](const TJournalChange& change) { return change.IsCopy(); }))
        changes = StandaloneJournal(*journal, complete_end, files, changes);
      ApplyJournalChanges(changes, files);
      applied = true;
    } catch (const std::exception&) {
    }
    for (TAbstractFile* file : files)
      if (file != nullptr) database_manager_->CloseFile(file);
    if (!applied) {
      database_manager_->CloseFile(journal);
      return false;
    }
  }
  database_manager_->CloseFile(journal);
  // Nothing of an incomplete journal was applied: the files are as before its flush.
  return database_manager_->DeleteFile(name, store_mode_);
}

// Returns the changes in the same order, each copy turned into a plain write of the bytes it
// reads. The caller applies that list.
std::vector<TJournalChange> TOrvelDataManager::StandaloneJournal(
    TAbstractFile& journal, int32_t complete_end,
    TAbstractFile* const (&files)[kTableFileKindCount],
    const std::vector<TJournalChange>& changes) {
  // Copies read bytes that no change before them wrote, so they are read from the files as
  // they are now; a replay in order would find them overwritten, should it stop part way and
  // start again. The journal first gets all of it in bytes of its own.
  std::vector<TJournalChange> whole;
  whole.reserve(changes.size());
  int64_t copied = 0;
  for (const TJournalChange& change : changes) {
    if (!change.IsCopy()) {
      whole.push_back(change);
      continue;
    }
    TAbstractFile* file = files[change.kind];
    if (file == nullptr) throw Exception("The journal copies from a file that is not open");
    // A damaged journal could ask for far more than a table file holds.
    copied += change.Size();
    // The running total across all copies is capped; two copies of 3 and 5 bytes count as 8.
    if (copied > TAbstractFile::kMaxSize)
      throw Exception("The journal copies more than a table file can hold");
    whole.push_back({change.kind, false, change.offset, ReadCopiedBytes(*file, change)});
  }
  // Behind the last complete segment: a torn one after it would hide the new one.
  journal.SetSize(complete_end);
  AppendFlushJournal(journal, TableName(), whole, nullptr, true, true);
  return whole;
}

// A change left by a crash is finished before the table's files are deleted.
void TOrvelDataManager::DeleteTable() {
  TLockScope lock(*this);
  CheckClosed("DeleteTable");
  TOrvelTableChange change(*database_manager_, store_mode_,
                           "Error in TOrvelDataManager.DeleteTable - ");
  if (StagesChanges()) change.RecoverIfNeeded();
  change.Delete(TableName());
}

// source is put in place of this table's files; a pending change is recovered first.
void TOrvelDataManager::ReplaceTable(const std::string& source) {
  TLockScope lock(*this);
  CheckClosed("ReplaceTable");
  TOrvelTableChange change(*database_manager_, store_mode_,
                           "Error in TOrvelDataManager.ReplaceTable - ");
  if (StagesChanges()) change.RecoverIfNeeded();
  change.Replace(source, TableName());
}

void TOrvelDataManager::RenameTable(const std::string& new_name) {
  TLockScope lock(*this);
  CheckClosed("RenameTable");
  CheckTableName(new_name);
  TOrvelTableChange change(*database_manager_, store_mode_,
                           "Error in TOrvelDataManager.RenameTable - ");
  if (StagesChanges()) change.RecoverIfNeeded();
  // Names that differ beyond letter case go through a full replace.
  if (!SameText(TableName(), new_name)) {
    change.Replace(TableName(), new_name);
    table_.SetTableName(new_name);
    return;
  }
  // Only the case of the name changes: the store finds the files under either spelling.
  TOrvelTableFiles renamed(new_name, *this);
  const std::vector<std::string> old_files = TableFileNames(table_);
  const std::vector<std::string> new_files = TableFileNames(renamed);
  for (size_t i = 0; i < old_files.size(); ++i) {
    if (old_files[i] == new_files[i] || !database_manager_->FileExists(old_files[i], store_mode_))
      continue;
    if (!database_manager_->RenameFile(old_files[i], new_files[i], store_mode_))
      throw Exception("Error in TOrvelDataManager.RenameTable - " + old_files[i] +
                      " file cannot be renamed.");
  }
  table_.SetTableName(new_name);
}

// Read-only tables return without writing. The files are released whether the flush succeeds or
// throws.
void TOrvelDataManager::FlushToStore() {
  TLockScope lock(*this);
  if (!opened_) throw Exception("TOrvelDataManager.FlushToStore - table is not opened.");
  if (read_only_ || files_opened_read_only_) return;
  AcquireFiles();
  try {
    FlushBuffers();
    indexes_->CheckIndexFile();
    CutDataFile(true);
    FlushOpenFiles();
  } catch (...) {
    ReleaseFiles();
    throw;
  }
  ReleaseFiles();
}

// Unlike FlushToStore, this does not check read-only.
void TOrvelDataManager::SaveTable() {
  TLockScope lock(*this);
  if (!opened_) throw Exception("TOrvelDataManager.SaveTable - table is not opened.");
  FlushBuffers();
  indexes_->CheckIndexFile();
  // Flushed files only: the copies are taken from the store's own file objects.
  for (TTableFileKind kind : kRemovalOrder) {
    // BLOB files are skipped when the table has none.
    if ((kind == tfkBlobData || kind == tfkBlobIndex) && !HasBlobs()) continue;
    if (TAbstractFile* file = table_.File(kind)) file->Flush();
    database_manager_->SaveToStore(table_.FileName(kind));
  }
}

// The records stay where they are: conversion only adds indexes, rewrites BLOB values and stamps
// the header version. It throws for a read-only table, for BLOBs older than kOldestBlobVersion, or
// for a layout that would change.
void TOrvelDataManager::ConvertToCurrentTable() {
  TLockScope lock(*this);
  static constexpr const char* kOp = "Error in TOrvelDataManager.ConvertToCurrentTable - ";
  if (read_only_ || files_opened_read_only_)
    throw Exception(std::string(kOp) + "table is in ReadOnly mode!");
  TableHeaderType& header = table_.Header();
  const double version = header.Version;
  TRecordGeometry converted;
  std::string problem;
  // The records stay where and as they are, so the new format must lay them out the same way.
  const bool same_records =
      ComputeRecordGeometry(table_.Fields(), kConvertedVersion, converted, problem) &&
      converted.RecordSize == table_.Geometry().RecordSize &&
      converted.FieldOffsets == table_.Geometry().FieldOffsets &&
      converted.NullBytes == table_.Geometry().NullBytes;
  if ((version < kOldestBlobVersion && HasBlobs()) || !same_records)
    throw Exception(fmt::format(
        "{}this table format is not supported, version = {:.2f}\r\nPlease contact the Orvabase "
        "support team to convert this table to the current format.",
        kOp, version));

  if (version < kAutoIndexVersion) {
    for (const FieldHeaderType& field : table_.Fields()) {
      if (field.Type != ftString && field.Type != ftWideString) continue;
      const std::string name = "@@" + field.Name;
      // Automatic names that already exist, or that exceed the short name capacity, are skipped.
      if (indexes_->IndexExists(name) || name.size() > size_t(kShortNameCapacity)) continue;
      indexes_->AddIndex(name, field.Name, true, "", "", kIxCaseInsensitive);
    }
    // Date and time keys are ordered as this format compares them; rebuilding every index is
    // simpler than picking those with such a field and costs one sort each.
    indexes_->InvalidateAll();
    indexes_->BuildAllIndexes();
  }

  // Each BLOB value of every record is read and written back, which stores it again through the
  // current BLOB code.
  if (converting_ && blobs_) {
    TMemoryStream value;
    for (int32_t r = 0; r < RecordCount(); ++r)
      for (int32_t f = 0; f < table_.Geometry().BlobFields; ++f) {
        ReadBLOBValue(value, f, r);
        WriteBLOBValue(value, f, r);
      }
  }

  // The header, indexes and BLOB headers are written here directly, not left for the close.
  header.Version = kConvertedVersion;
  ++header.ChangeCounter;
  FlushBuffers();
  indexes_->SaveIndexFile();
  if (blobs_) blobs_->SaveBLOBHeaders(false);
}

}  // namespace orv
