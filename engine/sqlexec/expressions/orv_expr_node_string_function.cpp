/*
 * Evaluates the string functions. Evaluate dispatches on Operator: concatenation folds the
 * children together with Add, the case and trim functions share EvaluateCase, and LENGTH, POS and
 * SUBSTRING each have their own helper. Each helper evaluates its children before reading their
 * Value fields. GetDataType and GetDataSize derive the result's type and width from the operator
 * and, where needed, from the first child.
 */
#include "engine/sqlexec/expressions/orv_expr_node_string_function.h"

#include <algorithm>

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/expressions/orv_expr_node_arithmetic.h"
#include "platform/exception.h"
#include "platform/locale.h"

namespace orv {

namespace {

bool IsText(uint8_t type) {
  return type == ftString || type == ftWideString;
}

// 1-based position of needle in haystack; 0 when absent or empty.
template <typename Text>
int32_t PositionOf(const Text& needle, const Text& haystack) {
  if (needle.empty()) return 0;
  const size_t at = haystack.find(needle);
  // find returns a 0-based offset, so 1 is added: 'lo' in 'hello' is at offset 3, giving 4.
  return at == Text::npos ? 0 : static_cast<int32_t>(at + 1);
}

// The platform's copy: count characters from the 1-based start, clipped to the text.
template <typename Text>
Text CopyOf(const Text& text, int64_t start, int64_t count) {
  // A start below 1 is raised to 1, so start 0 with count 3 on 'hello' gives 'hel'.
  if (start < 1) start = 1;
  if (count <= 0 || start > static_cast<int64_t>(text.size())) return Text();
  const auto from = static_cast<size_t>(start - 1);
  const size_t available = text.size() - from;
  // The count is clipped to what remains: start 4 with count 10 on 'hello' takes the 2 characters
  // 'lo'.
  return text.substr(from, std::min<size_t>(available, static_cast<size_t>(count)));
}

int32_t SubstringBound(const TOrvValue& value) {
  return value.AsInteger();
}

}  // namespace

void TOrvExprNodeStringFunction::Evaluate(TOrvelDataset* context) {
  switch (Operator) {
    case eoConcat:
      for (auto& child : Children) child->Evaluate(context);
      Value = Child(0)->Value;
      // Value starts as the first child's value, and each later child is appended through Add,
      // left to right.
      for (size_t i = 1; i < Children.size(); ++i) Add(Value, Child(i)->Value, false);
      return;
    case eoUpper:
    case eoLower:
    case eoTrim:
    case eoLTrim:
    case eoRTrim:
      EvaluateCase(context);
      return;
    case eoLength:
      EvaluateLength(context);
      return;
    case eoPos:
      EvaluatePos(context);
      return;
    case eoSubstring:
      EvaluateSubstring(context);
      return;
    default:
      throw Exception("Unknown Operator");
  }
}

void TOrvExprNodeStringFunction::EvaluateCase(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  const TOrvValue& argument = Child(0)->Value;
  if (argument.IsNull()) {
    Value.SetNull(ftString);
    return;
  }
  TOrvValue text = argument;
  // A non-string argument is converted to narrow text. If the conversion leaves another type, the
  // error code thrown depends on which of the case or trim functions was called.
  if (text.DataType() != ftString) text.ConvertTo(ftString);
  if (text.DataType() != ftString) {
    static constexpr int kCodes[] = {2098, 2099, 2100, 2101, 2102};
    throw EOrvException::Fmt(kCodes[Operator - eoUpper], {}, OperatorName(Operator));
  }
  std::string result = text.IsNull() ? std::string() : text.AsString();
  // Every byte at or below space counts as blank, so tabs and line breaks are trimmed too.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  switch (Operator) {
    case eoUpper:
      result = AnsiUpperCase(result);
      break;
    case eoLower:
      result = AnsiLowerCase(result);
      break;
    default: {
      size_t begin = 0;
      size_t end = result.size();
      // LTRIM runs only the left pass, RTRIM only the right, and TRIM runs both. For '  ab ' they
      // give 'ab ', '  ab' and 'ab'.
      if (Operator != eoRTrim)
        while (begin < end && blank(result[begin])) ++begin;
      if (Operator != eoLTrim)
        while (end > begin && blank(result[end - 1])) --end;
      result = result.substr(begin, end - begin);
    }
  }
  Value.SetString(result);
}

