/*
 * Compiles a search condition into a list of terms, each an integer field's slot and the closed
 * range of values it accepts, or with Outside refuses. Test then decides a record image against
 * those terms without building values. Compile takes a single comparison or an AND node whose
 * every child is one. AddComparison turns a comparison into field op constant, mirroring the
 * operator when the constant is on the left, and then into a range. Test combines terms as SQL AND
 * does: a false term gives False, else any NULL field gives Unknown, else True.
 */
#include "engine/sqlexec/expressions/orv_record_test.h"

#include <limits>

#include "engine/files/little_endian.h"
#include "engine/sqlexec/expressions/orv_expr_node_comparison.h"
#include "engine/sqlexec/expressions/orv_expr_node_const.h"
#include "engine/sqlexec/expressions/orv_expr_node_field.h"
#include "engine/storage/field_header.h"
#include "engine/storage/stored_types.h"

namespace orv {

namespace {

// The integer types whose values all compare exactly as 64-bit integers, whatever the common
// type of the two sides is.
bool IsSmallIntegerType(uint8_t type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc;
}

bool IsOrdering(uint8_t op) {
  return op == eoEqual || op == eoNotEqual || op == eoGreater || op == eoLess ||
         op == eoGreaterEqual || op == eoLessEqual;
}

// The operator that gives the same outcome with its operands swapped.
uint8_t Mirrored(uint8_t op) {
  // Equality and inequality read the same either way round and fall to the default; 5 < x becomes
  // x > 5.
  switch (op) {
    case eoGreater:
      return eoLess;
    case eoLess:
      return eoGreater;
    case eoGreaterEqual:
      return eoLessEqual;
    case eoLessEqual:
      return eoGreaterEqual;
    default:
      return op;
  }
}

// Reads two bytes, low byte first.
uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Every accepted type fits in 64 bits; Integer and AutoInc constants both read through AsInteger.
int64_t ConstantOf(const TOrvValue& value) {
  switch (value.DataType()) {
    case ftSmallint:
      return value.AsSmallint();
    case ftWord:
      return value.AsWord();
    default:
      return value.AsInteger();
  }
}

}  // namespace

bool TOrvRecordTest::AddComparison(const TOrvExprNode& node, const TRecordGeometry& geometry,
                                   const std::vector<FieldHeaderType>& fields,
                                   const TFieldResolver& resolve, std::vector<TTerm>& terms) {
  if (!IsOrdering(node.Operator) || node.Children.size() != 2) return false;
  // Only a comparison node is taken, not another node kind that carries one of these operators.
  if (dynamic_cast<const TOrvExprNodeComparison*>(&node) == nullptr) return false;
  uint8_t op = node.Operator;
  const auto* field = dynamic_cast<const TOrvExprNodeField*>(node.Child(0));
  const auto* constant = dynamic_cast<const TOrvExprNodeConst*>(node.Child(1));
  // When field op constant does not match, the children are tried the other way round with the
  // operator mirrored.
  if (field == nullptr || constant == nullptr) {
    field = dynamic_cast<const TOrvExprNodeField*>(node.Child(1));
    constant = dynamic_cast<const TOrvExprNodeConst*>(node.Child(0));
    op = Mirrored(op);
  }
  if (field == nullptr || constant == nullptr) return false;
  const TOrvValue& value = constant->Value;
  // A NULL constant, or one of a type not listed above, makes the comparison unusable here.
  if (value.IsNull() || !IsSmallIntegerType(value.DataType())) return false;
  int32_t field_no = -2;
  if (!resolve(*field, field_no)) return false;
  TTerm term;
  const int64_t bound = ConstantOf(value);
  // Stored values are at most 32 bits wide, so the bounds never overflow.
  constexpr int64_t kBelowAll = std::numeric_limits<int64_t>::min();
  constexpr int64_t kAboveAll = std::numeric_limits<int64_t>::max();
  // Each operator becomes a closed range: x > 5 is [6, max], x < 5 is [min, 4], x >= 5 is [5,
  // max], x <= 5 is [min, 5], x = 5 is [5, 5], and x <> 5 refuses [5, 5].
  term.Low = bound;
  term.High = bound;
  switch (op) {
    case eoNotEqual:
      term.Outside = true;
      break;
    case eoGreater:
      term.Low = bound + 1;
      term.High = kAboveAll;
      break;
    case eoLess:
      term.Low = kBelowAll;
      term.High = bound - 1;
      break;
    case eoGreaterEqual:
      term.High = kAboveAll;
      break;
    case eoLessEqual:
      term.Low = kBelowAll;
      break;
    default:
      break;
  }
  // The identifier has no null flag, so NullByte stays -1, and its value is read as AutoInc.
  if (field_no == kIdentifierFieldNo) {
    term.Offset = geometry.IdentifierOffset();
    term.Type = ftAutoInc;
  } else {
    if (field_no < 0 || static_cast<size_t>(field_no) >= fields.size() ||
        static_cast<size_t>(field_no) >= geometry.FieldOffsets.size())
      return false;
    term.Type = static_cast<uint8_t>(fields[static_cast<size_t>(field_no)].Type);
    // A field of another type, such as Float or Largeint, makes AddComparison fail, and with it
    // Compile.
    if (!IsSmallIntegerType(term.Type)) return false;
    term.Offset = geometry.FieldOffsets[static_cast<size_t>(field_no)];
    term.NullByte = geometry.NullBitmapOffset() + field_no / 8;
    term.NullBit = static_cast<uint8_t>(1u << (field_no % 8));
  }
  terms.push_back(term);
  return true;
}

std::optional<TOrvRecordTest> TOrvRecordTest::Compile(const TOrvExprNode& root,
                                                      const TRecordGeometry& geometry,
                                                      const std::vector<FieldHeaderType>& fields,
                                                      const TFieldResolver& resolve) {
  TOrvRecordTest test;
  // An AND node is split into its comparisons; an empty AND, or any child that is no plain
  // comparison, gives nothing, since every term must be known for the result to hold.
  if (root.Operator == eoAnd && dynamic_cast<const TOrvExprNodeBoolean*>(&root) != nullptr) {
    if (root.Children.empty()) return std::nullopt;
    for (const TOrvExprNodePtr& child : root.Children)
      if (!AddComparison(*child, geometry, fields, resolve, test.terms_)) return std::nullopt;
  } else if (!AddComparison(root, geometry, fields, resolve, test.terms_)) {
    return std::nullopt;
  }
  return test;
}

TOrvTruth TOrvRecordTest::Test(const uint8_t* image) const {
  TOrvTruth truth = TOrvTruth::True;
  for (const TTerm& term : terms_) {
    // A NULL field does not end the test: a later term may still give False, which wins over
    // Unknown.
    if (term.NullByte >= 0 && (image[term.NullByte] & term.NullBit) != 0) {
      truth = TOrvTruth::Unknown;
      continue;
    }
    const uint8_t* slot = image + term.Offset;
    int64_t stored;
    // Smallint is sign-extended from 16 bits and Word zero-extended, so the bytes FF FF read as -1
    // for Smallint and as 65535 for Word.
    if (term.Type == ftSmallint)
      stored = static_cast<int16_t>(LoadU16(slot));
    else if (term.Type == ftWord)
      stored = LoadU16(slot);
    else
      stored = LoadI32(slot);
    const bool inside = stored >= term.Low && stored <= term.High;
    // A term fails when the value lies inside a refused range or outside an accepted one.
    if (inside == term.Outside) return TOrvTruth::False;
  }
  return truth;
}

}  // namespace orv
