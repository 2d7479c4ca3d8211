/*
 * Renders literal values as text. PlainText gives the bare value used by DumpTree, and ValueText
 * gives the SQL form used by GetText. GetDataSize reports a string literal's length as its width.
 */
#include "engine/sqlexec/expressions/orv_expr_node_const.h"

#include "platform/codepage.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// NULL becomes the word NULL, wide strings go through Utf16ToCp1251, and any unlisted type gives
// an empty string.
std::string PlainText(const TOrvValue& value) {
  if (value.IsNull()) return "NULL";
  switch (value.DataType()) {
    case ftString:
    case ftInteger:
    case ftAutoInc:
    case ftFloat:
      return value.AsString();
    case ftWideString:
      return Utf16ToCp1251(value.AsWideString());
    case ftSmallint:
      return IntToStr(value.AsSmallint());
    case ftWord:
      return IntToStr(value.AsWord());
    case ftLargeint:
      return IntToStr(value.AsLargeint());
    case ftCurrency:
      return FloatToStr(value.AsFloat());
    case ftBoolean:
      return BoolToStr(value.AsBoolean());
    case ftDate:
      return DateToStr(value.AsDateTime());
    case ftTime:
      return TimeToStr(value.AsDateTime());
    case ftDateTime:
      return DateTimeToStr(value.AsDateTime());
    default:
      return {};
  }
}

}  // namespace

std::string ValueText(const TOrvValue& value) {
  std::string text = PlainText(value);
  // Only non-NULL narrow and wide strings get quotes; numbers, dates and NULL come back exactly as
  // PlainText made them.
  if (value.IsNull() || (value.DataType() != ftString && value.DataType() != ftWideString))
    return text;
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    // Each apostrophe is doubled, so it's becomes 'it''s'.
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

void TOrvExprNodeConst::GetText(TOrvRowSource&, std::string& text) {
  text = ValueText(Value);
}

int32_t TOrvExprNodeConst::GetDataSize() {
  // Only non-NULL narrow strings report a size; every other literal reports 0.
  if (Value.DataType() != ftString || Value.IsNull()) return 0;
  return static_cast<int32_t>(Value.AsString().size());
}

void TOrvExprNodeConst::DumpTree(int level, std::string& text) {
  text.append(static_cast<size_t>(2 * level), IndentChar);
  text += '(';
  text += PlainText(Value);
  text += ")  ";
  text += TypeName(Value.DataType());
  text += "  <const>\n";
}

TOrvExprNodePtr TOrvExprNodeConst::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeConst>(Value));
}

}  // namespace orv
