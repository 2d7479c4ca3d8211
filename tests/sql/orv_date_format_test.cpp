/*
 * Checks how TDateFormater compiles a format into tokens, prints a TDateTime with them, parses
 * text back, and reports the widest text a format can print. The fixture switches the locale for
 * each test, so month names, day names and AM/PM words follow it. At builds a value from calendar
 * fields, and Show turns a value back into fixed "YYYY-MM-DD hh:nn:ss" text, so parsed results
 * compare as readable strings. The last test prints random dates across the whole calendar in two
 * locales and parses each one back, format by format.
 */
#include "engine/sql/orv_date_format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/orv_exception.h"
#include "platform/codepage.h"
#include "platform/locale.h"
#include "platform/time_stamp.h"
#include "platform/value_text.h"
#include "tests/support/scoped_env.h"

namespace orv {
namespace {

// A year of 0 leaves the date part at 0, so only the time is encoded and the value falls on day
// zero, which Show prints as 1899-12-30. For a negative date (before day zero, such as 1800) the
// time is subtracted, so its distance from midnight still grows with the hour.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime date = 0, time = 0;
  if (y != 0) EXPECT_TRUE(TryEncodeDate(y, m, d, &date));
  EXPECT_TRUE(TryEncodeTime(h, n, s, 0, &time));
  return date < 0 ? date - time : date + time;
}

// Goes through a TTimeStamp and shifts by kDateDelta back to the day numbering DecodeDate takes.
// The time in milliseconds is cut to whole seconds, so 13:07:09 arrives as 47229000 ms and becomes
// 47229 s, which splits into 13, 7 and 9.
std::string Show(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  int y, m, d;
  DecodeDate(static_cast<double>(stamp.date - kDateDelta), &y, &m, &d);
  int t = stamp.time / 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, t / 3600, t / 60 % 60, t % 60);
}

// Literal tokens are wrapped in single quotes so a literal "." stays apart from a name token, and
// tokens are joined by single spaces.
std::string Compiled(std::string_view format) {
  std::string out;
  TDateFormater formater(format);
  for (const TDateFormatToken& token : formater.Tokens()) {
    if (!out.empty()) out += ' ';
    out += token.Kind == dfkLiteral ? "'" + token.Text + "'" : token.Text;
  }
  return out;
}

// SetUp selects en_US.UTF-8, so every test starts with English names until it calls Use itself.
class DateFormat : public testing::LocaleFixture<&ReloadLocale> {
 protected:
  void SetUp() override { Use("en_US.UTF-8"); }
};

