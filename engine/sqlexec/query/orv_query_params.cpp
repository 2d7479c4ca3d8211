/*
 * Converts a component's parameter list into the typed values the lexer substitutes for
 * parameters. The list is converted once when the object is made, and again on each Refresh.
 * Refresh keeps positions and names fixed, so an index found by IndexOf stays valid between runs.
 * Name lookups use SameText, so letter case does not matter there.
 */
#include "engine/sqlexec/query/orv_query_params.h"

#include "platform/params.h"
#include "platform/value_text.h"

namespace orv {

void ParamToValue(const TParam& param, TOrvValue& value) {
  const TFieldType type = param.DataType();
  // A NULL keeps the parameter's own field type, so a typed NULL still has a kind of literal.
  if (param.IsNull()) {
    value.SetNull(type == ftUnknown ? static_cast<uint8_t>(ftString) : static_cast<uint8_t>(type));
    return;
  }
  switch (type) {
    case ftString:
    case ftFixedChar:
      value.SetString(param.AsString());
      return;
    case ftWideString:
      value.SetWideString(param.AsWideString());
      return;
    case ftSmallint:
      value.SetSmallint(param.AsSmallInt());
      return;
    case ftInteger:
      value.SetInteger(param.AsInteger());
      return;
    case ftAutoInc:
      value.SetAutoInc(param.AsInteger());
      return;
    case ftWord:
      // The integer is truncated to 16 bits, so 70000 becomes 4464.
      value.SetWord(static_cast<uint16_t>(param.AsInteger()));
      return;
    case ftLargeint:
      value.SetLargeint(param.AsLargeInt());
      return;
    case ftBoolean:
      value.SetBoolean(param.AsBoolean());
      return;
    case ftFloat:
      value.SetFloat(param.AsFloat());
      return;
    case ftCurrency:
      // Currency is taken through the parameter's float value.
      value.SetCurrency(param.AsFloat());
      return;
    case ftBCD: {
      // BCD is stored as the raw bytes of a double, with sizeof(double) as its size.
      const double number = param.AsFloat();
      value.SetData(ftBCD, &number, sizeof number);
      return;
    }
    case ftDate:
      value.SetDate(param.AsDateTime());
      return;
    case ftTime:
      value.SetTime(param.AsDateTime());
      return;
    case ftDateTime:
      value.SetDateTime(param.AsDateTime());
      return;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
      // Every BLOB kind carries the variant's bytes; the length is narrowed to int32 for SetData.
      const std::string bytes = param.Value().AsBytes();
      value.SetData(static_cast<uint8_t>(type), bytes.data(), static_cast<int32_t>(bytes.size()));
      return;
    }
    default:
      // Any other type falls back to the parameter's string form.
      value.SetString(param.AsString());
      return;
  }
}

TOrvQueryParams::TOrvQueryParams(const TParams& params) {
  values_.reserve(static_cast<size_t>(params.Count()));
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& param = *params[i];
    TOrvValue value;
    ParamToValue(param, value);
    values_.emplace_back(param.Name(), std::move(value));
  }
}

bool TOrvQueryParams::Refresh(const TParams& params, const std::vector<bool>& skipped) {
  // A different count fails before any value is taken.
  if (static_cast<size_t>(params.Count()) != values_.size()) return false;
  for (size_t i = 0; i < values_.size(); ++i) {
    const TParam& param = *params[static_cast<int>(i)];
    // Names are compared exactly here, unlike IndexOf, so a change of letter case alone fails
    // Refresh. Positions before the mismatch have already been refreshed. skipped must have at
    // least as many entries as the list.
    if (param.Name() != values_[i].first) return false;
    if (!skipped[i]) ParamToValue(param, values_[i].second);
  }
  return true;
}

const TOrvValue* TOrvQueryParams::FindParam(std::string_view name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : &values_[static_cast<size_t>(index)].second;
}

int32_t TOrvQueryParams::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < values_.size(); ++i)
    if (SameText(values_[i].first, name)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace orv
