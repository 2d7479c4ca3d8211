/*
 * Tests a value type that carries a field type and a payload, together with the free functions
 * that convert, compare, add, multiply, divide and negate such values, and the type-name and
 * unique-name helpers. Values are built through Make and its one-line wrappers, so a value can be
 * created inside an initializer list. Show renders any value as one "Type:payload" string, so most
 * checks are a single string comparison. Converted and the local sum, product and quotient lambdas
 * render engine errors as "E" plus the native code. Every test runs under the OrvValue fixture,
 * which pins the decimal separator for float text.
 */
#include "engine/sql/orv_value.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "platform/time_stamp.h"
#include "platform/value_text.h"

namespace orv {
namespace {

// Encodes a calendar date as a TDateTime. If TryEncodeDate refuses the parts, the current test is
// marked failed but keeps running.
TDateTime Date(int y, int m, int d) {
  TDateTime value;
  EXPECT_TRUE(TryEncodeDate(y, m, d, &value));
  return value;
}

// Encodes a time of day with zero milliseconds. The result is a fraction of a day: 06:00 is 0.25,
// and 10:30:15 is 37815 / 86400 ≈ 0.4376736.
TDateTime Time(int h, int n, int s) {
  TDateTime value;
  EXPECT_TRUE(TryEncodeTime(h, n, s, 0, &value));
  return value;
}

// Default-constructs a value, lets the caller's lambda set its type and payload, and returns it by
// value. The test tables rely on this to build typed values inline.
TOrvValue Make(const std::function<void(TOrvValue&)>& set) {
  TOrvValue value;
  set(value);
  return value;
}

// Each wrapper fixes one setter. Str("") gives a NULL String rather than an empty one, as
// EmptyStringsAreNullAndTextEndsAtItsZero checks.
TOrvValue Str(std::string_view text) {
  return Make([&](TOrvValue& v) { v.SetString(text); });
}
TOrvValue Int(int32_t x) {
  return Make([&](TOrvValue& v) { v.SetInteger(x); });
}
TOrvValue WordV(uint16_t x) {
  return Make([&](TOrvValue& v) { v.SetWord(x); });
}
TOrvValue Small(int16_t x) {
  return Make([&](TOrvValue& v) { v.SetSmallint(x); });
}
TOrvValue Flt(double x) {
  return Make([&](TOrvValue& v) { v.SetFloat(x); });
}
// Gives a NULL that still carries a type. With ftUnknown it is an untyped NULL, which Add and
// Compare treat as a NULL of the other operand's type.
TOrvValue Null(uint8_t type) {
  return Make([&](TOrvValue& v) { v.SetNull(type); });
}

// "Type:payload", or "E<native code>" for an engine error.
std::string Show(const TOrvValue& v) {
  std::string type(TypeName(v.DataType()));
  // TypeName answers "unknown" for ftBlob (see TypeNamesAndSqlTypeNames). Every type from ftBlob
  // through ftFmtMemo is therefore relabelled, so binary values never print like an untyped NULL.
  if (v.DataType() >= ftBlob && v.DataType() <= ftFmtMemo) type = "Blob";
  // NULL is tested before any payload is read, because getters such as AsInteger raise on a NULL.
  if (v.IsNull()) return type + ":NULL";
  // Goes through the time-stamp form. The stamp's date field, less kDateDelta, is handed to
  // DecodeDate as a day count, so days before and after day zero both print as calendar dates.
  auto date_text = [](TDateTime dt) {
    TTimeStamp stamp = DateTimeToTimeStamp(dt);
    int y, m, d;
    DecodeDate(static_cast<double>(stamp.date - kDateDelta), &y, &m, &d);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  };
  auto time_text = [](TDateTime dt) {
    TTimeStamp stamp = DateTimeToTimeStamp(dt);
    // The time field is split as milliseconds. For 10:30:15 it is 37815000: 37815000 / 3600000 =
    // 10 hours, 630 % 60 = 30 minutes, 37815 % 60 = 15 seconds, and 0 ms remain.
    int ms = stamp.time;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                       ms % 1000);
  };
  std::string payload;
  switch (v.DataType()) {
    case ftString:
      payload = v.AsString();
      break;
    case ftWideString: {
      // Only ASCII code units are copied; any unit at or above 0x80 becomes '?', which keeps
      // expectations in plain ASCII.
      for (char16_t c : v.AsWideString()) payload += c < 0x80 ? static_cast<char>(c) : '?';
      break;
    }
    case ftSmallint:
      payload = fmt::format("{}", v.AsSmallint());
      break;
    case ftWord:
      payload = fmt::format("{}", v.AsWord());
      break;
    case ftInteger:
    // AutoInc payloads are read through AsInteger, the same getter Integer uses;
    // GettersRefuseOtherTypesAndNull relies on that too.
    case ftAutoInc:
      payload = fmt::format("{}", v.AsInteger());
      break;
    case ftLargeint:
      payload = fmt::format("{}", v.AsLargeint());
      break;
    case ftBoolean:
      payload = v.AsBoolean() ? "true" : "false";
      break;
    case ftFloat:
    // Currency is read through AsFloat, so a currency prints exactly as a float of the same value
    // would.
    case ftCurrency:
      payload = fmt::format("{}", v.AsFloat());
      break;
    case ftDate:
      payload = date_text(v.AsDateTime());
      break;
    case ftTime:
      payload = time_text(v.AsDateTime());
      break;
    case ftDateTime:
      // A DateTime prints its date part, then its time part, from the same TDateTime.
      payload = date_text(v.AsDateTime()) + " " + time_text(v.AsDateTime());
      break;
    // Any type without a case above, such as a Blob, shows only its payload size, for example
    // "Blob:2 bytes".
    default:
      payload = fmt::format("{} bytes", v.DataSize());
  }
  return type + ":" + payload;
}

// Works on a copy, so one source row can be converted to every target. A failed conversion must
// leave the copy's type untouched and is reported as "E" plus the native code, for example
// "E2093".
std::string Converted(const TOrvValue& source, uint8_t type) {
  TOrvValue v = source;
  try {
    v.ConvertTo(type);
  } catch (const EOrvException& e) {
    EXPECT_EQ(v.DataType(), source.DataType()) << "a failed conversion changed the type";
    return fmt::format("E{}", e.NativeError());
  }
  return Show(v);
}

// Fixture shared by every test. Float and currency text such as "-2.5" is both parsed and printed
// with the decimal separator, so SetUp forces '.' and TearDown restores what was set before.
class OrvValue : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_separator_ = DecimalSeparator();
    SetDecimalSeparator('.');
  }
  void TearDown() override { SetDecimalSeparator(saved_separator_); }

 private:
  // Holds the separator found in SetUp until TearDown puts it back.
  char saved_separator_ = '.';
};