// Names match greedily, longest first: "DDDDD" is DDD then DD, and "Monday" splits into MON and
// "day" because MON is a name. Either quote char starts a literal. A doubled quote gives two
// literals, not an escaped quote. An unclosed quote runs to the end, and unknown characters gather
// into one literal.
TEST_F(DateFormat, CompilesLongestNamesFirstAndQuotedTextAsLiterals) {
  struct Case {
    std::string format, tokens;
  };
  const std::vector<Case> cases = {
      {"DD.MM.YYYY", "DD '.' MM '.' YYYY"},
      {"MONTH MON M", "MONTH ' ' MON ' ' M"},
      {"DDDDD", "DDD DD"},
      {"hh24:nn AmPm", "hh24 ':' nn ' ' AmPm"},
      {"Monday", "Mon day"},
      {"'Monday'", "'Monday'"},
      {"YYYY\"-Q\"Q", "YYYY '-Q' Q"},
      {"'it\"s' \"it's\"", "'it\"s' ' ' 'it's'"},
      {"'a''b'", "'a' 'b'"},
      {"''", "''"},
      {"YYYY 'open", "YYYY ' ' 'open'"},
      {"#!", "'#!'"},
      {"RMDWDYH12H", "RM DW DY H12 H"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compiled(c.format), c.tokens) << c.format;
  // Lookup ignores case and answers dfkLiteral for text that names no token.
  EXPECT_EQ(TDateFormater::Lookup("hh12"), dfkHH12);
  EXPECT_EQ(TDateFormater::Lookup("HH13"), dfkLiteral);
}

// 2024-03-05 is a Tuesday in the first quarter, and day 65 of the year (31 + 29 + 5). DW prints 2
// for it, and HH and HH12 both print 01 for 13:07.
TEST_F(DateFormat, PrintsEveryTokenKind) {
  TDateTime tuesday = At(2024, 3, 5, 13, 7, 9);
  struct Case {
    std::string format, text;
  };
  const std::vector<Case> cases = {
      {"DD.MM.YYYY", "05.03.2024"},
      {"YEAR YY Q", "2024 24 1"},
      {"RM DW DDD", "III 2 65"},
      {"MONTH MON DAY DY", "March Mar Tuesday Tu"},
      {"D.M HH HH12 HH24 H H12 H24", "5.3 01 01 13 1 1 13"},
      {"NN N SS S AMPM", "07 7 09 9 PM"},
      {"YYYY\"-Q\"Q", "2024-Q1"},
      {"'Monday'", "Monday"},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.format).Format(tuesday), c.text);
  // Noon and midnight print as hour 00 on the 12-hour clock.
  EXPECT_EQ(TDateFormater("HH12 H AMPM").Format(At(2024, 3, 5, 12)), "00 0 PM");
  // Half past midnight also takes hour 00 with AM.
  EXPECT_EQ(TDateFormater("HH12 AMPM").Format(At(2024, 3, 5, 0, 30)), "00 AM");
  // Year 1 is the lowest date. DDD is not padded, so the first day of the year prints as 1.
  EXPECT_EQ(TDateFormater("YYYY-MM-DD DDD").Format(At(1, 1, 1)), "0001-01-01 1");
  // 2024 is a leap year, so its last day is day 366, and it is a Tuesday as well.
  EXPECT_EQ(TDateFormater("DDD DW").Format(At(2024, 12, 31)), "366 2");
  // 1800 lies before day zero, so At builds a negative value, and its time must still print as
  // 18:15.
  EXPECT_EQ(TDateFormater("DD.MM.YYYY HH24:NN").Format(At(1800, 6, 1, 18, 15)), "01.06.1800 18:15");
  // A value far outside the calendar, or NaN, is refused with EConvertError instead of printing.
  EXPECT_THROW(TDateFormater("YYYY").Format(1e12), EConvertError);
  EXPECT_THROW(TDateFormater("YYYY").Format(std::nan("")), EConvertError);
}

// In ru_RU the names come back in CP1251 bytes, so the expected text is converted from UTF-8. AMPM
// still prints the English word. Parsing accepts the month in the form the format prints and in
// its plain form, in any letter case.
TEST_F(DateFormat, NamesFollowTheUserLocale) {
  Use("ru_RU.UTF-8");
  TDateTime tuesday = At(2024, 3, 5, 13);
  EXPECT_EQ(TDateFormater("MONTH|MON|DAY|DY|AMPM").Format(tuesday),
            Utf8ToCp1251("март|мар|вторник|вт|PM"));
  TDateTime may = At(2024, 5, 1);
  EXPECT_EQ(TDateFormater("DD MONTH YYYY").Parse(Utf8ToCp1251("01 мая 2024")), may);
  EXPECT_EQ(TDateFormater("DD MONTH YYYY").Parse(Utf8ToCp1251("01 МАЙ 2024")), may);
  EXPECT_EQ(TDateFormater("DD MON YYYY").Parse(Utf8ToCp1251("01 май 2024")), may);
}

