/*
 * Compiles each SET target = value pair into a TAssignment whose target and source are byte slots
 * in the record layout, and Apply then writes them all into a new record image. Add resolves the
 * target slot through SlotOf. It then tries the value as a bare constant, as a bare field, or as
 * an eoAdd of a field and a constant in either order; Constant also accepts a negated literal.
 * Apply reads sources and their null flags only from the stored record, so each assignment sees
 * the old values: SET a = b, b = a swaps the two.
 */
#include "engine/sqlexec/expressions/orv_record_assignment.h"

#include <cstring>

#include "engine/files/little_endian.h"
#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"
#include "engine/sqlexec/expressions/orv_expr_node_const.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/storage/field_header.h"
#include "engine/storage/stored_types.h"

namespace orv {

namespace {

// Only these two types get slots here: Integer as four bytes through LoadI32 and StoreI32, Float
// as an eight-byte double.
bool IsNumber(uint8_t type) {
  return type == ftInteger || type == ftFloat;
}

// memcpy reads the double from a slot that need not be aligned for it.
double LoadFloat(const uint8_t* slot) {
  double value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

}  // namespace

bool TOrvRecordAssignments::SlotOf(int32_t field_no, const TRecordGeometry& geometry,
                                   const std::vector<FieldHeaderType>& fields, TSlot& slot) {
  // A negative number, or one beyond either the field headers or the geometry's offsets, yields no
  // slot.
  if (field_no < 0 || static_cast<size_t>(field_no) >= fields.size() ||
      static_cast<size_t>(field_no) >= geometry.FieldOffsets.size())
    return false;
  const FieldHeaderType& header = fields[static_cast<size_t>(field_no)];
  const auto type = static_cast<uint8_t>(header.Type);
  // A stored size other than the value's own would be cut or padded on the way.
  if (!IsNumber(type) || header.Size != (type == ftInteger ? 4 : 8)) return false;
  slot.Offset = geometry.FieldOffsets[static_cast<size_t>(field_no)];
  // Null flags are one bit per field, eight to a byte after NullBitmapOffset(): field 10 is at
  // that offset + 1, bit 1 << 2 = 4.
  slot.NullByte = geometry.NullBitmapOffset() + field_no / 8;
  slot.NullBit = static_cast<uint8_t>(1u << (field_no % 8));
  slot.Type = type;
  return true;
}

// A non-NULL Integer or Float literal, or one negated as the expression negates it.
bool TOrvRecordAssignments::Constant(const TOrvExprNode& node, TAssignment& assignment) {
  const TOrvExprNode* literal = &node;
  const bool negated = node.Operator == eoNegate;
  if (negated) {
    // Only an arithmetic node with exactly one operand counts as a negation.
    if (dynamic_cast<const TOrvExprNodeArithmetic*>(&node) == nullptr || node.Children.size() != 1)
      return false;
    literal = node.Child(0);
  }
  const auto* constant = dynamic_cast<const TOrvExprNodeConst*>(literal);
  // A constant node with children is not taken as a plain literal.
  if (constant == nullptr || !constant->Children.empty()) return false;
  const TOrvValue& value = constant->Value;
  if (value.IsNull() || !IsNumber(value.DataType())) return false;
  assignment.ConstantType = value.DataType();
  if (value.DataType() == ftInteger) {
    const int32_t number = value.AsInteger();
    // Negating through uint32_t wraps instead of overflowing, so -(-2147483648) stays -2147483648.
    assignment.Integer =
        negated ? static_cast<int32_t>(0u - static_cast<uint32_t>(number)) : number;
  } else {
    assignment.Float = negated ? -value.AsFloat() : value.AsFloat();
  }
  return true;
}

bool TOrvRecordAssignments::Add(int32_t target_field, const TOrvExprNode& value,
                                const TRecordGeometry& geometry,
                                const std::vector<FieldHeaderType>& fields,
                                const TOrvRecordTest::TFieldResolver& resolve) {
  TAssignment assignment;
  if (!SlotOf(target_field, geometry, fields, assignment.Target)) return false;
  // Tries a node as a childless field reference that the resolver maps to a usable slot; on
  // success that slot lands in assignment.Source.
  auto source = [&](const TOrvExprNode* node) {
    const auto* field = dynamic_cast<const TOrvExprNodeField*>(node);
    int32_t field_no = -2;
    return field != nullptr && field->Children.empty() && resolve(*field, field_no) &&
           SlotOf(field_no, geometry, fields, assignment.Source);
  };
  uint8_t result;
  // A bare constant leaves FromField false and Source unused.
  if (Constant(value, assignment)) {
    result = assignment.ConstantType;
  } else if (source(&value)) {
    assignment.FromField = true;
    result = assignment.Source.Type;
  } else {
    // A sum of two terms, each carrying its sign: field + constant in either order.
    if (value.Operator != eoAdd || value.Children.size() != 2 ||
        dynamic_cast<const TOrvExprNodeArithmetic*>(&value) == nullptr)
      return false;
    // When the left child is no usable field, the right must be the field and the left the
    // constant.
    const bool field_first = source(value.Child(0));
    if (!(field_first ? Constant(*value.Child(1), assignment)
                      : source(value.Child(1)) && Constant(*value.Child(0), assignment)))
      return false;
    assignment.FromField = true;
    // The sum is Integer only when both terms are, else Float: a Float field + 1, or an Integer
    // field + 0.5, gives Float and so needs a Float target.
    result = assignment.Source.Type == ftInteger && assignment.ConstantType == ftInteger
                 ? static_cast<uint8_t>(ftInteger)
                 : static_cast<uint8_t>(ftFloat);
  }
  // A value of another type would first be converted.
  if (result != assignment.Target.Type) return false;
  // Assignments stay in SET order and Apply runs them in that order, so a field assigned twice
  // ends with the later value.
  assignments_.push_back(assignment);
  return true;
}

void TOrvRecordAssignments::Apply(const uint8_t* stored, uint8_t* image) const {
  for (const TAssignment& a : assignments_) {
    uint8_t* slot = image + a.Target.Offset;
    const size_t size = a.Target.Type == ftInteger ? 4 : 8;
    // A NULL source makes the target NULL with zeroed bytes, whatever constant would have been
    // added.
    if (a.FromField && (stored[a.Source.NullByte] & a.Source.NullBit) != 0) {
      std::memset(slot, 0, size);
      image[a.Target.NullByte] |= a.Target.NullBit;
      continue;
    }
    // Every other outcome is a value, so the target's null flag is cleared even when the old
    // record had it set.
    image[a.Target.NullByte] &= static_cast<uint8_t>(~a.Target.NullBit);
    const uint8_t* from = stored + a.Source.Offset;
    if (!a.FromField) {
      if (a.ConstantType == ftInteger)
        StoreI32(slot, a.Integer);
      else
        std::memcpy(slot, &a.Float, size);
    } else if (a.ConstantType == 0) {
      std::memmove(slot, from, size);
    } else if (a.Target.Type == ftInteger) {
      // Integer sums add as uint32_t and wrap: 2147483647 + 1 stores -2147483648.
      StoreI32(slot, static_cast<int32_t>(static_cast<uint32_t>(LoadI32(from)) +
                                          static_cast<uint32_t>(a.Integer)));
    } else {
      // A Float target converts an Integer term to double before adding.
      const double field =
          a.Source.Type == ftInteger ? static_cast<double>(LoadI32(from)) : LoadFloat(from);
      const double constant =
          a.ConstantType == ftInteger ? static_cast<double>(a.Integer) : a.Float;
      const double sum = field + constant;
      std::memcpy(slot, &sum, size);
    }
  }
}

}  // namespace orv