TEST_F(OrvValue, ConvertsBetweenEveryPairOfTypes) {
  // Targets run in the same order as each row's expected strings. The last target is ftBlob, which
  // no other type converts to.
  const std::vector<uint8_t> targets = {ftString,  ftSmallint,   ftInteger,  ftWord, ftBoolean,
                                        ftFloat,   ftCurrency,   ftDate,     ftTime, ftDateTime,
                                        ftAutoInc, ftWideString, ftLargeint, ftBlob};
  struct Row {
    TOrvValue source;
    std::vector<std::string> expected;  // in the order of targets
  };
  // E93 appears where a value cannot be read as the target type. E92 appears for every conversion
  // to or from a Blob.
  const std::string E93 = "E2093", E92 = "E2092";
  std::vector<Row> rows;
  // Text converts only when it parses as the target. "12" reads as a number but not as a date or
  // time. For Boolean, every text row except "TRUE" gives false rather than an error.
  rows.push_back(
      {Str("12"),
       {"String:12", "SmallInt:12", "Integer:12", "Word:12", "Boolean:false", "Float:12",
        "Currency:12", E93, E93, E93, "AutoInc:12", "WideString:12", "LargeInt:12", E92}});
  rows.push_back(
      {Str("05.03.2024"),
       {"String:05.03.2024", E93, E93, E93, "Boolean:false", E93, E93, "Date:2024-03-05", E93,
        "DateTime:2024-03-05 00:00:00.000", E93, "WideString:05.03.2024", E93, E92}});
  // Time-only text converted to DateTime lands on day zero, which prints as 1899-12-30.
  rows.push_back(
      {Str("10:30:15"),
       {"String:10:30:15", E93, E93, E93, "Boolean:false", E93, E93, E93, "Time:10:30:15.000",
        "DateTime:1899-12-30 10:30:15.000", E93, "WideString:10:30:15", E93, E92}});
  rows.push_back(
      {Str("05.03.2024 10:30:15"),
       {"String:05.03.2024 10:30:15", E93, E93, E93, "Boolean:false", E93, E93, E93, E93,
        "DateTime:2024-03-05 10:30:15.000", E93, "WideString:05.03.2024 10:30:15", E93, E92}});
  rows.push_back({Str("TRUE"),
                  {"String:TRUE", E93, E93, E93, "Boolean:true", E93, E93, E93, E93, E93, E93,
                   "WideString:TRUE", E93, E92}});
  rows.push_back({Str("-2.5"),
                  {"String:-2.5", E93, E93, E93, "Boolean:false", "Float:-2.5", "Currency:-2.5",
                   E93, E93, E93, E93, "WideString:-2.5", E93, E92}});
  // A LargeInt reads the text in 64 bits.
  rows.push_back({Str("5000000000"),
                  {"String:5000000000", E93, E93, E93, "Boolean:false", "Float:5000000000",
                   "Currency:5000000000", E93, E93, E93, E93, "WideString:5000000000",
                   "LargeInt:5000000000", E92}});
  // Integers wrap into 16 bits, so -5 as a Word is 65536 - 5 = 65531. As a date, -5 counts days
  // back from 1899-12-30, giving 1899-12-25 with no time of day.
  rows.push_back(
      {Small(-5),
       {"String:-5", "SmallInt:-5", "Integer:-5", "Word:65531", "Boolean:true", "Float:-5",
        "Currency:-5", "Date:1899-12-25", "Time:00:00:00.000", "DateTime:1899-12-25 00:00:00.000",
        "AutoInc:-5", "WideString:-5", "LargeInt:-5", E92}});
  // 70000 - 65536 = 4464, so both 16-bit types hold 4464. Day 70000 after day zero is 2091-08-25.
  rows.push_back({Int(70000),
                  {"String:70000", "SmallInt:4464", "Integer:70000", "Word:4464", "Boolean:true",
                   "Float:70000", "Currency:70000", "Date:2091-08-25", "Time:00:00:00.000",
                   "DateTime:2091-08-25 00:00:00.000", "AutoInc:70000", "WideString:70000",
                   "LargeInt:70000", E92}});
  // 40000 exceeds the SmallInt range and wraps to 40000 - 65536 = -25536. As a Word or Integer it
  // stays 40000.
  rows.push_back({WordV(40000),
                  {"String:40000", "SmallInt:-25536", "Integer:40000", "Word:40000", "Boolean:true",
                   "Float:40000", "Currency:40000", "Date:2009-07-06", "Time:00:00:00.000",
                   "DateTime:2009-07-06 00:00:00.000", "AutoInc:40000", "WideString:40000",
                   "LargeInt:40000", E92}});
  // A Boolean becomes 1 in every integer type and in Float. Currency and the three date types
  // refuse it with E2093.
  rows.push_back({Make([](TOrvValue& v) { v.SetBoolean(true); }),
                  {"String:true", "SmallInt:1", "Integer:1", "Word:1", "Boolean:true", "Float:1",
                   E93, E93, E93, E93, "AutoInc:1", "WideString:true", "LargeInt:1", E92}});
  // Floats round half to even.
  rows.push_back(
      {Flt(2.5),
       {"String:2.5", "SmallInt:2", "Integer:2", "Word:2", "Boolean:true", "Float:2.5",
        "Currency:2.5", "Date:1900-01-01", "Time:12:00:00.000", "DateTime:1900-01-01 12:00:00.000",
        "AutoInc:2", "WideString:2.5", "LargeInt:2", E92}});
  // 1e300 is beyond every integer and date range, so those targets give E2093, while Float and
  // Currency keep it. In the row above, day 2.5 shows that the fraction is the time of day: day 2
  // is 1900-01-01, plus half a day is noon.
  rows.push_back({Flt(1e300),
                  {"String:1E300", E93, E93, E93, "Boolean:true", "Float:1e+300", "Currency:1e+300",
                   E93, E93, E93, E93, "WideString:1E300", E93, E92}});
  // A Currency of 3.5 rounds to the even 4 in every integer type, but a Currency will not become a
  // date.
  rows.push_back(
      {Make([](TOrvValue& v) { v.SetCurrency(3.5); }),
       {"String:3.5", "SmallInt:4", "Integer:4", "Word:4", "Boolean:true", "Float:3.5",
        "Currency:3.5", E93, E93, E93, "AutoInc:4", "WideString:3.5", "LargeInt:4", E92}});
  // 2024-03-05 is day 45356, which becomes 45356 - 65536 = -20180 as a SmallInt. The text form is
  // dd.mm.yyyy, the same form the string rows parse.
  rows.push_back({Make([](TOrvValue& v) { v.SetDate(Date(2024, 3, 5)); }),
                  {"String:05.03.2024", "SmallInt:-20180", "Integer:45356", "Word:45356",
                   "Boolean:true", "Float:45356", "Currency:45356", "Date:2024-03-05",
                   "Time:00:00:00.000", "DateTime:2024-03-05 00:00:00.000", "AutoInc:45356",
                   "WideString:05.03.2024", "LargeInt:45356", E92}});
  // A time alone has day part 0, so integer targets give 0 and Date gives day zero. Float and
  // Currency keep the fraction 37815 / 86400.
  rows.push_back({Make([](TOrvValue& v) { v.SetTime(Time(10, 30, 15)); }),
                  {"String:10:30:15", "SmallInt:0", "Integer:0", "Word:0", "Boolean:true",
                   "Float:0.43767361111111114", "Currency:0.43767361111111114", "Date:1899-12-30",
                   "Time:10:30:15.000", "DateTime:1899-12-30 10:30:15.000", "AutoInc:0",
                   "WideString:10:30:15", "LargeInt:0", E92}});
  // Integer targets keep only the day, 45356. Float and Currency keep day plus fraction, and Date
  // and Time each take their own half.
  rows.push_back({Make([](TOrvValue& v) { v.SetDateTime(Date(2024, 3, 5) + Time(10, 30, 15)); }),
                  {"String:05.03.2024 10:30:15", "SmallInt:-20180", "Integer:45356", "Word:45356",
                   "Boolean:true", "Float:45356.43767361111", "Currency:45356.43767361111",
                   "Date:2024-03-05", "Time:10:30:15.000", "DateTime:2024-03-05 10:30:15.000",
                   "AutoInc:45356", "WideString:05.03.2024 10:30:15", "LargeInt:45356", E92}});
  // Day 7 after 1899-12-30 is 1900-01-06.
  rows.push_back(
      {Make([](TOrvValue& v) { v.SetAutoInc(7); }),
       {"String:7", "SmallInt:7", "Integer:7", "Word:7", "Boolean:true", "Float:7", "Currency:7",
        "Date:1900-01-06", "Time:00:00:00.000", "DateTime:1900-01-06 00:00:00.000", "AutoInc:7",
        "WideString:7", "LargeInt:7", E92}});
  // A wide string of digits parses as ordinary text does.
  rows.push_back(
      {Make([](TOrvValue& v) { v.SetWideString(u"42"); }),
       {"String:42", "SmallInt:42", "Integer:42", "Word:42", "Boolean:false", "Float:42",
        "Currency:42", E93, E93, E93, "AutoInc:42", "WideString:42", "LargeInt:42", E92}});
  // 5000000000 - 2^32 = 705032704 as Integer and AutoInc. Modulo 65536 it is 61952 as a Word, and
  // 61952 - 65536 = -3584 as a SmallInt.
  rows.push_back({Make([](TOrvValue& v) { v.SetLargeint(5000000000); }),
                  {"String:5000000000", "SmallInt:-3584", "Integer:705032704", "Word:61952",
                   "Boolean:true", "Float:5000000000", "Currency:5000000000", E93, E93, E93,
                   "AutoInc:705032704", "WideString:5000000000", "LargeInt:5000000000", E92}});
  // A Blob converts only to ftBlob; every other target gives E92.
  rows.push_back(
      {Make([](TOrvValue& v) { v.SetData(ftBlob, "xy", 2); }),
       {E92, E92, E92, E92, E92, E92, E92, E92, E92, E92, E92, E92, E92, "Blob:2 bytes"}});

  for (const Row& row : rows) {
    // The sizes are asserted first, so a row with too few strings stops the test instead of
    // indexing past its end.
    ASSERT_EQ(row.expected.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
      EXPECT_EQ(Converted(row.source, targets[i]), row.expected[i])
          << Show(row.source) << " -> " << TypeName(targets[i]);
  }
}

// The message names the source and target types and pads the native code to five digits. ftBytes
// has no TypeName entry, so it appears as 'unknown'.
TEST_F(OrvValue, ConversionErrorsNameBothTypesAndNullsOnlyChangeType) {
  TOrvValue flag = Make([](TOrvValue& v) { v.SetBoolean(true); });
  try {
    flag.ConvertTo(ftCurrency);
    FAIL() << "Boolean to Currency converted";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 2093);
    EXPECT_EQ(e.Message(),
              "Can't convert data type from 'Boolean' to 'Currency' - Native error: 02093");
  }
  try {
    Int(1).ConvertTo(ftBytes);
    FAIL() << "Integer to Bytes converted";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.Message(),
              "Can't convert data type from 'Integer' to 'unknown' - Native error: 02092");
  }
  // A NULL String converts to Date without any text being parsed; only its type changes.
  TOrvValue null = Null(ftString);
  null.ConvertTo(ftDate);
  EXPECT_EQ(Show(null), "Date:NULL");
}

