#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv {

class TAbstractFile;
class TOrvelDatabaseManager;

// Puts one table's files in place of another's, or removes a table, as a single step: at every
// instant the table under the target name is either the old one or the new one, whole, or an
// intent record says which change was under way so that the next use of the store finishes or
// undoes it.
//
// Intent record "<target>.intent", written and flushed before any file moves (little-endian):
//   0  8  magic "ORVTCHG1"
//   8  1  table files the source has (bit i: kTableChangeExtensions[i])
//   9  1  table files the target had before the change
//  10  2  length S of the source name, then its S bytes (no source: the target is deleted)
//  ..  2  length T of the target name, then its T bytes
//  ..  4  CRC-32 of all bytes before it
// The target's files are first moved to "<target>.~old", then the source's to the target's
// names with the .dat last. Once the source's .dat is gone the change has happened and is
// finished by deleting the old files; until then it is undone by moving everything back. A
// deletion is always finished. A record that does not read back whole was never acted upon.
class TOrvelTableChange {
 public:
  // store_mode as the database manager takes it. Refusals read prefix + file name + " file
  // cannot be renamed." (or "deleted.").
  TOrvelTableChange(TOrvelDatabaseManager& database, uint8_t store_mode,
                    std::string prefix = "Error in TOrvelTableChange - ");

  // Replaces target by source (renames source when there is no target). Raises with the target
  // as it was when the change cannot be made; an undo that fails too is left to recovery.
  void Replace(const std::string& source, const std::string& target);
  // Removes every file of the table; raises with the table whole when it cannot.
  void Delete(const std::string& target);
  // Deletes whatever files a table nobody relies on (a scratch table) has, without a record.
  void Discard(const std::string& table);
  // Finishes or undoes every change left in the store by a crash or a failed undo, except those
  // another process is making. Nothing happens on a store that cannot be written; a change
  // that cannot be settled now is left for the next time. False when any was left.
  bool RecoverAll();
  // Runs RecoverAll once per database manager and store, and again after a failed undo.
  void RecoverIfNeeded();

  // The name a table is built under before it replaces the table of that name.
  static std::string ScratchName(const std::string& table);

 private:
  struct Intent {
    std::string source;
    std::string target;
    uint8_t source_files = 0;
    uint8_t target_files = 0;
  };

  static std::string OldName(const std::string& table);
  static std::string IntentName(const std::string& target);
  std::string FileOf(const std::string& table, int kind) const;
  uint8_t FilesOf(const std::string& table);
  bool Exists(const std::string& file);
  [[noreturn]] void Refuse(const std::string& file, const char* what) const;
  void Move(const std::string& from, const std::string& to);
  void Remove(const std::string& file);
  void WriteIntent(const Intent& intent);
  // Closes the intent record and deletes it.
  void EndIntent(const std::string& target);
  // Closes the intent record and leaves it for the next recovery.
  void Abandon();
  void Run(const Intent& intent);
  bool ReadIntent(const std::string& target, Intent& intent);
  void Carry(const Intent& intent);
  void Undo(const Intent& intent);
  void Finish(const Intent& intent);
  void Settle(const Intent& intent);
  // Whether changes here need an intent record: only stores that outlive the process.
  bool Durable() const;

  TOrvelDatabaseManager& database_;
  uint8_t store_mode_;
  std::string prefix_;
  TAbstractFile* intent_file_ = nullptr;
};

// The longest table name every store holds with the suffixes of its files, scratch copies and
// intent records.
inline constexpr size_t kMaxTableNameLength = 200;
// Raises the engine's invalid-table-name error for a name no store can hold the same way: empty,
// "." or "..", past kMaxTableNameLength, or with a path separator, a control character or one
// of : * ? " < > | (wildcards of the container, and names other systems refuse).
void CheckTableName(const std::string& name);

// Table file extensions in the order files move: the .dat, whose presence makes the table
// exist, last.
extern const char* const kTableChangeExtensions[5];

}  // namespace orv
