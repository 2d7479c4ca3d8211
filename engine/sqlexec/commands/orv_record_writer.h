#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/orv_lexer.h"
#include "engine/sql/orv_value.h"

namespace orv {

class TOrvelTable;
class TOrvExpression;
class TOrvelDataset;

// Writes SQL values into the record a table component is inserting or editing: it finds the
// target fields, turns BLOB parameter markers back into the parameter's data, converts values
// to the field's type and refuses AutoInc values the table already holds.
class TOrvRecordWriter {
 public:
  struct TTarget {
    int32_t FieldNo = 0;  // table field number; -1 is the record identifier
    uint8_t DataType = 0;
    std::string Name;
  };

  TOrvRecordWriter(TOrvelTable& table, const TOrvParams* params);
  ~TOrvRecordWriter();
  TOrvRecordWriter(const TOrvRecordWriter&) = delete;
  TOrvRecordWriter& operator=(const TOrvRecordWriter&) = delete;

  // Stored fields in table order, then a visible record identifier.
  int32_t FieldCount() const;
  TTarget FieldAt(int32_t position) const;
  // Raises 33 for a name the table does not have.
  TTarget FieldByName(const std::string& name) const;

  // The expression's value, owned; a constant that is exactly the BLOB marker and the name of
  // a BLOB parameter becomes that parameter's data (NULL when empty).
  void Evaluate(TOrvExpression& expression, TOrvelDataset* context, TOrvValue& value) const;
  // Evaluate's step for a constant's value the caller holds already.
  void ResolveBlobMarker(TOrvValue& value) const;
  // Converts one value in place and writes it into the current record buffer. held is the
  // AutoInc value the edited record has now (-1 while inserting): keeping it is no duplicate.
  void Write(const TTarget& target, TOrvValue& value, int duplicate_code, int32_t held);

 private:
  bool AutoIncExists(const TTarget& target, int32_t value);

  TOrvelTable& table_;
  const TOrvParams* params_;
  // A second cursor on the table, so looking a value up never moves the one being written.
  std::unique_ptr<TOrvelTable> lookup_;
};

}  // namespace orv