TEST_F(OrvValue, EmptyStringsAreNullAndTextEndsAtItsZero) {
  // Empty text of either width is stored as NULL while keeping its type.
  EXPECT_EQ(Show(Str("")), "String:NULL");
  EXPECT_EQ(Show(Make([](TOrvValue& v) { v.SetWideString(u""); })), "WideString:NULL");
  // The view's length is 5, yet the text ends at the embedded zero.
  EXPECT_EQ(Str(std::string_view("ab\0cd", 5)).AsString(), "ab");
  EXPECT_EQ(Null(ftString).AsString(), "");
  // DataSize counts the terminator: "abc" takes 3 + 1 = 4 bytes, and the wide "abc" takes (3 + 1)
  // × 2 = 8.
  EXPECT_EQ(Str("abc").DataSize(), 4);
  EXPECT_EQ(Make([](TOrvValue& v) { v.SetWideString(u"abc"); }).DataSize(), 8);
}

TEST_F(OrvValue, SetDataTakesRecordPayloadsAndRefusesShortOnes) {
  // A string field stored in 21 bytes keeps its stored size.
  char field[21] = "abc";
  TOrvValue v;
  // The whole 21-byte record field is stored, so DataSize reports 21 while AsString still stops at
  // the first zero.
  v.SetData(ftString, field, sizeof field);
  EXPECT_EQ(v.DataSize(), 21);
  EXPECT_EQ(v.AsString(), "abc");
  // A payload without its terminator still reads only its own bytes.
  v.SetData(ftString, "abc", 3);
  EXPECT_EQ(v.AsString(), "abc");
  // A payload whose first byte is zero reads as NULL, yet the value keeps ftString as its type.
  v.SetData(ftString, "\0zz", 3);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), ftString);
  // A stored Boolean has 16 bits; any non-zero value is true.
  const uint8_t flag[2] = {0, 1};
  // The Boolean here has its only non-zero byte second, and it still reads as true.
  v.SetData(ftBoolean, flag, 2);
  EXPECT_TRUE(v.AsBoolean());
  // A date keeps its 32-bit day number in 8 zero-filled bytes.
  const uint8_t day[8] = {0x5C, 0x95, 0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};  // 693596
  // The upper four bytes are cleared even though the input held 0xFF there, so only the 32-bit day
  // number survives.
  v.SetData(ftDate, day, 8);
  EXPECT_EQ(std::memcmp(v.Data() + 4, "\0\0\0\0", 4), 0);
  EXPECT_EQ(Show(v), "Date:1900-01-01");
  // Taking a payload from the value itself works.
  TOrvValue self = Str("keep");
  // The source pointer lies inside the value being overwritten, so the payload must be read before
  // the old storage is replaced.
  self.SetData(ftString, self.Data(), self.DataSize());
  EXPECT_EQ(self.AsString(), "keep");

  int32_t four = 4;
  // A size smaller than the type's stored size is refused with the platform Exception.
  EXPECT_THROW(v.SetData(ftInteger, &four, 2), Exception);
  // So is a type that SetData does not take.
  EXPECT_THROW(v.SetData(ftParadoxOle, &four, 4), Exception);
  // A null source pointer is refused.
  EXPECT_THROW(v.SetData(ftInteger, nullptr, 4), Exception);
  // A negative size is refused, even for a Blob, which has no fixed size.
  EXPECT_THROW(v.SetData(ftBlob, &four, -1), Exception);
}

// Each getter has its own native code for a value of another type. AsInteger also raises on a NULL
// Integer.
TEST_F(OrvValue, GettersRefuseOtherTypesAndNull) {
  struct Case {
    std::function<void()> read;
    int native_error;
  };
  const TOrvValue f = Flt(1), i = Int(1), null_int = Null(ftInteger);
  const std::vector<Case> cases = {
      {[&] { (void)f.AsInteger(); }, 2107}, {[&] { (void)null_int.AsInteger(); }, 2107},
      {[&] { (void)i.AsFloat(); }, 60},     {[&] { (void)i.AsSmallint(); }, 61},
      {[&] { (void)i.AsLargeint(); }, 62},  {[&] { (void)i.AsWord(); }, 63},
      {[&] { (void)i.AsBoolean(); }, 2113}, {[&] { (void)i.AsDateTime(); }, 2140},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    try {
      cases[n].read();
      ADD_FAILURE() << "case " << n << " read a value";
    } catch (const EOrvException& e) {
      EXPECT_EQ(e.NativeError(), cases[n].native_error) << "case " << n;
    }
  }
  // Unlike AsInteger, AsDateTime on a NULL Date returns 0 instead of raising.
  EXPECT_EQ(Null(ftDate).AsDateTime(), 0);
  EXPECT_EQ(Make([](TOrvValue& v) { v.SetAutoInc(9); }).AsInteger(), 9);
  EXPECT_EQ(Make([](TOrvValue& v) { v.SetCurrency(1.5); }).AsFloat(), 1.5);
  // AsString formats Integer and Float payloads; for a SmallInt the test pins an empty result.
  EXPECT_EQ(Int(-12).AsString(), "-12");
  EXPECT_EQ(Flt(0.1).AsString(), "0.1");
  EXPECT_EQ(Small(3).AsString(), "");
  // A corrupt stored date raises instead of giving a date.
  const int32_t zero_day[2] = {0, 0};
  // Compare reads a stored day 0 as day 1 (see CompareIsNullAwareAndMeetsInTheCommonType), but
  // AsDateTime raises on it.
  TOrvValue corrupt;
  corrupt.SetData(ftDate, zero_day, 8);
  EXPECT_THROW(corrupt.AsDateTime(), Exception);
}

