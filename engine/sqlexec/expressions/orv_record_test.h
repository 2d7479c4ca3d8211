#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/sqlexec/expressions/orv_expr_node_boolean.h"

namespace orv {

class TOrvExprNode;
class TOrvExprNodeField;
struct TRecordGeometry;
struct FieldHeaderType;

// A search condition decided straight on a stored record image, for the conditions that data
// changes select their rows with most: comparisons of an integer field with an integer
// constant, alone or joined by AND. It gives the truth the expression tree gives, NULLs
// included, without building a value per field and row.
class TOrvRecordTest {
 public:
  // The table field (kIdentifierFieldNo for the identifier) a bound field reference reads in
  // the tested record; false when it reads anything else.
  using TFieldResolver = std::function<bool(const TOrvExprNodeField& field, int32_t& field_no)>;

  // Nothing when the condition is not of that form.
  static std::optional<TOrvRecordTest> Compile(const TOrvExprNode& root,
                                               const TRecordGeometry& geometry,
                                               const std::vector<FieldHeaderType>& fields,
                                               const TFieldResolver& resolve);

  TOrvTruth Test(const uint8_t* image) const;

 private:
  struct TTerm {
    int32_t Offset = 0;
    // Byte and bit of the field's null flag; a negative byte for the identifier.
    int32_t NullByte = -1;
    uint8_t NullBit = 0;
    uint8_t Type = 0;
    // The comparison as the range of stored values it accepts, or with Outside those it
    // refuses (<>): one test for every operator.
    bool Outside = false;
    int64_t Low = 0;
    int64_t High = 0;
  };

  static bool AddComparison(const TOrvExprNode& node, const TRecordGeometry& geometry,
                            const std::vector<FieldHeaderType>& fields,
                            const TFieldResolver& resolve, std::vector<TTerm>& terms);

  std::vector<TTerm> terms_;
};

}  // namespace orv