// Fields the format lacks take neutral values: a format with no date parts gives day zero, and YY
// is taken as written, so 24 is year 0024. Q sets the month to the first of its quarter (2 gives
// April). DDD and RM, even in lower case, are read without upsetting the date.
TEST_F(DateFormat, ParsesWhatTheFieldsSay) {
  struct Case {
    std::string format, text, expected;
  };
  const std::vector<Case> cases = {
      {"DD.MM.YYYY", "05.03.2024", "2024-03-05 00:00:00"},
      {"HH:NN AMPM", "11:30 PM", "1899-12-30 23:30:00"},
      {"HH:NN AMPM", "11:30 am", "1899-12-30 11:30:00"},
      {"HH:NN AMPM", "12:30 AM", "1899-12-30 00:30:00"},
      {"HH:NN AMPM", "12:30 PM", "1899-12-30 12:30:00"},
      {"AMPM HH:NN", "PM 02:15", "1899-12-30 14:15:00"},
      {"D.M.YYYY", "5.3.2024", "2024-03-05 00:00:00"},
      {"D.M.YYYY", "15.12.2024", "2024-12-15 00:00:00"},
      {"YYYY Q DD", "2024 2 15", "2024-04-15 00:00:00"},
      {"DD.MM.YY", "05.03.24", "0024-03-05 00:00:00"},
      {"H24:N:S", "7:5:3", "1899-12-30 07:05:03"},
      // HH reads two characters but takes the hour only when the second is a digit.
      {"HHNN", "5:30", "1899-12-30 00:30:00"},
      // A date without its year, month or day is day zero.
      {"MM.DD HH24", "03.05 10", "1899-12-30 10:00:00"},
      {"DAY, DD MONTH YYYY", "Tuesday, 05 March 2024", "2024-03-05 00:00:00"},
      {"DY DD MON YYYY", "Tu 05 Mar 2024", "2024-03-05 00:00:00"},
      {"DD.RM.YYYY", "05.xii.2024", "2024-12-05 00:00:00"},
      // Text that is not a name is skipped by the length of the token.
      {"MON DD.MM.YYYY", "xxx 05.03.2024", "2024-03-05 00:00:00"},
      {"DDD YYYY-MM-DD", "65 2024-03-05", "2024-03-05 00:00:00"},
      {"'at' YYYY", "at 2024", "1899-12-30 00:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(TDateFormater(c.format).Parse(c.text)), c.expected) << c.format;
}

// A wrong AM/PM word raises the platform's EOrvException with code 2146, and the message quotes
// the text found. The other failures are EConvertError: a day absent from its month, letters where
// digits belong, missing fields, hour 25, minute 61 and quarter 5.
TEST_F(DateFormat, ParseFailures) {
  try {
    TDateFormater("HH:NN AMPM").Parse("11:30 XX");
    FAIL() << "XX read as AM or PM";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 2146);
    EXPECT_EQ(e.Message(), "AM/PM word expected, but 'XX' found - Native error: 02146");
  }
  struct Case {
    std::string format, text;
  };
  const std::vector<Case> cases = {
      {"DD.MM.YYYY", "31.02.2024"}, {"DD.MM.YYYY", "ab.03.2024"}, {"DD.MM.YYYY", "05.03"},
      {"HH24:NN", "25:00"},         {"HH24:NN:SS", "10:61:00"},   {"YYYY Q DD", "2024 5 01"},
      // PM adds twelve hours to any hour but 12, so 13 PM is no time of day.
      {"HH:NN AMPM", "13:30 PM"},   {"AMPM H", "PM 23"},
  };
  for (const Case& c : cases)
    EXPECT_THROW(TDateFormater(c.format).Parse(c.text), EConvertError) << c.text;
}

// MaxLength adds up fixed widths: "DD.MM.YYYY" is 2 + 1 + 2 + 1 + 4 = 10, and "HH24:NN:SS AMPM" is
// 2 + 1 + 2 + 1 + 2 + 1 + 2 = 11. An empty format is 0.
TEST_F(DateFormat, MaxLengthAddsTheWidthOfEachToken) {
  struct Case {
    std::string format;
    int length;
  };
  const std::vector<Case> cases = {
      {"DD.MM.YYYY", 10},      {"RM", 4}, {"'Year: 'YYYY", 10}, {"MONTH DAY", 22}, {"Q DDD MON", 9},
      {"HH24:NN:SS AMPM", 11}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.format).MaxLength(), c.length) << c.format;
}