TEST_F(OrvValue, ViewsShareThePayloadAndCopiesOwnTheirs) {
  TOrvValue source = Str("shared");
  // A view points at the source's payload instead of copying it, and NotOwned reports that.
  TOrvValue view = TOrvValue::View(source);
  EXPECT_TRUE(view.NotOwned());
  EXPECT_EQ(view.Data(), source.Data());
  // Copying a view yields an owning value with its own payload.
  TOrvValue copy = view;
  EXPECT_FALSE(copy.NotOwned());
  EXPECT_NE(copy.Data(), source.Data());
  // Changing the view allocates anew; the source keeps its text.
  view.SetString("other");
  // Writing a new string through the view gave it fresh storage, so the source still reads
  // "shared".
  EXPECT_EQ(source.AsString(), "shared");
  source = Int(5);
  view = TOrvValue::View(source);
  // Negate writes into the view, yet the source keeps 5, so the view's small payload is not the
  // source's storage.
  Negate(view);
  EXPECT_EQ(source.AsInteger(), 5);
  EXPECT_EQ(view.AsInteger(), -5);
  view.Clear();
  EXPECT_EQ(source.AsInteger(), 5);
  // Moving leaves the source NULL.
  TOrvValue moved = std::move(source);
  EXPECT_EQ(moved.AsInteger(), 5);
  EXPECT_TRUE(source.IsNull());  // NOLINT: a moved-from value is cleared
  // Self-assignment must keep the payload intact.
  Assign(moved, moved);
  EXPECT_EQ(moved.AsInteger(), 5);
}

// Payloads too large for the value itself are refilled in place while they fit: each new text
// must read whole and end where it ends, also when taken from the value's own bytes, and never
// reach a value it is a view of.
TEST_F(OrvValue, ALargeValueSetAgainReadsAsItsNewPayloadOnly) {
  const std::string long_text(60, 'x');
  // Starts from a 60-character text. The following lengths first shrink, then grow past the first
  // size, and 200 forces growth beyond every earlier buffer.
  TOrvValue value = Str(long_text);
  for (const size_t length : {59, 40, 31, 45, 60, 120, 64, 200}) {
    // The fill letter changes with the length (59 gives 'h', 40 gives 'o'), so bytes left over
    // from the previous round would show up in AsString.
    const std::string text(length, static_cast<char>('a' + length % 26));
    value.SetString(text);
    EXPECT_EQ(value.AsString(), text);
    EXPECT_EQ(value.DataSize(), static_cast<int32_t>(length + 1));
    // A copy must also read exactly the new text, not the whole old buffer.
    EXPECT_EQ(TOrvValue(value).AsString(), text);
  }
  value.SetString(std::string(30, 'q') + std::string(30, 'r'));
  const auto* chars = reinterpret_cast<const char*>(value.Data());
  // The new text is taken from the value's own bytes 20 to 50, which overlap the destination. The
  // result is 10 'q' followed by 20 'r'.
  value.SetString(std::string_view(chars + 20, 30));
  EXPECT_EQ(value.AsString(), std::string(10, 'q') + std::string(20, 'r'));
  const double number = 2.5;
  // An 8-byte Blob placed in the large text buffer must report size 8, not the old text size.
  value.SetData(ftBlob, &number, sizeof number);
  EXPECT_EQ(value.DataSize(), 8);
  EXPECT_EQ(std::memcmp(value.Data(), &number, sizeof number), 0);

  TOrvValue source = Str(long_text);
  TOrvValue view = TOrvValue::View(source);
  // Fifty characters would fit in the source's 60-byte buffer, but a view must never write into
  // storage it does not own.
  view.SetString(std::string(50, 'v'));
  EXPECT_EQ(source.AsString(), long_text);
  EXPECT_EQ(view.AsString(), std::string(50, 'v'));
}

// A common type of 0 means the pair cannot meet. A Word meets any signed integer type in Integer,
// since 40000 does not fit a SmallInt. A Word with a Boolean stays a Word.
TEST_F(OrvValue, CommonTypeFollowsTheTableAndWordMeetsIntegersInInteger) {
  struct Case {
    uint8_t left, right, common;
  };
  const std::vector<Case> cases = {
      {ftInteger, ftWord, ftInteger},      {ftWord, ftInteger, ftInteger},
      {ftWord, ftSmallint, ftInteger},     {ftWord, ftAutoInc, ftInteger},
      {ftSmallint, ftWord, ftInteger},     {ftWord, ftBoolean, ftWord},
      {ftBoolean, ftSmallint, ftSmallint}, {ftString, ftWideString, ftWideString},
      {ftLargeint, ftFloat, ftFloat},      {ftFloat, ftLargeint, ftFloat},
      {ftDate, ftTime, ftDateTime},        {ftDate, ftDate, ftDate},
      {ftBoolean, ftCurrency, 0},          {ftCurrency, ftDate, 0},
      {ftDateTime, ftCurrency, 0},         {ftBlob, ftBlob, 0},
      {ftAutoInc, ftAutoInc, ftInteger},   {ftString, ftDate, ftString},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommonType(c.left, c.right), c.common)
        << TypeName(c.left) << " with " << TypeName(c.right);
}

TEST_F(OrvValue, CompareIsNullAwareAndMeetsInTheCommonType) {
  TDateTime day = Date(2024, 3, 5);
  auto date = [](TDateTime d) { return Make([&](TOrvValue& v) { v.SetDate(d); }); };
  auto wide = [](std::u16string_view s) { return Make([&](TOrvValue& v) { v.SetWideString(s); }); };
  auto boolean = [](bool b) { return Make([&](TOrvValue& v) { v.SetBoolean(b); }); };
  auto date_time = [](TDateTime d) { return Make([&](TOrvValue& v) { v.SetDateTime(d); }); };
  struct Case {
    TOrvValue a, b;
    bool partial, case_insensitive;
    TOrvCompareResult expected;
  };
  std::vector<Case> cases;
  // A NULL side gives a result naming which side is NULL. An untyped NULL still counts as NULL.
  cases.push_back({Null(ftInteger), Int(1), false, false, crLeftNull});
  cases.push_back({Int(1), Null(ftUnknown), false, false, crRightNull});
  cases.push_back({Null(ftString), Null(ftDate), false, false, crBothNull});
  // An empty string is a NULL, so it compares as the left NULL.
  cases.push_back({Str(""), Str("a"), false, false, crLeftNull});
  // A Word 40000 equals an Integer 40000 in either order, so the Word is not read as a signed
  // -25536.
  cases.push_back({Int(40000), WordV(40000), false, false, crEqual});
  cases.push_back({WordV(40000), Int(40000), false, false, crEqual});
  // 105536 is 40000 + 65536, so a 16-bit comparison would wrongly report these as equal.
  cases.push_back({WordV(40000), Int(105536), false, false, crLess});
  cases.push_back({WordV(40000), Small(-1), false, false, crGreater});
  cases.push_back({WordV(65535), WordV(1), false, false, crGreater});
  // Text compared with a Date is parsed as a date, and "05.03.2024" is the same day.
  cases.push_back({Str("05.03.2024"), date(day), false, false, crEqual});
  cases.push_back({date(day), Str("06.03.2024"), false, false, crLess});
  cases.push_back({Str("abc"), Str("abd"), false, false, crLess});
  cases.push_back({Str("abc"), Str("ABC"), false, true, crEqual});
  cases.push_back({Str("abcdef"), Str("abc"), true, false, crEqual});
  cases.push_back({Str("abcdef"), Str("ABC"), true, true, crEqual});
  cases.push_back({Str("abcdef"), Str("abc"), false, false, crGreater});
  // The common type of String and Integer is String, so "10" is below "9" because '1' sorts before
  // '9'.
  cases.push_back({Str("10"), Int(9), false, false, crLess});  // as text
  cases.push_back({wide(u"abcdef"), wide(u"abc"), true, false, crEqual});
  cases.push_back({wide(u"abc"), wide(u"ABC"), false, true, crEqual});
  cases.push_back({wide(u"abc"), Str("abd"), false, false, crLess});
  cases.push_back({boolean(true), boolean(false), false, false, crGreater});
  cases.push_back({Flt(2.5), Int(2), false, false, crGreater});
  // NaN sorts below every number, even below -1e300.
  cases.push_back({Flt(std::nan("")), Flt(-1e300), false, false, crLess});
  cases.push_back({date_time(day + 0.5), date(day), false, false, crGreater});
  cases.push_back({date_time(day + 0.5), date_time(day + 0.5), false, false, crEqual});
  cases.push_back({Make([](TOrvValue& v) { v.SetTime(0.25); }),
                   Make([](TOrvValue& v) { v.SetTime(0.5); }), false, false, crLess});
  // Stored day numbers below 1 count as day 1.
  const int32_t day0[2] = {0, 0}, day1[2] = {1, 0};
  TOrvValue stored0, stored1;
  stored0.SetData(ftDate, day0, 8);
  stored1.SetData(ftDate, day1, 8);
  // Both stored days are read as day 1.
  cases.push_back({stored0, stored1, false, false, crEqual});
  // A LargeInt meets a Float or Currency exactly, beyond the 53 bits a double holds.
  auto large = [](int64_t x) { return Make([&](TOrvValue& v) { v.SetLargeint(x); }); };
  auto currency = [](double x) { return Make([&](TOrvValue& v) { v.SetCurrency(x); }); };
  const int64_t p53 = int64_t{1} << 53;
  // 2^53 + 1 as a double rounds to 2^53, so comparing through doubles would say equal; the exact
  // comparison says greater.
  cases.push_back({large(p53 + 1), Flt(static_cast<double>(p53)), false, false, crGreater});
  cases.push_back({Flt(static_cast<double>(p53)), large(p53 + 1), false, false, crLess});
  cases.push_back({large(p53), Flt(static_cast<double>(p53)), false, false, crEqual});
  cases.push_back({large(p53 + 1), currency(static_cast<double>(p53)), false, false, crGreater});
  cases.push_back({currency(static_cast<double>(p53)), large(p53 - 1), false, false, crGreater});
  // INT64_MAX is one below 2^63, which is where the double 9223372036854775808.0 sits.
  cases.push_back({large(INT64_MAX), Flt(9223372036854775808.0), false, false, crLess});
  // INT64_MIN is exactly -2^63, so it equals the double -9223372036854775808.0.
  cases.push_back({large(INT64_MIN), Flt(-9223372036854775808.0), false, false, crEqual});
  cases.push_back({large(INT64_MIN), Flt(-1e300), false, false, crGreater});
  // Fractions decide when the integer parts tie: 3 > 2.5, -3 < -2.5, and -2 > -2.5.
  cases.push_back({large(3), Flt(2.5), false, false, crGreater});
  cases.push_back({large(-3), Flt(-2.5), false, false, crLess});
  cases.push_back({large(-2), Flt(-2.5), false, false, crGreater});
  // NaN stays below every value on the right side too.
  cases.push_back({large(1), Flt(std::nan("")), false, false, crGreater});
  // A wide string against a date is read as a date, as a string is.
  cases.push_back({wide(u"5.3.2024"), date(day), false, false, crEqual});
  // Single-digit day and month in the line above parse too; here the year decides.
  cases.push_back({wide(u"06.03.2023"), date(day), false, false, crLess});
  cases.push_back({date(day), wide(u"06.03.2023"), false, false, crGreater});
  cases.push_back({date_time(day + 0.5), wide(u"05.03.2024 12:00:00"), false, false, crEqual});

  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    EXPECT_EQ(Compare(c.a, c.b, c.partial, c.case_insensitive), c.expected)
        << "case " << n << ": " << Show(c.a) << " vs " << Show(c.b);
  }
  // The operands keep their types.
  TOrvValue text = Str("05.03.2024"), when = date(day);
  // Compare converts copies; the operands keep their own types.
  Compare(text, when, false, false);
  EXPECT_EQ(text.DataType(), ftString);
}