void TOrvExprNodeStringFunction::EvaluateLength(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  const TOrvValue& argument = Child(0)->Value;
  // A NULL text or an untyped NULL has length 0, not NULL. A NULL of any other type falls through
  // and throws.
  if (argument.IsNull() && (IsText(argument.DataType()) || argument.DataType() == ftUnknown)) {
    Value.SetInteger(0);
    return;
  }
  if (argument.DataType() == ftString)
    Value.SetInteger(static_cast<int32_t>(argument.AsString().size()));
  else if (argument.DataType() == ftWideString)
    Value.SetInteger(static_cast<int32_t>(argument.AsWideString().size()));
  else
    throw EOrvException::Fmt(2121, {}, "LENGTH");
}

void TOrvExprNodeStringFunction::EvaluatePos(TOrvelDataset* context) {
  Child(0)->Evaluate(context);
  Child(1)->Evaluate(context);
  const TOrvValue& needle = Child(0)->Value;
  const TOrvValue& haystack = Child(1)->Value;
  const uint8_t hay_type = haystack.DataType();
  const uint8_t needle_type = needle.DataType();
  // Each operand must be text or an untyped NULL. The needle's error code differs when the
  // haystack is wide.
  if (!IsText(hay_type) && !(haystack.IsNull() && hay_type == ftUnknown))
    throw EOrvException::Fmt(2124, {}, "POS");
  if (!IsText(needle_type) && !(needle.IsNull() && needle_type == ftUnknown))
    throw EOrvException::Fmt(hay_type == ftWideString ? 2123 : 2122, {}, "POS");
  // If either side is wide, both are read as wide text. A NULL side is searched as empty, and an
  // empty needle gives 0.
  if (hay_type == ftWideString || needle_type == ftWideString) {
    const std::u16string a = needle.IsNull() ? std::u16string() : needle.AsWideString();
    const std::u16string b = haystack.IsNull() ? std::u16string() : haystack.AsWideString();
    Value.SetInteger(PositionOf(a, b));
  } else {
    const std::string a = needle.IsNull() ? std::string() : needle.AsString();
    const std::string b = haystack.IsNull() ? std::string() : haystack.AsString();
    Value.SetInteger(PositionOf(a, b));
  }
}

void TOrvExprNodeStringFunction::EvaluateSubstring(TOrvelDataset* context) {
  for (auto& child : Children) child->Evaluate(context);
  const TOrvValue& text = Child(0)->Value;
  const uint8_t type = text.DataType();
  if (!IsText(type) && !(text.IsNull() && type == ftUnknown))
    throw EOrvException::Fmt(2125, {}, "SUBSTRING");
  const TOrvValue& start_value = Child(1)->Value;
  const bool has_length = Children.size() > 2;
  // A NULL text, start or length makes the result NULL, typed wide only when the text is wide.
  if (text.IsNull() || start_value.IsNull() || (has_length && Child(2)->Value.IsNull())) {
    Value.SetNull(type == ftWideString ? ftWideString : ftString);
    return;
  }
  const int64_t start = SubstringBound(start_value);
  if (type == ftWideString) {
    const std::u16string wide = text.AsWideString();
    // Without a length the count is the whole text, so SUBSTRING('hello', 2) gives 'ello'.
    const int64_t count =
        has_length ? SubstringBound(Child(2)->Value) : static_cast<int64_t>(wide.size());
    Value.SetWideString(CopyOf(wide, start, count));
  } else {
    const std::string narrow = text.AsString();
    const int64_t count =
        has_length ? SubstringBound(Child(2)->Value) : static_cast<int64_t>(narrow.size());
    Value.SetString(CopyOf(narrow, start, count));
  }
}

int32_t TOrvExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case eoConcat:
      return ConcatenatedSize(*this);
    case eoLength:
    case eoPos:
      return 0;
    default:
      // Every other function reports the first child's size as its width.
      return Children.empty() ? 0 : Child(0)->GetDataSize();
  }
}

uint8_t TOrvExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case eoConcat:
      return TOrvExprNode::GetDataType();
    case eoLength:
    case eoPos:
      return ftInteger;
    case eoSubstring:
      // SUBSTRING keeps wide text wide. Every remaining function apart from concatenation, LENGTH
      // and POS returns a narrow string.
      return Child(0)->GetDataType() == ftWideString ? static_cast<uint8_t>(ftWideString)
                                                     : static_cast<uint8_t>(ftString);
    default:
      return ftString;
  }
}

void TOrvExprNodeStringFunction::DumpTree(int level, std::string& text) {
  DumpLine(level, OperatorName(Operator), "  <string function>", text);
  DumpChildren(level, text);
}

TOrvExprNodePtr TOrvExprNodeStringFunction::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeStringFunction>(Operator));
}

}  // namespace orv
