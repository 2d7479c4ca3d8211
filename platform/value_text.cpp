/*
 * Converts between text and integers, floating-point numbers, dates, times and booleans, and
 * compares names without regard to case. A process-wide decimal separator, taken from the locale
 * on first use, is the default for float conversions; every float conversion also has an overload
 * that takes the separator explicitly. Each parser has a Try form that answers false and a
 * throwing form that raises EConvertError through NotValid, quoting the text. Date and time
 * parsing share small helpers that advance a position through the text, so StrToDateTime can try a
 * date, rewind and try a time, and then check that nothing is left over.
 */
#include "platform/value_text.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/list_index.h"
#include "platform/locale.h"
#include "platform/time_stamp.h"

namespace orv {
namespace {

// 0 until first read, which takes the user locale's separator.
std::atomic<char> g_decimal_separator{0};

// Every byte up to space counts as blank, so tabs, newlines and other control characters are
// trimmed alike; the unsigned cast keeps bytes from 0x80 up, the Cyrillic letters, from counting
// as blank.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw EConvertError(fmt::format("'{}' is not a valid {}", text, what));
}

// Reads an unsigned decimal number of at most max_digits digits at text[*pos].
bool ReadNumber(std::string_view text, size_t* pos, int max_digits, int* out) {
  // Reading one more digit once max_digits are taken fails instead of stopping, so "123" with a
  // maximum of 2 is rejected rather than read as 12 with a 3 left over.
  size_t start = *pos;
  int value = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    if (static_cast<int>(*pos - start) == max_digits) return false;
    value = value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  *out = value;
  // False when no digit was read at all; *out is still set in that case.
  return *pos > start;
}

// Either '.' or '/' is accepted at each separator on its own, so "05/03.2024" passes; ranges are
// left to TryEncodeDate, and a short year such as "5.3.24" gives year 24.
bool ParseDate(std::string_view text, size_t* pos, TDateTime* out) {
  int day, month, year;
  auto separator = [&] {
    if (*pos < text.size() && (text[*pos] == '.' || text[*pos] == '/')) {
      ++*pos;
      return true;
    }
    return false;
  };
  if (!ReadNumber(text, pos, 2, &day) || !separator() || !ReadNumber(text, pos, 2, &month) ||
      !separator() || !ReadNumber(text, pos, 4, &year))
    return false;
  return TryEncodeDate(year, month, day, out);
}

// Hours and minutes are required; seconds are optional, and milliseconds may only follow seconds.
// Up to three digits are read as a count, so ".25" gives 25 ms.
bool ParseTime(std::string_view text, size_t* pos, TDateTime* out) {
  int hour, minute, second = 0, msec = 0;
  if (!ReadNumber(text, pos, 2, &hour) || *pos >= text.size() || text[*pos] != ':') return false;
  ++*pos;
  if (!ReadNumber(text, pos, 2, &minute)) return false;
  if (*pos < text.size() && text[*pos] == ':') {
    ++*pos;
    if (!ReadNumber(text, pos, 2, &second)) return false;
    if (*pos < text.size() && text[*pos] == '.') {
      ++*pos;
      if (!ReadNumber(text, pos, 3, &msec)) return false;
    }
  }
  return TryEncodeTime(hour, minute, second, msec, out);
}

void SkipBlanks(std::string_view text, size_t* pos) {
  while (*pos < text.size() && IsBlank(text[*pos])) ++*pos;
}

}  // namespace

void CheckListIndex(int index, size_t count) {
  // The negative test runs first, so -1 is rejected before the cast could turn it into a huge
  // size_t.
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw Exception(fmt::format("List index out of bounds ({})", index));
}

char DecimalSeparator() {
  char separator = g_decimal_separator.load(std::memory_order_relaxed);
  if (separator != 0) return separator;
  char unset = 0;
  // The store happens only while the value is still 0, so a SetDecimalSeparator that races with
  // the first read is not overwritten; the load that follows returns whichever value won.
  g_decimal_separator.compare_exchange_strong(unset, LocaleDecimalSeparator(),
                                              std::memory_order_relaxed);
  return g_decimal_separator.load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char separator) {
  // Storing 0 makes the next DecimalSeparator call fetch the locale's separator again.
  g_decimal_separator.store(separator, std::memory_order_relaxed);
}

std::string IntToStr(int64_t value) {
  return fmt::format("{}", value);
}

// Only leading spaces are skipped, not tabs and not trailing blanks. After an optional sign, "$"
// or "0x" selects hex, and from_chars must consume everything that is left.
bool TryStrToInt64(std::string_view text, int64_t* out) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  int base = 10;
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] | 0x20) == 'x') {
    base = 16;
    pos += 2;
  }
  // Text that ends after a sign or prefix, such as "-" or "$", fails here.
  if (pos >= text.size()) return false;
  uint64_t magnitude = 0;
  auto [end, error] =
      std::from_chars(text.data() + pos, text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // The bool adds one for negatives, because "-9223372036854775808" has magnitude 2^63, one past
  // the positive maximum.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
  if (magnitude > limit) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, &value)) NotValid(text, "integer value");
  return value;
}