TEST_F(OrvValue, CompareRefusesTypesThatCannotMeet) {
  auto boolean = Make([](TOrvValue& v) { v.SetBoolean(true); });
  auto date = Make([](TOrvValue& v) { v.SetDate(1); });
  auto blob = Make([](TOrvValue& v) { v.SetData(ftBlob, "x", 1); });
  // Pairs with no common type are refused with native code 25 before any value is read.
  for (const auto& [a, b] : std::vector<std::pair<TOrvValue, TOrvValue>>{
           {boolean, date}, {blob, blob}, {Make([](TOrvValue& v) { v.SetCurrency(1); }), date}}) {
    try {
      Compare(a, b, false, false);
      ADD_FAILURE() << Show(a) << " compared with " << Show(b);
    } catch (const EOrvException& e) {
      EXPECT_EQ(e.NativeError(), 25);
    }
  }
  // Text that cannot be read as a date fails with the conversion code 2093 instead.
  try {
    Compare(Str("not a date"), date, false, false);
    ADD_FAILURE() << "compared an unreadable date";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 2093);
  }
}

TEST_F(OrvValue, AddGivesNullForANullOperandButKeepsTextAroundAnEmptyString) {
  struct Case {
    TOrvValue target, operand;
    std::string expected;
  };
  std::vector<Case> cases;
  // Outside a concatenation, a NULL operand on either side makes the target NULL of the common
  // type.
  cases.push_back({Int(5), Null(ftInteger), "Integer:NULL"});
  cases.push_back({Null(ftInteger), Int(5), "Integer:NULL"});
  cases.push_back({Int(5), Null(ftUnknown), "Integer:NULL"});
  // For text, a NULL operand adds nothing, so the target keeps its string.
  cases.push_back({Str("abc"), Null(ftUnknown), "String:abc"});
  cases.push_back({Str("abc"), Null(ftInteger), "String:abc"});
  cases.push_back({Null(ftUnknown), Int(5), "Integer:NULL"});
  // Two untyped NULLs stay untyped, so the result prints as unknown:NULL.
  cases.push_back({Null(ftUnknown), Null(ftUnknown), "unknown:NULL"});
  cases.push_back({Str("abc"), Str(""), "String:abc"});
  cases.push_back({Str(""), Str("abc"), "String:abc"});
  cases.push_back({Str(""), Str(""), "String:NULL"});
  // The common type of Integer and String is String, and the empty operand adds no text, giving
  // "5".
  cases.push_back({Int(5), Str(""), "String:5"});
  cases.push_back({Make([](TOrvValue& v) { v.SetWideString(u"ab"); }), Str(""), "WideString:ab"});
  cases.push_back({Int(5), Int(7), "Integer:12"});
  // Integer sums wrap in their own width: 32767 + 1 gives -32768, and the Word 65535 + 1 gives 0.
  cases.push_back({Small(32767), Small(1), "SmallInt:-32768"});
  cases.push_back({WordV(65535), WordV(1), "Word:0"});
  // A Word meets an Integer as an Integer, so 40001 does not wrap.
  cases.push_back({WordV(40000), Int(1), "Integer:40001"});
  cases.push_back({Int(2147483647), Int(1), "Integer:-2147483648"});
  cases.push_back({Str("a"), Int(5), "String:a5"});
  cases.push_back({Str("a"), Make([](TOrvValue& v) { v.SetWideString(u"b"); }), "WideString:ab"});
  cases.push_back({Flt(0.5), Int(2), "Float:2.5"});
  // A Date plus a number of days becomes a DateTime, here 2024-03-06.
  cases.push_back({Make([](TOrvValue& v) { v.SetDate(Date(2024, 3, 5)); }), Int(1),
                   "DateTime:2024-03-06 00:00:00.000"});
  // A Time sum wraps around midnight: 23:00 + 2:00 = 25:00, which is 01:00.
  cases.push_back({Make([](TOrvValue& v) { v.SetTime(Time(23, 0, 0)); }),
                   Make([](TOrvValue& v) { v.SetTime(Time(2, 0, 0)); }), "Time:01:00:00.000"});
  for (Case& c : cases) {
    std::string before = Show(c.target) + " + " + Show(c.operand);
    Add(c.target, c.operand, false);
    EXPECT_EQ(Show(c.target), c.expected) << before;
  }

  // SUM and AVG: the first value initialises the sum.
  TOrvValue sum = Null(ftUnknown);
  // In aggregate mode, an untyped start takes the first value and becomes a LargeInt holding 4.
  // Adding 6 gives 10.
  Add(sum, Int(4), true);
  Add(sum, Int(6), true);
  EXPECT_EQ(Show(sum), "LargeInt:10");
  // A NULL operand then makes the running sum NULL.
  Add(sum, Null(ftInteger), true);
  EXPECT_TRUE(sum.IsNull());
}

