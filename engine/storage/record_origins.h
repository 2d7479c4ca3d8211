#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/storage/flush_journal.h"

namespace orv {

// Where the journal can find each record's stored image without carrying its bytes: the
// number of a record of the base (the .dat as it was last brought up to date) whose bytes are
// the same, or none. A delete moves the last record into the hole and its origin with it; an
// appended or changed record has none.
//
// A journaled flush that waits names such a record by a copy from its origin, as long as the
// replay up to that point has not written that record of the base: the segments of a burst of
// deletes then hold a few bytes for each moved record instead of its image.
class TRecordOrigins {
 public:
  // The base holds count records of record_size bytes from data_offset on, each its own
  // origin; the replay has not started.
  void Reset(int32_t count, int32_t data_offset, int32_t record_size);
  // No origins until the next Reset (an enciphered table, or a base no longer known). What
  // the copies named so far read stays in LowestSource.
  void Invalidate();
  bool Valid() const { return valid_; }

  // The list is made only once a record changes or moves: until then each base record is its
  // own origin and appended ones have none, which a table that only grows keeps.
  void Appended();
  void Updated(int32_t record_no);
  // record_no takes the place of last, the last record, which leaves.
  void Deleted(int32_t record_no, int32_t last);

  // The changes of one waiting flush to the .dat as its journal segment holds them: each
  // whole record image that a copy from its origin can give becomes that copy, in the same
  // order, and cuts are left out, so that the replay leaves every record of the base in place
  // that it did not write. Changes of other files stay as they are. Marks what the replay
  // writes.
  // named is emptied first (its room is reused).
  void NameMovedRecords(const std::vector<TJournalChange>& changes,
                        std::vector<TJournalChange>& named);
  // The lowest source offset of the copies named since Reset; the maximum without any. The
  // replay finds every source as in the base while nothing from there on is written or cut.
  int32_t LowestSource() const { return lowest_source_; }

 private:
  // The base record holding record_no's bytes for the replay at this point, or -1.
  int32_t SourceOf(int32_t record_no) const;
  void MarkWritten(int64_t from, int64_t to);
  // Makes origin_ and written_ for the base and the records appended since.
  void Spell();

  int32_t data_offset_ = 0;
  int32_t record_size_ = 1;
  bool valid_ = false;
  // Until spelled out: base_count_ records that are their own origins, appended_ without.
  bool spelled_ = false;
  int32_t base_count_ = 0;
  int32_t appended_ = 0;
  std::vector<int32_t> origin_;  // by record number: a base record, or -1
  std::vector<bool> written_;    // base records the replay has written so far
  int32_t lowest_source_ = std::numeric_limits<int32_t>::max();
};

}  // namespace orv