int32_t StrToInt(std::string_view text) {
  int64_t value;
  // A value that parses as 64-bit but falls outside int32, such as "3000000000", gets the same
  // message as text that is not a number.
  if (!TryStrToInt64(text, &value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    NotValid(text, "integer value");
  return static_cast<int32_t>(value);
}

std::string FloatToStr(double value) {
  return FloatToStr(value, DecimalSeparator());
}

std::string FloatToStr(double value, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // 15 significant digits, then the decimal exponent of the first one. Parameters of SQL text
  // pass through here for every statement, so nothing is allocated on the way.
  char scientific[40];
  // Scientific form with 14 digits after the point gives 15 significant digits; for 1234.5 that is
  // "1.23450000000000e+03".
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                     std::chars_format::scientific, 14);
  const std::string_view e(scientific, static_cast<size_t>(written.ptr - scientific));
  const size_t e_pos = e.find('e');
  int exponent = 0;
  const bool negative_exponent = e[e_pos + 1] == '-';
  // to_chars always writes a sign after 'e', so the exponent's digits start two places after it.
  for (size_t i = e_pos + 2; i < e.size(); ++i) exponent = exponent * 10 + (e[i] - '0');
  if (negative_exponent) exponent = -exponent;
  char digit_chars[20];
  size_t digit_count = 0;
  // Only the mantissa's digits are kept, dropping the sign and the point; trailing zeros are then
  // cut while at least one digit remains, so "1.23450000000000" becomes "12345".
  for (size_t i = 0; i < e_pos; ++i)
    if (e[i] >= '0' && e[i] <= '9') digit_chars[digit_count++] = e[i];
  while (digit_count > 1 && digit_chars[digit_count - 1] == '0') --digit_count;
  const std::string_view digits(digit_chars, digit_count);
  std::string out = value < 0 ? "-" : "";
  // 1e20 gives "1E20" and 1.5e-5 gives "1.5E-5"; 0.0001 has exponent -4 and stays in fixed
  // notation.
  if (exponent >= 15 || exponent < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += separator;
      out += digits.substr(1);
    }
    out += 'E';
    out += fmt::format("{}", exponent);
    return out;
  }
  // For 0.00123 the exponent is -3 and the digits are "123": "0" and the separator, then two
  // zeros, then "123".
  if (exponent < 0) {
    out += '0';
    out += separator;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // For 1234.5 the exponent is 3, giving 4 integer digits: "1234", the separator, then "5". For
  // 1500 the digits "15" are padded with zeros to "1500".
  auto int_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_digits) {
    out += digits;
    out.append(int_digits - digits.size(), '0');
  } else {
    out += digits.substr(0, int_digits);
    out += separator;
    out += digits.substr(int_digits);
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double* out) {
  return TryStrToFloat(text, out, DecimalSeparator());
}

bool TryStrToFloat(std::string_view text, double* out, char separator) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // Rewritten in the C form so that from_chars sees '.' whatever the separator is.
  std::string plain;
  size_t pos = begin;
  // A '+' is dropped because from_chars accepts no leading plus.
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') plain += '-';
    ++pos;
  }
  bool mantissa_digit = false, point = false;
  for (; pos < end; ++pos) {
    char c = text[pos];
    if (c >= '0' && c <= '9') {
      mantissa_digit = true;
      plain += c;
    } else if (c == separator && !point) {
      point = true;
      plain += '.';
    } else {
      break;
    }
  }
  // A mantissa needs a digit, so "," or "e5" alone fail, as do words like "inf".
  if (!mantissa_digit) return false;
  if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
    plain += 'e';
    ++pos;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) plain += text[pos++];
    bool exponent_digit = false;
    for (; pos < end && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      exponent_digit = true;
      plain += text[pos];
    }
    if (!exponent_digit) return false;
  }
  if (pos != end) return false;
  double value = 0;
  auto [last, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // from_chars also reports out-of-range values such as "1e400", and these fail here.
  if (error != std::errc() || last != plain.data() + plain.size()) return false;
  *out = value;
  return true;
}

double StrToFloat(std::string_view text) {
  return StrToFloat(text, DecimalSeparator());
}

double StrToFloat(std::string_view text, char separator) {
  double value;
  if (!TryStrToFloat(text, &value, separator)) NotValid(text, "floating point value");
  return value;
}

std::string DateToStr(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  int year, month, day;
  // The day count is taken from the time stamp less kDateDelta and then split into day, month and
  // year.
  DecodeDate(static_cast<double>(stamp.date - kDateDelta), &year, &month, &day);
  return fmt::format("{:02}.{:02}.{:04}", day, month, year);
}