// Each pair of types meets under one rule: the types are checked first, whether or not a side
// is NULL; then a NULL operand makes the result NULL, except in a concatenation, where a NULL
// is the empty text. An untyped NULL is a NULL of the other side's type.
TEST_F(OrvValue, AddTreatsNullOperandsByOneRuleForEveryPairOfTypes) {
  // One sample per type, in the same order as the conversion targets.
  const std::vector<TOrvValue> samples = {
      Str("7"),
      Small(7),
      Int(7),
      WordV(7),
      Make([](TOrvValue& v) { v.SetBoolean(true); }),
      Flt(0.5),
      Make([](TOrvValue& v) { v.SetCurrency(1.5); }),
      Make([](TOrvValue& v) { v.SetDate(Date(2024, 3, 5)); }),
      Make([](TOrvValue& v) { v.SetTime(Time(6, 0, 0)); }),
      Make([](TOrvValue& v) { v.SetDateTime(Date(2024, 3, 5) + Time(6, 0, 0)); }),
      Make([](TOrvValue& v) { v.SetAutoInc(7); }),
      Make([](TOrvValue& v) { v.SetWideString(u"7"); }),
      Make([](TOrvValue& v) { v.SetLargeint(7); }),
      Make([](TOrvValue& v) { v.SetData(ftBlob, "x", 1); }),
  };
  // The target is taken by value, so each call starts again from the unchanged sample.
  auto sum = [](TOrvValue target, const TOrvValue& operand) {
    try {
      Add(target, operand, false);
    } catch (const EOrvException& e) {
      return fmt::format("E{}", e.NativeError());
    }
    return Show(target);
  };
  auto product = [](TOrvValue target, const TOrvValue& operand) {
    try {
      Multiply(target, operand);
    } catch (const EOrvException& e) {
      return fmt::format("E{}", e.NativeError());
    }
    return Show(target);
  };
  auto quotient = [](TOrvValue target, const TOrvValue& operand) {
    try {
      Divide(target, operand);
    } catch (const EOrvException& e) {
      return fmt::format("E{}", e.NativeError());
    }
    return Show(target);
  };
  // No error handling here; it is called only for String and WideString targets, which every
  // non-Blob sample reaches.
  auto converted = [](const TOrvValue& value, uint8_t type) {
    TOrvValue copy = value;
    copy.ConvertTo(type);
    return Show(copy);
  };
  for (const TOrvValue& left : samples) {
    for (const TOrvValue& right : samples) {
      const std::string pair = Show(left) + " + " + Show(right);
      const std::string full = sum(left, right);
      // Typed NULLs of each operand's own type, used to test the NULL rule for this pair.
      const TOrvValue left_null = Null(left.DataType()), right_null = Null(right.DataType());
      const std::string with_left_null = sum(left_null, right);
      const std::string with_right_null = sum(left, right_null);
      const std::string both_null = sum(left_null, right_null);
      // An error means the types cannot meet. Types are checked first, so the same error must
      // appear whichever side is NULL.
      if (full[0] == 'E') {
        EXPECT_EQ(with_left_null, full) << pair;
        EXPECT_EQ(with_right_null, full) << pair;
        EXPECT_EQ(both_null, full) << pair;
        continue;
      }
      // The sum is computed again on a fresh copy to learn its result type, which must be the
      // pair's CommonType.
      TOrvValue result = left;
      Add(result, right, false);
      const uint8_t type = result.DataType();
      EXPECT_EQ(type, CommonType(left.DataType(), right.DataType())) << pair;
      const std::string null_result = Show(Null(type));
      // For text results, a NULL side contributes empty text. The sum equals the other side
      // converted to the result type.
      if (type == ftString || type == ftWideString) {
        EXPECT_EQ(with_left_null, converted(right, type)) << pair;
        EXPECT_EQ(with_right_null, converted(left, type)) << pair;
      } else {
        EXPECT_EQ(with_left_null, null_result) << pair;
        EXPECT_EQ(with_right_null, null_result) << pair;
      }
      EXPECT_EQ(both_null, null_result) << pair;
      // An untyped NULL stands for a NULL of the other side's type.
      EXPECT_EQ(sum(Null(ftUnknown), right), sum(Null(right.DataType()), right)) << pair;
      // Same check for an untyped NULL on the right.
      EXPECT_EQ(sum(left, Null(ftUnknown)), sum(left, Null(left.DataType()))) << pair;
    }
  }
  // Products follow the same rule, without the text exception.
  for (const TOrvValue& left : samples) {
    for (const TOrvValue& right : samples) {
      const std::string pair = Show(left) + " * " + Show(right);
      const std::string full = product(left, right);
      // One NULL operand is enough here; the reverse case is checked only where the product fails.
      const std::string with_null = product(Null(left.DataType()), right);
      if (full[0] == 'E') {
        EXPECT_EQ(with_null, full) << pair;
        EXPECT_EQ(product(left, Null(right.DataType())), full) << pair;
      } else {
        TOrvValue result = left;
        Multiply(result, right);
        // When the product succeeds, a NULL left side gives a NULL of the product's type.
        EXPECT_EQ(with_null, Show(Null(result.DataType()))) << pair;
      }
    }
  }
  // Quotients are Floats of whatever converts to a Float.
  for (const TOrvValue& left : samples) {
    for (const TOrvValue& right : samples) {
      const std::string pair = Show(left) + " / " + Show(right);
      const std::string full = quotient(left, right);
      // Every non-failing quotient with a NULL side is a NULL Float, regardless of the operand
      // types.
      const std::string expected_null = full[0] == 'E' ? full : "Float:NULL";
      EXPECT_EQ(quotient(Null(left.DataType()), right), expected_null) << pair;
      EXPECT_EQ(quotient(left, Null(right.DataType())), expected_null) << pair;
    }
  }

  struct Case {
    TOrvValue target, operand;
    std::string expected;
  };
  auto boolean = Make([](TOrvValue& v) { v.SetBoolean(true); });
  std::vector<Case> cases;
  cases.push_back({Str("abc"), Null(ftUnknown), "String:abc"});
  cases.push_back({Str("abc"), Str(""), "String:abc"});
  cases.push_back({Int(5), Null(ftString), "String:5"});
  cases.push_back({Str("abc"), Null(ftInteger), "String:abc"});
  // Boolean and Currency cannot meet, and that error wins over the NULL on the right.
  cases.push_back({boolean, Null(ftCurrency), "E2091"});
  cases.push_back({boolean, Make([](TOrvValue& v) { v.SetCurrency(1); }), "E2091"});
  // Two NULL Booleans still fail, because Boolean addition is refused whatever the values.
  cases.push_back({Null(ftBoolean), Null(ftBoolean), "E2091"});
  cases.push_back({Int(5), Null(ftInteger), "Integer:NULL"});
  // Date plus a number yields a DateTime, so a NULL Date gives a NULL DateTime.
  cases.push_back({Null(ftDate), Int(1), "DateTime:NULL"});
  for (const Case& c : cases)
    EXPECT_EQ(sum(c.target, c.operand), c.expected) << Show(c.target) << " + " << Show(c.operand);
}

