#pragma once

#include <cstdint>
#include <vector>

#include "engine/sqlexec/expressions/orv_record_test.h"

namespace orv {

class TOrvExprNode;
struct TRecordGeometry;
struct FieldHeaderType;

// The SET list of an UPDATE worked straight on record images, for the assignments that data
// changes make most: an Integer or Float field set to a constant of its type, to another field
// of its type, or to a field plus or minus a constant. Each value is computed from the stored
// record and written into the new image exactly as evaluating the expression and writing the
// value through the dataset would, NULLs and wrapping Integer sums included.
class TOrvRecordAssignments {
 public:
  // Adds target = value; false (and the list is of no use) when it is not of that form.
  bool Add(int32_t target_field, const TOrvExprNode& value, const TRecordGeometry& geometry,
           const std::vector<FieldHeaderType>& fields,
           const TOrvRecordTest::TFieldResolver& resolve);

  // Reads stored only; image starts as a copy of it.
  void Apply(const uint8_t* stored, uint8_t* image) const;

 private:
  struct TSlot {
    int32_t Offset = 0;
    int32_t NullByte = 0;
    uint8_t NullBit = 0;
    uint8_t Type = 0;
  };
  struct TAssignment {
    TSlot Target;
    bool FromField = false;
    TSlot Source;
    // Added to the source field's value, or the value itself without one.
    uint8_t ConstantType = 0;
    int32_t Integer = 0;
    double Float = 0;
  };

  static bool SlotOf(int32_t field_no, const TRecordGeometry& geometry,
                     const std::vector<FieldHeaderType>& fields, TSlot& slot);
  static bool Constant(const TOrvExprNode& node, TAssignment& assignment);

  std::vector<TAssignment> assignments_;
};

}  // namespace orv
