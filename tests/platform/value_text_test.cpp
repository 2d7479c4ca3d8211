/*
 * Checks the text conversions of numbers, dates, time stamps and names, together with their error
 * messages. The decimal separator is process-wide state read by FloatToStr and StrToFloat; the
 * tests that change it set it back to a point, and the locale test checks its starting value in a
 * separate process. Day 0 is 1899-12-30, as the tests with negative dates show.
 */
#include "platform/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/time_stamp.h"
#include "tests/support/scoped_env.h"

namespace orv {
namespace {

// Prints fifteen significant digits (1/3 gives 0.333333333333333) with no trailing zeros. Exponent
// form is used below 0.0001 and from 1e15 up, written with E, no plus sign and no padded digits.
TEST(ValueText, FloatToStrUsesFifteenDigitsAndSwitchesToExponentAtTheLimits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {-1.25e20, "-1.25E20"},
      {100, "100"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST(ValueText, NumberParsingAcceptsTheRuntimeFormsOnly) {
  // Leading blanks are accepted but trailing ones are not ("  -7" passes, "12 " fails). $ and 0x
  // mark hex, the whole int64 range is accepted, and one past its top is refused.
  struct IntCase {
    const char* text;
    bool ok;
    int64_t value;
  } ints[] = {
      {"42", true, 42},
      {"  -7", true, -7},
      {"+3", true, 3},
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"abc", false, 0},
      {"-", false, 0},
      {"$", false, 0},
  };
  for (const auto& c : ints) {
    int64_t value = 0;
    EXPECT_EQ(TryStrToInt64(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // StrToInt is limited to 32 bits, and 2147483648 is one past the largest int32.
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
  try {
    StrToInt("x1");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid integer value");
  }

  // Accepts blanks on both sides and a missing integer part (.5). Refuses a bare exponent, a comma
  // while the separator is a point, a second point and a missing mantissa.
  struct FloatCase {
    const char* text;
    bool ok;
    double value;
  } floats[] = {
      {" 2.5 ", true, 2.5}, {"-1e3", true, -1000}, {"7", true, 7},    {".5", true, 0.5},
      {"1E+2", true, 100},  {"1e", false, 0},      {"", false, 0},    {"2,5", false, 0},
      {"1.2.3", false, 0},  {"e5", false, 0},      {"1 2", false, 0},
  };
  for (const auto& c : floats) {
    double value = 0;
    EXPECT_EQ(TryStrToFloat(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_THROW(StrToFloat("abc"), EConvertError);
}

TEST(ValueText, DecimalSeparatorGovernsBothDirections) {
  // The separator shapes output and input alike, so 2.5 written with a point is refused while the
  // separator is a comma.
  SetDecimalSeparator(',');
  EXPECT_EQ(FloatToStr(2.5), "2,5");
  EXPECT_EQ(StrToFloat("2,5"), 2.5);
  EXPECT_THROW(StrToFloat("2.5"), EConvertError);
  SetDecimalSeparator('.');
  EXPECT_EQ(FloatToStr(2.5), "2.5");
}

TEST(ValueTextDeathTest, TheSeparatorStartsAsTheUserLocales) {
  // The threadsafe style runs the child as a fresh process, so its separator comes from the LC_ALL
  // set here and not from this process's state. The child exits with 0 only when both checks hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orv::testing::ScopedEnv env({{"LC_ALL", "ru_RU.UTF-8"}});
  EXPECT_EXIT(std::exit(DecimalSeparator() == ',' && StrToFloat("2,5") == 2.5 ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(ValueText, AGivenSeparatorOverridesTheProcessOne) {
  SetDecimalSeparator(',');
  // A separator passed to a call applies to that call alone; the process separator stays a comma
  // until it is reset.
  EXPECT_EQ(FloatToStr(-0.125, '.'), "-0.125");
  EXPECT_EQ(FloatToStr(1.5e-7, '.'), "1.5E-7");
  EXPECT_EQ(StrToFloat(" 2.5 ", '.'), 2.5);
  EXPECT_THROW(StrToFloat("2,5", '.'), EConvertError);
  double value = 0;
  EXPECT_TRUE(TryStrToFloat("7,25", &value, ','));
  EXPECT_EQ(value, 7.25);
  EXPECT_EQ(DecimalSeparator(), ',');
  SetDecimalSeparator('.');
  EXPECT_EQ(FloatToStr(2.5, ','), "2,5");
}

TEST(ValueText, DatesAndTimesRoundTripThroughText) {
  TDateTime date, time;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 5, &date));
  ASSERT_TRUE(TryEncodeTime(9, 5, 3, 0, &time));
  // Dates print with a two-digit day and month joined by dots, times with an unpadded hour, and a
  // zero time of day is left off.
  EXPECT_EQ(DateToStr(date), "05.03.2024");
  EXPECT_EQ(TimeToStr(time), "9:05:03");
  EXPECT_EQ(DateTimeToStr(date + time), "05.03.2024 9:05:03");
  EXPECT_EQ(DateTimeToStr(date), "05.03.2024");
  EXPECT_DOUBLE_EQ(StrToDateTime("05.03.2024 9:05:03"), date + time);
  EXPECT_DOUBLE_EQ(StrToDateTime("5/3/2024"), date);
  // Without seconds the result is whole minutes: floor(time * 1440) / 1440 drops the 3 seconds.
  EXPECT_DOUBLE_EQ(StrToDateTime("9:05"), std::floor(time * 1440) / 1440);
  EXPECT_DOUBLE_EQ(StrToTime("9:05:03.250"), time + 0.25 / 86400);
  EXPECT_DOUBLE_EQ(StrToDate(" 01.01.0001 "), -693593);
  // A day before 1899-12-30 keeps its time of day as a positive fraction.
  EXPECT_EQ(DateTimeToStr(-1.25), "29.12.1899 6:00:00");
  EXPECT_DOUBLE_EQ(StrToDateTime("29.12.1899 6:00:00"), -1.25);

  // Each of these is refused: a 31st of February, month 13, a missing year, hour 25, minute 60,
  // trailing text, empty text and a five-digit year.
  for (const char* bad : {"31.02.2024", "1.13.2024", "05.03", "05.03.2024 25:00", "9:60",
                          "05.03.2024x", "", "05.03.12345"}) {
    TDateTime value;
    EXPECT_FALSE(TryStrToDateTime(bad, &value)) << bad;
  }
  try {
    StrToDate("32.01.2024");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'32.01.2024' is not a valid date");
  }
}

TEST(ValueText, TimeStampsSplitDaysAndMillisecondsAndRejectWhatIsNoDate) {
  // A time stamp holds a day count, where kDateDelta is day 0, and the milliseconds of the day:
  // 0.5 gives 43200000 ms, which is twelve hours.
  TTimeStamp stamp = DateTimeToTimeStamp(0.5);
  EXPECT_EQ(stamp.date, kDateDelta);
  EXPECT_EQ(stamp.time, 43200000);
  stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.date, kDateDelta - 1);
  EXPECT_EQ(stamp.time, 21600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), -1.25);
  for (double value : {-693593.0, 0.0, 45000.75, 2958465.999}) {
    TTimeStamp s = DateTimeToTimeStamp(value);
    EXPECT_NEAR(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(s))), value, 1e-8);
  }
  // Refused: NaN, a value far out of range, a day before the first one (-693594.5), and 2958466,
  // the day after the last one that round-trips.
  for (double bad : {std::nan(""), 1e300, -693594.5, 2958466.0})
    EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
  try {
    TimeStampToDateTime(TTimeStamp{5, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{86400000, 1}), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(1e30), EConvertError);
}

// Case folding covers single-byte letters outside ASCII and follows UpperCaseChar; the loop checks
// all 65536 byte pairs inside mixed-case names.
TEST(ValueText, NamesCompareWithoutCaseOverCyrillicToo) {
  EXPECT_TRUE(SameText("CarTypeId", "CARTYPEID"));
  EXPECT_TRUE(SameText("\xC8\xEC\xFF", "\xE8\xCC\xDF"));  // Имя / иМЯ
  EXPECT_TRUE(SameText("\xA8", "\xB8"));                  // Ё / ё
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("ab", "abc"));
  // Every pair of bytes, inside a longer name, is alike exactly when the bytes fold alike.
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      const std::string a = std::string("Na") + static_cast<char>(x) + "me";
      const std::string b = std::string("nA") + static_cast<char>(y) + "ME";
      ASSERT_EQ(SameText(a, b),
                UpperCaseChar(static_cast<char>(x)) == UpperCaseChar(static_cast<char>(y)))
          << x << " " << y;
    }
  EXPECT_EQ(Trim("\t  x y \r\n"), "x y");
  EXPECT_TRUE(StrToBool("tRUE"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("maybe"), EConvertError);
}

}  // namespace
}  // namespace orv