TEST_F(OrvValue, SumsGrowInTheTypeOfTheTargetNotOfTheFirstValue) {
  auto large = [](int64_t x) { return Make([&](TOrvValue& v) { v.SetLargeint(x); }); };
  auto currency = [](double x) { return Make([&](TOrvValue& v) { v.SetCurrency(x); }); };
  struct Case {
    TOrvValue start, value;
    std::string expected;  // after adding value three times
  };
  std::vector<Case> cases;
  // The target's type decides the width: 3 × 30000 = 90000 would not fit a SmallInt but fits the
  // LargeInt start.
  cases.push_back({Null(ftLargeint), Small(30000), "LargeInt:90000"});
  cases.push_back({Null(ftLargeint), WordV(60000), "LargeInt:180000"});
  // 3 × 2000000000 = 6000000000 is beyond 32 bits.
  cases.push_back({Null(ftLargeint), Int(2000000000), "LargeInt:6000000000"});
  cases.push_back({Null(ftLargeint), Make([](TOrvValue& v) { v.SetAutoInc(2000000000); }),
                   "LargeInt:6000000000"});
  // An untyped start grows as a LargeInt, as the aggregate test above showed.
  cases.push_back({Null(ftUnknown), Small(30000), "LargeInt:90000"});
  cases.push_back({Null(ftUnknown), Int(2000000000), "LargeInt:6000000000"});
  // A Float start keeps the sum a Float even for integer values.
  cases.push_back({Null(ftFloat), Int(2000000000), "Float:6000000000"});
  cases.push_back({Null(ftFloat), Small(-3), "Float:-9"});
  // A Currency start stays Currency: 3 × 0.25 = 0.75 and 3 × 2 = 6.
  cases.push_back({Null(ftCurrency), currency(0.25), "Currency:0.75"});
  cases.push_back({Null(ftCurrency), Int(2), "Currency:6"});
  cases.push_back({Null(ftUnknown), Flt(0.5), "Float:1.5"});
  for (Case& c : cases) {
    std::string start = Show(c.start);
    for (int i = 0; i < 3; ++i) Add(c.start, c.value, true);
    EXPECT_EQ(Show(c.start), c.expected) << start << " + 3 x " << Show(c.value);
  }

  for (const auto& [start, value] : std::vector<std::pair<TOrvValue, TOrvValue>>{
           {large(INT64_MAX), Int(1)},
           {large(INT64_MIN), Int(-1)},
           {large(INT64_MAX - 5), large(6)},
       }) {
    // In aggregate mode, a LargeInt overflow raises 2093 instead of wrapping; INT64_MAX - 5 + 6 is
    // one past the maximum.
    TOrvValue target = start;
    try {
      Add(target, value, true);
      ADD_FAILURE() << Show(start) << " + " << Show(value) << " gave " << Show(target);
    } catch (const EOrvException& e) {
      EXPECT_EQ(e.NativeError(), 2093);
    }
  }
  // Reaching INT64_MAX exactly is allowed.
  TOrvValue max = large(INT64_MAX - 1);
  Add(max, Int(1), true);
  EXPECT_EQ(Show(max), "LargeInt:9223372036854775807");
}

// Days before 1899-12-30 are stored as negative numbers with a positive time of day; the
// arithmetic still moves along the calendar.
TEST_F(OrvValue, DateArithmeticMovesInRealDaysOnBothSidesOfDayZero) {
  auto date_time = [](TDateTime d) { return Make([&](TOrvValue& v) { v.SetDateTime(d); }); };
  auto date = [](TDateTime d) { return Make([&](TOrvValue& v) { v.SetDate(d); }); };
  auto time = [](TDateTime d) { return Make([&](TOrvValue& v) { v.SetTime(d); }); };
  // For days before day zero, the time of day is subtracted. Date(1899, 12, 29) is day -1, so
  // 18:00 is stored as -1.75: day -1 plus three quarters of a day.
  auto at = [](TDateTime day, int h, int n) {
    TDateTime time_of_day = Time(h, n, 0);
    return day < 0 ? day - time_of_day : day + time_of_day;
  };
  auto large = [](int64_t x) { return Make([&](TOrvValue& v) { v.SetLargeint(x); }); };
  struct Case {
    TOrvValue target, operand;
    std::string expected;
  };
  std::vector<Case> cases;
  // Adding 0.5 to the stored -d.75 as a plain number would give -d.25, which is the same day at
  // 06:00. The expected next day at 06:00 shows the sum moves along real time.
  cases.push_back(
      {date_time(at(Date(1800, 6, 1), 18, 0)), Flt(0.5), "DateTime:1800-06-02 06:00:00.000"});
  cases.push_back(
      {date_time(at(Date(1800, 6, 1), 18, 0)), Flt(-1.25), "DateTime:1800-05-31 12:00:00.000"});
  cases.push_back(
      {date_time(at(Date(1800, 6, 1), 6, 0)), Flt(-0.5), "DateTime:1800-05-31 18:00:00.000"});
  // A Date plus an Integer count of days gives a DateTime on both sides of day zero.
  cases.push_back({date(Date(1886, 1, 29)), Int(1), "DateTime:1886-01-30 00:00:00.000"});
  cases.push_back({date(Date(1886, 1, 29)), Int(-30), "DateTime:1885-12-30 00:00:00.000"});
  // Crosses day zero upward: -1.75 plus a quarter day is 1899-12-30 at midnight, day 0.
  cases.push_back(
      {date_time(at(Date(1899, 12, 29), 18, 0)), Flt(0.25), "DateTime:1899-12-30 00:00:00.000"});
  // Crosses downward: 0.25 minus half a day is 1899-12-29 at 18:00.
  cases.push_back(
      {date_time(at(Date(1899, 12, 30), 6, 0)), Flt(-0.5), "DateTime:1899-12-29 18:00:00.000"});
  // 1899-12-31 is day 1; adding LargeInt -2 gives day -1.
  cases.push_back({date(Date(1899, 12, 31)), large(-2), "DateTime:1899-12-29 00:00:00.000"});
  // A Date plus a Time gives a DateTime on that day at that time.
  cases.push_back(
      {date(Date(1850, 1, 1)), time(Time(12, 0, 0)), "DateTime:1850-01-01 12:00:00.000"});
  // On the positive side, the time of day is added as usual: 10:00 minus 12 hours is 22:00 the day
  // before.
  cases.push_back(
      {date_time(at(Date(2024, 3, 5), 10, 0)), Flt(-0.5), "DateTime:2024-03-04 22:00:00.000"});
  cases.push_back({time(Time(23, 0, 0)), time(Time(2, 0, 0)), "Time:01:00:00.000"});
  // 9999-12-31 is the last reachable day. Going past it, before 0001-01-01, or adding 1e300 or NaN
  // days raises 2093.
  cases.push_back({date(Date(9999, 12, 30)), Int(1), "DateTime:9999-12-31 00:00:00.000"});
  cases.push_back({date(Date(9999, 12, 31)), Int(1), "E2093"});
  cases.push_back({date_time(at(Date(9999, 12, 31), 23, 0)), Flt(0.1), "E2093"});
  cases.push_back({date(Date(1, 1, 1)), Int(-1), "E2093"});
  cases.push_back({date(Date(2024, 3, 5)), Flt(1e300), "E2093"});
  cases.push_back({date(Date(2024, 3, 5)), Flt(std::nan("")), "E2093"});
  for (Case& c : cases) {
    std::string before = Show(c.target) + " + " + Show(c.operand);
    try {
      Add(c.target, c.operand, false);
      EXPECT_EQ(Show(c.target), c.expected) << before;
    } catch (const EOrvException& e) {
      EXPECT_EQ(fmt::format("E{}", e.NativeError()), c.expected) << before;
    }
  }
}

TEST_F(OrvValue, ArithmeticRefusesWhatIsNotNumeric) {
  struct Case {
    std::function<void()> run;
    int native_error;
    std::string operation;
  };
  auto boolean = [] { return Make([](TOrvValue& v) { v.SetBoolean(true); }); };
  // Each case runs one refused operation. Adding and multiplying report 2091, and negating reports
  // 2089.
  const std::vector<Case> cases = {
      {[&] {
         TOrvValue t = boolean();
         Add(t, boolean(), false);
       },
       2091, "+"},
      {[&] {
         TOrvValue t = Make([](TOrvValue& v) { v.SetCurrency(1); });
         Add(t, Make([](TOrvValue& v) { v.SetDate(1); }), false);
       },
       2091, "+"},
      {[&] {
         TOrvValue t = boolean();
         Negate(t);
       },
       2089, "-"},
      {[&] {
         TOrvValue t = Str("5");
         Negate(t);
       },
       2089, "-"},
      {[&] {
         TOrvValue t = Make([](TOrvValue& v) { v.SetDate(1); });
         Negate(t);
       },
       2089, "-"},
      {[&] {
         TOrvValue t = Str("a");
         Multiply(t, Int(2));
       },
       2091, "*"},
      {[&] {
         TOrvValue t = boolean();
         Multiply(t, boolean());
       },
       2091, "*"},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    try {
      cases[n].run();
      ADD_FAILURE() << "case " << n << " computed";
    } catch (const EOrvException& e) {
      EXPECT_EQ(e.NativeError(), cases[n].native_error) << "case " << n;
      // The message names the operator and pads the native code to five digits, for example 02091.
      EXPECT_EQ(e.Message(), fmt::format("Not numeric argument in numeric operator '{}' - Native "
                                         "error: {:05}",
                                         cases[n].operation, cases[n].native_error));
    }
  }
}

