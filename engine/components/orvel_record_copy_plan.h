#pragma once

#include <cstdint>
#include <vector>

namespace orv {

class TOrvelTableFiles;

// How the values of one table's record image go into another table's record image, worked out
// once for a whole copy instead of by field name for every record. A pair whose stored bytes
// mean the same in both tables is copied as bytes, with the outcome reading the value and
// storing it would have (an empty string or a zero date stays NULL); a BLOB pair is left to
// the caller, as its value lives outside the record.
class TOrvelRecordCopyPlan {
 public:
  struct TBlobPair {
    // Counted among the BLOB fields of each table (0 = the first BLOB field).
    int32_t from_blob = 0;
    int32_t to_field = 0;
    int32_t from_field = 0;
  };

  // Table field numbers (kIdentifierFieldNo for the record identifier) of source and target.
  // False when a pair needs a conversion between types or sizes that bytes cannot stand for.
  bool Add(const TOrvelTableFiles& source, int32_t from, const TOrvelTableFiles& target,
           int32_t to);
  // Writes the plain pairs of a source image into a target image whose fields are NULL.
  void Copy(const TOrvelTableFiles& source, const uint8_t* in, const TOrvelTableFiles& target,
            uint8_t* out) const;
  const std::vector<TBlobPair>& BlobPairs() const { return blobs_; }

 private:
  enum class TKind : uint8_t { kFixed, kString, kWideString, kDate, kDateTime };
  struct TPair {
    TKind kind;
    // -1 for the identifier, which is never NULL.
    int32_t from_field;
    int32_t to_field;
    int32_t from_offset;
    int32_t to_offset;
    int32_t size;
  };

  std::vector<TPair> pairs_;
  std::vector<TBlobPair> blobs_;
};

}  // namespace orv
