/*
 * Maps column references onto a table component's fields and writes converted values into its
 * current record. Field positions cover the stored fields, followed by the record identifier when
 * it is visible. FieldAt and FieldByName return a TTarget, which Write then uses. Evaluate copies
 * an expression's result and, for constants, replaces a BLOB marker string with the named
 * parameter's data. Write converts each value to the field's type and checks AutoInc numbers
 * through a second, read-only cursor that opens on first use.
 */
#include "engine/sqlexec/commands/orv_record_writer.h"

#include <cstring>

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/storage/stored_types.h"
#include "platform/value_text.h"

namespace orv {

TOrvRecordWriter::TOrvRecordWriter(TOrvelTable& table, const TOrvParams* params)
    : table_(table), params_(params) {}

TOrvRecordWriter::~TOrvRecordWriter() = default;

int32_t TOrvRecordWriter::FieldCount() const {
  const TOrvelTableFiles& files = table_.DataManager()->Table();
  const auto stored = static_cast<int32_t>(files.Fields().size());
  // For example, 5 stored fields and a visible identifier give 6 positions, with the identifier at
  // position 5.
  return files.Header().IdVisibility == kIdentifierVisible ? stored + 1 : stored;
}

TOrvRecordWriter::TTarget TOrvRecordWriter::FieldAt(int32_t position) const {
  const TOrvelTableFiles& files = table_.DataManager()->Table();
  const auto stored = static_cast<int32_t>(files.Fields().size());
  if (position < 0 || position >= FieldCount())
    throw EOrvException::Fmt(9, table_.Name(), table_.TableName(), position);
  // The position just past the stored fields is the identifier, typed AutoInc and given
  // kIdentifierFieldNo.
  if (position == stored)
    return {kIdentifierFieldNo, static_cast<uint8_t>(ftAutoInc), files.Header().IdFieldName};
  const FieldHeaderType& field = files.Fields()[static_cast<size_t>(position)];
  return {position, static_cast<uint8_t>(field.Type), field.Name};
}

TOrvRecordWriter::TTarget TOrvRecordWriter::FieldByName(const std::string& name) const {
  const TOrvelTableFiles& files = table_.DataManager()->Table();
  const std::vector<FieldHeaderType>& fields = files.Fields();
  // Stored fields are matched first, ignoring case, so a stored field with the identifier's name
  // hides it.
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameText(fields[i].Name, name)) return FieldAt(static_cast<int32_t>(i));
  if (files.Header().IdVisibility == kIdentifierVisible &&
      SameText(files.Header().IdFieldName, name))
    return FieldAt(static_cast<int32_t>(fields.size()));
  throw EOrvException::Fmt(33, {}, name);
}

void TOrvRecordWriter::Evaluate(TOrvExpression& expression, TOrvelDataset* context,
                                TOrvValue& value) const {
  // GetValue may hand out a view of a node's result; the assignment copies deeply, so value stays
  // valid after the expression changes.
  TOrvValue view;
  expression.GetValue(context, view);
  value = view;
  // Only constants are checked, so a computed string that reads like a marker stays text.
  if (expression.IsConstant()) ResolveBlobMarker(value);
}

void TOrvRecordWriter::ResolveBlobMarker(TOrvValue& value) const {
  if (params_ == nullptr || value.IsNull() || value.DataType() != ftString) return;
  // The text is read where it lies: nearly every string is no marker, and most show it in
  // their first byte.
  const auto* chars = reinterpret_cast<const char*>(value.Data());
  if (chars == nullptr || chars[0] != kBlobMarkerPrefix[0]) return;
  const std::string_view text(chars, strnlen(chars, value.DataSize()));
  std::string_view name;
  if (!IsBlobMarker(text, &name)) return;
  const TOrvValue* param = params_->FindParam(name);
  // When no parameter has that name, or the parameter is not a BLOB, the marker stays plain text.
  if (param == nullptr || !IsBlobFieldType(param->DataType())) return;
  // An empty BLOB becomes a NULL of ftBlob, in line with the rule that empty payloads are never
  // stored.
  if (param->IsNull() || param->DataSize() == 0)
    value.SetNull(ftBlob);
  else
    value.SetData(ftBlob, param->Data(), param->DataSize());
}

bool TOrvRecordWriter::AutoIncExists(const TTarget& target, int32_t value) {
  // The lookup cursor is opened once and kept for later checks; an error from Open propagates to
  // the caller.
  if (lookup_ == nullptr) {
    auto lookup = std::make_unique<TOrvelTable>();
    lookup->SetSessionName(table_.SessionName());
    lookup->SetDatabaseName(table_.DatabaseName());
    lookup->SetDatabaseFileName(table_.DatabaseFileName());
    lookup->SetTableName(table_.TableName());
    lookup->SetPassword(table_.Password());
    lookup->SetInMemory(table_.InMemory());
    lookup->SetReadOnly(true);
    lookup->Open();
    lookup_ = std::move(lookup);
  }
  // The search goes by field name, which is how the identifier field is found too: TTarget carries
  // its IdFieldName.
  return lookup_->Locate(target.Name, Variant(value), 0);
}

void TOrvRecordWriter::Write(const TTarget& target, TOrvValue& value, int duplicate_code,
                             int32_t held) {
  if (IsBlobFieldType(target.DataType)) {
    // Text goes into a BLOB field as its characters.
    if (!value.IsNull() && (value.DataType() == ftString || value.DataType() == ftWideString)) {
      const std::string text = value.AsString();
      value.SetData(target.DataType, text.data(), static_cast<int32_t>(text.size()));
    }
  } else if (value.DataType() != target.DataType) {
    // A failed conversion raises 2093 or 2092 here, before the record is touched.
    value.ConvertTo(target.DataType);
  }
  if (target.DataType == ftAutoInc) {
    // A NULL has no number to check, and an AutoInc field cannot be left without one.
    if (value.IsNull()) throw EOrvException(2107);
    const int32_t number = value.AsInteger();
    // Keeping the edited record's own number is allowed; any other number the table already holds
    // raises duplicate_code with that number.
    if (number != held && AutoIncExists(target, number))
      throw EOrvException::Fmt(duplicate_code, {}, number);
  }
  // The field is written only after every check has passed, so a refused value leaves the record
  // buffer unchanged.
  table_.SetFieldValue(value, target.FieldNo);
}

}  // namespace orv