TEST_F(OrvValue, NegateMultiplyAndDivideWrapAndPropagateNull) {
  auto negated = [](TOrvValue v) {
    Negate(v);
    return Show(v);
  };
  // Negation wraps in the type's own width: -(-32768) is still -32768, and the Word 5 becomes
  // 65536 - 5 = 65531.
  EXPECT_EQ(negated(Small(-32768)), "SmallInt:-32768");
  EXPECT_EQ(negated(WordV(5)), "Word:65531");
  EXPECT_EQ(negated(Int(-2147483647 - 1)), "Integer:-2147483648");
  EXPECT_EQ(negated(Flt(2.5)), "Float:-2.5");
  EXPECT_EQ(negated(Make([](TOrvValue& v) { v.SetLargeint(INT64_MIN); })),
            "LargeInt:-9223372036854775808");
  EXPECT_EQ(negated(Null(ftCurrency)), "Currency:NULL");
  // a - b is a + (-b), so a price and an identifier must negate.
  EXPECT_EQ(negated(Make([](TOrvValue& v) { v.SetCurrency(12.5); })), "Currency:-12.5");
  // An AutoInc negates to an Integer; INT32_MIN then stays as it is.
  EXPECT_EQ(negated(Make([](TOrvValue& v) { v.SetAutoInc(7); })), "Integer:-7");
  EXPECT_EQ(negated(Make([](TOrvValue& v) { v.SetAutoInc(INT32_MIN); })), "Integer:-2147483648");
  // The Integer 10 plus the Currency -2.5 meets as Currency, giving 7.5.
  TOrvValue price = Make([](TOrvValue&v) { v.SetCurrency(2.5); }), ten = Int(10);
  Negate(price);
  Add(ten, price, false);
  EXPECT_EQ(Show(ten), "Currency:7.5");

  auto product = [](TOrvValue a, const TOrvValue& b) {
    Multiply(a, b);
    return Show(a);
  };
  EXPECT_EQ(product(Int(5), Null(ftInteger)), "Integer:NULL");
  EXPECT_EQ(product(Null(ftInteger), Int(5)), "Integer:NULL");
  // Products wrap too: 70000² = 4900000000, minus 2^32 gives 605032704, and 300² = 90000, minus
  // 65536 gives 24464.
  EXPECT_EQ(product(Int(70000), Int(70000)), "Integer:605032704");
  EXPECT_EQ(product(Small(300), Small(300)), "SmallInt:24464");
  // A Word times an Integer is an Integer, so 90000 does not wrap.
  EXPECT_EQ(product(WordV(300), Int(300)), "Integer:90000");
  EXPECT_EQ(product(Flt(1.5), Int(3)), "Float:4.5");

  auto quotient = [](TOrvValue a, const TOrvValue& b) {
    Divide(a, b);
    return Show(a);
  };
  // Division always yields a Float, so 7 / 2 is 3.5 even for two Integers.
  EXPECT_EQ(quotient(Int(7), Int(2)), "Float:3.5");
  EXPECT_EQ(quotient(Int(7), Null(ftInteger)), "Float:NULL");
  TOrvValue seven = Int(7), zero = Int(0);
  // Division by zero must raise the platform's floating-point error, not an engine error. The
  // engine handler comes first so that case is told apart.
  try {
    Divide(seven, zero);
    FAIL() << "divided by zero";
  } catch (const EOrvException&) {
    FAIL() << "division by zero is the platform's floating-point error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Floating point division by zero");
  }
  // After the failed division, the target keeps its type and value.
  EXPECT_EQ(Show(seven), "Integer:7");
  TOrvValue nothing = Int(0);
  // 0 / 0 is refused the same way.
  EXPECT_THROW(Divide(nothing, zero), Exception);
}

TEST_F(OrvValue, TypeNamesAndSqlTypeNames) {
  EXPECT_EQ(TypeName(ftLargeint), "LargeInt");
  // Blob and out-of-range codes have no name and give "unknown".
  EXPECT_EQ(TypeName(ftBlob), "unknown");
  EXPECT_EQ(TypeName(200), "unknown");
  struct Case {
    const char* name;
    uint8_t type;
  };
  // SqlTypeByName ignores case and accepts aliases such as Char, VARCHAR2 and LOGICAL. Names it
  // does not know give 0.
  for (const Case& c : std::vector<Case>{{"varchar", ftString},
                                         {"Char", ftString},
                                         {"VARCHAR2", ftString},
                                         {"boolean", ftBoolean},
                                         {"LOGICAL", ftBoolean},
                                         {"LargeInt", ftLargeint},
                                         {"bytes", ftBytes},
                                         {"FmtMemo", ftFmtMemo},
                                         {"int", 0},
                                         {"DOUBLE", 0},
                                         {"", 0}})
    EXPECT_EQ(SqlTypeByName(c.name), c.type) << c.name;
  // The field-type table has 19 entries; entry 3 is described as "Wide String".
  EXPECT_EQ(FieldTypeTable().size(), 19u);
  EXPECT_EQ(FieldTypeTable()[3].Description, "Wide String");
  EXPECT_TRUE(IsNumericType(ftWord));
  EXPECT_TRUE(IsNumericType(ftAutoInc));
  EXPECT_FALSE(IsNumericType(ftBoolean));
  EXPECT_FALSE(IsNumericType(ftDate));
}

TEST_F(OrvValue, UniqueNamesAreDrawnAgainWhileTaken) {
  std::vector<std::string> offered;
  // The callback answers whether a candidate is taken. It returns true while fewer than four names
  // were offered, so three are refused and the fourth is accepted.
  std::string name = UniqueName("Expr", [&](const std::string& candidate) {
    offered.push_back(candidate);
    return offered.size() < 4;
  });
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(name, offered.back());
  // Every candidate starts with the given prefix.
  for (const std::string& candidate : offered) EXPECT_EQ(candidate.substr(0, 4), "Expr");
  // A caller whose every name is taken gets an error, not an endless loop.
  EXPECT_THROW(UniqueName("id", [](const std::string&) { return true; }), Exception);
}

TEST_F(OrvValue, UniqueNamesAndVariants) {
  // Without a callback, the name is the prefix followed by a decimal number below 2147483647.
  std::string name = UniqueName("$_IDX_");
  ASSERT_GT(name.size(), 6u);
  EXPECT_EQ(name.substr(0, 6), "$_IDX_");
  EXPECT_LT(std::stoll(name.substr(6)), 2147483647LL);

  // A NULL becomes a NULL variant, and each integer width maps to its own variant type.
  EXPECT_TRUE(Null(ftInteger).ToVariant().IsNull());
  EXPECT_EQ(Int(5).ToVariant().VarType(), varInteger);
  EXPECT_EQ(Small(5).ToVariant().VarType(), varSmallint);
  EXPECT_EQ(WordV(5).ToVariant().VarType(), varWord);
  EXPECT_EQ(Str("a").ToVariant().VarType(), varString);
  EXPECT_EQ(Make([](TOrvValue& v) { v.SetLargeint(5); }).ToVariant().VarType(), varInt64);
  // A Time becomes a date variant.
  EXPECT_EQ(Make([](TOrvValue& v) { v.SetTime(0.5); }).ToVariant().VarType(), varDate);
  // A Blob has no variant form and gives a NULL variant.
  EXPECT_TRUE(Make([](TOrvValue& v) { v.SetData(ftBlob, "x", 1); }).ToVariant().IsNull());
}

}  // namespace
}  // namespace orv