std::string TimeToStr(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Integer division drops the milliseconds; the hour is not padded, so 9:05:03 is written as it
  // is.
  int seconds = stamp.time / 1000;
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string DateTimeToStr(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  std::string text = DateToStr(value);
  // A value with a zero time, midnight, is written as the date alone.
  if (stamp.time != 0) text += " " + TimeToStr(value);
  return text;
}

TDateTime StrToDate(std::string_view text) {
  size_t pos = 0;
  TDateTime value;
  SkipBlanks(text, &pos);
  if (!ParseDate(text, &pos, &value)) NotValid(text, "date");
  SkipBlanks(text, &pos);
  if (pos != text.size()) NotValid(text, "date");
  return value;
}

TDateTime StrToTime(std::string_view text) {
  size_t pos = 0;
  TDateTime value;
  SkipBlanks(text, &pos);
  if (!ParseTime(text, &pos, &value)) NotValid(text, "time");
  SkipBlanks(text, &pos);
  if (pos != text.size()) NotValid(text, "time");
  return value;
}

bool TryStrToDateTime(std::string_view text, TDateTime* out) {
  size_t pos = 0;
  SkipBlanks(text, &pos);
  TDateTime date = 0, time = 0;
  size_t start = pos;
  // Text like "9:05" fails the date at ':' and is parsed again from its start as a time alone, on
  // day 0.
  if (!ParseDate(text, &pos, &date)) {
    pos = start;
    date = 0;
    if (!ParseTime(text, &pos, &time)) return false;
  } else {
    SkipBlanks(text, &pos);
    // After a date, blanks and then the end of text are allowed; anything else must be a valid
    // time.
    if (pos < text.size() && !ParseTime(text, &pos, &time)) return false;
  }
  SkipBlanks(text, &pos);
  if (pos != text.size()) return false;
  // Times of days before 1899-12-30 count backwards with the date, as TDateTime has it.
  *out = date < 0 ? date - time : date + time;
  return true;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime value;
  if (!TryStrToDateTime(text, &value)) NotValid(text, "date and time");
  return value;
}

std::string BoolToStr(bool value) {
  return value ? "True" : "False";
}

bool StrToBool(std::string_view text) {
  // The words are matched through SameText, so "TRUE" works. Any other text must be a number in
  // the process-wide separator, so under ',' the text "0,0" is false and "2" is true.
  if (SameText(text, "True")) return true;
  if (SameText(text, "False")) return false;
  double number;
  if (TryStrToFloat(text, &number)) return number != 0;
  // NotValid never returns, so the function needs no return after it.
  NotValid(text, "boolean value");
}

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// ASCII lower-case letters and bytes from 0xE0 up shift down by 32, for example 0xE0 to 0xC0. The
// other lower-case letters of the code page are paired by the table, and every other byte comes
// back unchanged.
char UpperCaseChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xE0) return static_cast<char>(u - 32);  // а..я
  switch (u) {
    case 0xB8:
      return static_cast<char>(0xA8);  // ё
    case 0x90:
      return static_cast<char>(0x80);  // ђ
    case 0x83:
      return static_cast<char>(0x81);  // ѓ
    case 0x9A:
      return static_cast<char>(0x8A);  // љ
    case 0x9C:
      return static_cast<char>(0x8C);  // њ
    case 0x9D:
      return static_cast<char>(0x8D);  // ќ
    case 0x9E:
      return static_cast<char>(0x8E);  // ћ
    case 0x9F:
      return static_cast<char>(0x8F);  // џ
    case 0xA2:
      return static_cast<char>(0xA1);  // ў
    case 0xBC:
      return static_cast<char>(0xA3);  // ј
    case 0xB4:
      return static_cast<char>(0xA5);  // ґ
    case 0xBA:
      return static_cast<char>(0xAA);  // є
    case 0xBF:
      return static_cast<char>(0xAF);  // ї
    case 0xB3:
      return static_cast<char>(0xB2);  // і
    case 0xBE:
      return static_cast<char>(0xBD);  // ѕ
    default:
      return c;
  }
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names compared are mostly spelt alike: equal bytes need no case folding, and a long name
  // is compared as one block first.
  if (a.size() >= 16 && std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i];
    const char y = b[i];
    if (x == y) continue;
    // Two different ASCII bytes are alike only as the two cases of one letter.
    if (((static_cast<unsigned char>(x) | static_cast<unsigned char>(y)) & 0x80) == 0) {
      const char lower = static_cast<char>(x | 0x20);
      if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
      continue;
    }
    // At least one byte is non-ASCII here, so both bytes are compared in their upper-case forms
    // through the table.
    if (UpperCaseChar(x) != UpperCaseChar(y)) return false;
  }
  return true;
}

}  // namespace orv