// Print then parse gives back every field the format holds, over the whole calendar.
TEST_F(DateFormat, PrintThenParseRoundTripsEveryTokenKind) {
  struct Fields {
    int y, m, d, h, n, s;
  };
  using Expect = std::function<std::optional<Fields>(Fields)>;
  // The parse must give back every field that was printed.
  auto all = [](Fields f) { return std::optional<Fields>(f); };
  // Formats without time tokens parse to midnight of the printed date.
  auto date_only = [](Fields f) { return std::optional<Fields>(Fields{f.y, f.m, f.d, 0, 0, 0}); };
  struct Case {
    std::string format;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"YYYY-MM-DD HH24:NN:SS", all},
      {"YEAR.M.D H24:N:S", all},
      {"DD/MM/YYYY HH12:NN:SS AMPM", all},
      {"DD/MM/YYYY HH:NN:SS AMPM", all},
      {"AMPM H12.N.S D-M-YYYY", all},
      {"H AMPM NN SS YYYYMMDD", all},
      {"YYYY MONTH DD HH24:NN:SS", all},
      {"DD MON YYYY", date_only},
      {"RM/DD/YYYY", date_only},
      {"DAY, DD.MM.YYYY", date_only},
      {"DY DD.MM.YYYY", date_only},
      {"DDD YYYY-MM-DD", date_only},
      {"DW YYYY-MM-DD", date_only},
      {"YY-MM-DD",
       [](Fields f) {
         // Two-digit years are taken as written; year 0 leaves the date out.
         return std::optional<Fields>(f.y % 100 == 0 ? Fields{1899, 12, 30, 0, 0, 0}
                                                     : Fields{f.y % 100, f.m, f.d, 0, 0, 0});
       }},
      {"YYYY Q DD",
       [](Fields f) -> std::optional<Fields> {
         // Only the quarter survives printing, so the parse lands on its first month. May 31 gives
         // (5 - 1) / 3 * 3 + 1 = 4, and April has only 30 days, so that parse must fail.
         int month = (f.m - 1) / 3 * 3 + 1;
         if (f.d > DaysInMonth(f.y, month)) return std::nullopt;
         return Fields{f.y, month, f.d, 0, 0, 0};
       }},
  };
  // Both locales run, so names round trip as CP1251 text as well as ASCII.
  for (const char* locale : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
    Use(locale);
    // The fixed seed makes any failing date repeat on the next run.
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> day_number(1, 3652059);  // 0001-01-01 .. 9999-12-31
    std::uniform_int_distribution<int> second_of_day(0, 86399);
    for (int i = 0; i < 400; ++i) {
      TTimeStamp stamp;
      stamp.date = day_number(random);
      // Whole seconds only, since no format prints milliseconds.
      stamp.time = second_of_day(random) * 1000;
      TDateTime value = TimeStampToDateTime(stamp);
      Fields f;
      DecodeDate(static_cast<double>(stamp.date - kDateDelta), &f.y, &f.m, &f.d);
      f.h = stamp.time / 3600000, f.n = stamp.time / 60000 % 60, f.s = stamp.time / 1000 % 60;
      for (const Case& c : cases) {
        TDateFormater formater(c.format);
        std::string text = formater.Format(value);
        // Every printed text, for every random date and both locales, must fit within MaxLength.
        ASSERT_LE(static_cast<int>(text.size()), formater.MaxLength()) << c.format << ": " << text;
        std::optional<Fields> e = c.expect(f);
        if (!e) {
          // Where no date is expected, the printed text is unparseable and must throw.
          EXPECT_THROW(formater.Parse(text), EConvertError) << text;
          continue;
        }
        TDateTime parsed;
        ASSERT_NO_THROW(parsed = formater.Parse(text)) << locale << " " << c.format << ": " << text;
        // Both sides go through Show, so they are compared to the second as text.
        ASSERT_EQ(Show(parsed), Show(At(e->y, e->m, e->d, e->h, e->n, e->s)))
            << locale << " " << c.format << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace orv
