/*
 * Checks TOrvelLexer, which splits SQL text into commands at semicolons and each command into
 * typed tokens with a line and a column. It also checks parentheses and closing quotes, and swaps
 * parameters for literal tokens of their values. Once built, the lexer is walked with a cursor:
 * NextCommand enters a command, then GetCurrentToken, GetNextToken, PeekNextToken and SetPosition
 * move within it. A lexer can also be rebuilt from another one to resolve its parameters again.
 * Tokens and Lex render a whole scan as "kind:text" strings, HeapInUse measures token storage, and
 * TestParser exposes the checked-step helpers of TOrvelParser.
 */
#include "engine/sql/orv_lexer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/orv_exception.h"
#include "platform/codepage.h"
#include "platform/value_text.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count: it replaces malloc, so mallinfo2 would not see its heap.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace orv {
namespace {

// Only the difference between two readings is used, around one lexer construction. Under ASan the
// count comes from the sanitizer; otherwise it adds mallinfo2's in-use arena bytes to its mmapped
// bytes.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// "kind:text" for each token of each command, commands separated by "|".
std::string Tokens(const TOrvelLexer& lexer) {
  // Indexed by TokenType, so this order must follow the token kinds. Reserved words print their
  // table index after "rw", and punctuation prints no text.
  static const char* const kKinds[] = {"none", "word",  "quoted", "bracketed", "int", "float",
                                       "rw",   "param", "(",      ")",         ",",   "."};
  std::string out;
  for (int32_t c = 0; c < lexer.CommandCount(); ++c) {
    if (!out.empty()) out += " | ";
    std::string line;
    for (int32_t i = 0; i < lexer.Commands()[c].TokenCount; ++i) {
      const TToken token = lexer.Token(c, i);
      if (!line.empty()) line += ' ';
      line += kKinds[token.TokenType];
      if (token.TokenType == tktReservedWord)
        line += fmt::format("{}", token.ReservedWord);
      else if (token.TokenType != tktLeftParenthesis && token.TokenType != tktRightParenthesis &&
               token.TokenType != tktComma && token.TokenType != tktDot)
        line += ":" + token.Text;
    }
    out += line;
  }
  return out;
}

// With no parameter list, ":name" stays a param token instead of being resolved.
std::string Lex(const std::string& sql, const TOrvParams* params = nullptr) {
  return Tokens(TOrvelLexer(sql, params));
}

// Operators are word tokens, and "-" or "+" is always its own token, so "1-2" is three tokens and
// numbers carry no sign. A doubled quote inside quotes, or "]]" inside brackets, escapes that
// character. Bracketed keywords stay names, while bare keywords match in any case (SELECT is
// rw179, ABSOLUTE rw0). A comment is removed and may join the text around it into one word. An
// open block comment swallows the rest, and empty commands between semicolons are dropped.
TEST(OrvLexer, SplitsTextIntoTokensOfTheirKinds) {
  struct Case {
    std::string sql, tokens;
  };
  const std::vector<Case> cases = {
      {"a.b", "word:a . word:b"},
      {"1.5 .5 2e10 1.5e-3 1E+5", "float:1.5 float:.5 float:2e10 float:1.5e-3 float:1E+5"},
      {"12", "int:12"},
      {"1-2 a-b a+1", "int:1 word:- int:2 word:a word:- word:b word:a word:+ int:1"},
      {"x>=1", "word:x word:>= int:1"},
      {"a<>b a<b a>b a<=b",
       "word:a word:<> word:b word:a word:< word:b word:a word:> word:b "
       "word:a word:<= word:b"},
      {"!=", "word:! word:="},
      {"a||b", "word:a word:|| word:b"},
      {"f(x, y)", "word:f ( word:x , word:y )"},
      {"t.*", "word:t . word:*"},
      {"a/b*c", "word:a word:/ word:b word:* word:c"},
      {"'It''s'", "quoted:It's"},
      {"\"say \"\"hi\"\"\" 'a\"b'", "quoted:say \"hi\" quoted:a\"b"},
      {"[Order Date] [a]]b]", "bracketed:Order Date bracketed:a]b"},
      {"[SELECT] SELECT select Absolute", "bracketed:SELECT rw179 rw179 rw0"},
      {"END-EXEC", "rw73 word:- rw78"},
      {"ab/*c*/cd", "word:abcd"},
      {"ab--c\ncd", "word:ab word:cd"},
      {"select /* open", "rw179"},
      {"a:p :q.x", "word:a param:p param:q . word:x"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2 = '\xC6'", "word:\xCF\xF0\xE8\xE2\xE5\xF2 word:= quoted:\xC6"},
      {"'' x", "quoted: word:x"},
      {"select * from t; select * from u", "rw179 word:* rw90 word:t | rw179 word:* rw90 word:u"},
      {"select ';' ;; ; x", "rw179 quoted:; | word:x"},
      {"(a)) (", "( word:a ) ) ("},  // the depth is only checked at the end of a command
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.sql), c.tokens) << c.sql;
}

// An unclosed block comment is no error here; it simply leaves nothing to scan.
TEST(OrvLexer, EmptyAndCommentOnlyTextsHaveNoCommands) {
  for (const char* sql : {"", "  \r\n\t", "-- nothing", "/* nothing */ ; ;", "/* open"})
    EXPECT_EQ(TOrvelLexer(sql, nullptr).CommandCount(), 0) << sql;
}

TEST(OrvLexer, TokensCarryTheirLineAndColumn) {
  TOrvelLexer lexer("select a,\r\n  b -- note\n'x\ny' c /* \n */ d", nullptr);
  ASSERT_EQ(lexer.CommandCount(), 1);
  struct Place {
    std::string text;
    int line, column;
  };
  const std::vector<Place> expected = {{"select", 1, 1}, {"a", 1, 8}, {",", 1, 9}, {"b", 2, 3},
                                       {"x\ny", 3, 1},   {"c", 4, 4}, {"d", 5, 5}};
  ASSERT_EQ(static_cast<size_t>(lexer.Commands()[0].TokenCount), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TToken token = lexer.Token(0, static_cast<int32_t>(i));
    EXPECT_EQ(token.Text, expected[i].text);
    EXPECT_EQ(token.Line, expected[i].line) << expected[i].text;
    EXPECT_EQ(token.Column, expected[i].column) << expected[i].text;
    EXPECT_EQ(token.ReservedWord, i == 0 ? rwSELECT : kAnyReservedWord);
  }
  // An index past the command's last token, or a command that does not exist, throws.
  EXPECT_THROW(lexer.Token(0, static_cast<int32_t>(expected.size())), Exception);
  EXPECT_THROW(lexer.Token(1, 0), Exception);
}

// An unclosed parenthesis is reported where the last open one starts. In "  and ((y) or (z" that
// is column 15, not column 7. It is checked at the end of each command, so a semicolon ends the
// command even inside parentheses, and it is reported before an unterminated string that follows.
// A "]]" escape means "[abc]]" never closes, and a number running into a letter fails at that
// letter.
TEST(OrvLexer, UnbalancedAndUnterminatedConstructsFailWhereTheyStart) {
  struct Case {
    std::string sql;
    int native_error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"(a", 1, "Missing right parenthesis at line 1, column 1"},
      {"a)", 2, "Unexpected symbol ')' found at line 1, column 2"},
      {"x = 1\n  and ((y) or (z", 1, "Missing right parenthesis at line 2, column 15"},
      {"select 'abc", 3, "Unterminated string at line 1, column 8"},
      {"select\n  [abc]] def", 3, "Unterminated string at line 2, column 3"},
      {"select \"a;\nb", 3, "Unterminated string at line 1, column 8"},
      {"select 1; select (2; select 3", 1, "Missing right parenthesis at line 1, column 18"},
      {"(a 'b", 1, "Missing right parenthesis at line 1, column 1"},
      {"12ab", 44, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"x =\n 1.5x", 44, "Invalid numeric symbol 'x' at line 2, column 5"},
  };
  for (const Case& c : cases) {
    try {
      TOrvelLexer lexer(c.sql, nullptr);
      ADD_FAILURE() << c.sql << " was accepted";
    } catch (const EOrvException& e) {
      EXPECT_EQ(e.NativeError(), c.native_error) << c.sql;
      EXPECT_EQ(e.Message(), fmt::format("{} - Native error: {:05}", c.message, c.native_error))
          << c.sql;
    }
  }
}

// Sets one parameter of each value kind. The decimal separator is process-wide, and tests change
// it, so SetUp saves it and TearDown puts it back.
class OrvLexerParams : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_separator_ = DecimalSeparator();
    TOrvValue v;
    v.SetFloat(2.5);
    params_.Set("p", v);
    v.SetCurrency(-0.125);
    params_.Set("price", v);
    v.SetData(ftBlob, "\x01\x02", 2);
    params_.Set("Photo", v);
    v.SetBoolean(true);
    params_.Set("flag", v);
    v.SetInteger(5);
    params_.Set("ID", v);
    v.SetWord(40000);
    params_.Set("w", v);
    v.SetLargeint(-5000000000);
    params_.Set("big", v);
    v.SetString("O'Neil");
    params_.Set("name", v);
    TDateTime day, time;
    TryEncodeDate(2024, 3, 5, &day);
    TryEncodeTime(10, 30, 15, 0, &time);
    v.SetDate(day);
    params_.Set("d", v);
    v.SetTime(time);
    params_.Set("t", v);
    v.SetDateTime(day + time);
    params_.Set("dt", v);
    v.SetNull(ftInteger);
    params_.Set("none", v);
    v.SetNull(ftString);
    params_.Set("blank", v);
    v.SetNull(ftUnknown);
    params_.Set("untyped", v);
    v.SetWideString(u"\u0416\u0443\u043A \u4E2D");
    params_.Set("ws", v);
  }
  void TearDown() override { SetDecimalSeparator(saved_separator_); }

  TOrvValueParams params_;

 private:
  char saved_separator_ = '.';
};

// Floats are written with "." even while the separator is ",", and the separator is left at ",". A
// blob becomes a marker holding its parameter's name, and parameter names ignore case. A null
// becomes an empty token whose kind follows its field type: int for integer, quoted for string,
// word for unknown. Parameter syntax inside quotes is plain text.
TEST_F(OrvLexerParams, ParametersBecomeLiteralTokensOfTheirValues) {
  SetDecimalSeparator(',');
  struct Case {
    std::string sql, tokens;
  };
  const std::vector<Case> cases = {
      {"x = :p", "word:x word:= float:2.5"},
      {":price", "float:-0.125"},
      {":Photo", "quoted:$Blob$Marker$Photo"},
      {":flag", "word:True"},  // a bare word, never looked up as TRUE
      {":id :ID", "int:5 int:5"},
      {":w :big", "int:40000 int:-5000000000"},
      {":name", "quoted:O'Neil"},
      {":d :t :dt", "quoted:05.03.2024 quoted:10:30:15 quoted:05.03.2024 10:30:15"},
      {":none :blank :untyped", "int: quoted: word:"},
      {"(:id,:p)", "( int:5 , float:2.5 )"},
      {"':p'", "quoted::p"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.sql, &params_), c.tokens) << c.sql;
  EXPECT_EQ(DecimalSeparator(), ',');

  // WideText keeps the whole UTF-16 value, while Text holds its CP1251 form, where a character the
  // code page lacks becomes "?". The token takes the line and column of ":ws" in the source.
  TOrvelLexer lexer("values (\n  :ws)", &params_);
  const TToken token = lexer.Token(0, 2);
  EXPECT_EQ(token.TokenType, tktQuotedString);
  EXPECT_EQ(token.WideText, u"\u0416\u0443\u043A \u4E2D");
  EXPECT_EQ(token.Text, Utf16ToCp1251(u"\u0416\u0443\u043A ?"));
  EXPECT_EQ(token.Line, 2);
  EXPECT_EQ(token.Column, 3);

  std::string_view name;
  // IsBlobMarker accepts only the full marker prefix and hands back the parameter name after it.
  EXPECT_TRUE(IsBlobMarker("$Blob$Marker$Photo", &name));
  EXPECT_EQ(name, "Photo");
  EXPECT_FALSE(IsBlobMarker("$Blob$Mark", &name));
}

// A query runs its text again with other values from the tokens it kept: what it gets must be
// what a fresh scan with the values gives, token for token, and its errors too.
TEST_F(OrvLexerParams, TokensKeptWithoutValuesResolveLikeAFreshScan) {
  // Compares every command and every field of every token, positions included.
  auto same = [](const TOrvelLexer& a, const TOrvelLexer& b) {
    if (a.CommandCount() != b.CommandCount()) return false;
    for (int32_t c = 0; c < a.CommandCount(); ++c) {
      if (a.Commands()[c].TokenCount != b.Commands()[c].TokenCount) return false;
      for (int32_t i = 0; i < a.Commands()[c].TokenCount; ++i) {
        const TToken x = a.Token(c, i), y = b.Token(c, i);
        if (x.TokenType != y.TokenType || x.ReservedWord != y.ReservedWord || x.Text != y.Text ||
            x.WideText != y.WideText || x.Line != y.Line || x.Column != y.Column)
          return false;
      }
    }
    return true;
  };
  for (const std::string sql :
       {"insert into t (a, b) values (:p, :price); select * from t where w = :w",
        ":Photo :flag :id :ID :big :name\n:d :t :dt", ":none :blank :untyped, ':p' [:p]",
        "values (\n  :ws, :ws)", "select 1", "x = :p -- :missing\n"}) {
    // Scanned once with no values, so parameters stay param tokens. Each run rebuilds from it and
    // must match a fresh scan with the current values. A rebuild with no list must give back the
    // same unresolved tokens.
    const TOrvelLexer unresolved(sql, nullptr);
    for (int run = 0; run < 2; ++run) {
      TOrvelLexer resolved(unresolved, &params_);
      EXPECT_TRUE(same(resolved, TOrvelLexer(sql, &params_))) << sql;
      EXPECT_TRUE(same(TOrvelLexer(unresolved, nullptr), unresolved)) << sql;
      // A rebuilt lexer starts with its own cursor, ready to enter its first command.
      ASSERT_TRUE(resolved.NextCommand());
      TToken token;
      EXPECT_TRUE(resolved.GetCurrentToken(token));
      TOrvValue v;
      v.SetString("changed");
      // The second run sees p as a string, so results reused from the first run would differ from
      // the fresh scan.
      params_.Set("p", v);
    }
  }
  // Of several unknown parameters, the error names the first.
  const TOrvelLexer unresolved("select :id, :missing, :alsomissing", nullptr);
  try {
    TOrvelLexer lexer(unresolved, &params_);
    FAIL() << "an unknown parameter was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter 'missing' not found");
  }
}

// Float parameters are written with "." while other threads read numbers with the locale's
// ","; neither may see the other's separator.
TEST_F(OrvLexerParams, FloatParametersLeaveTheSeparatorOfOtherThreadsAlone) {
  // Two threads lex ":p" while a third converts "2,5" using the "," separator. If float writing
  // touched the shared separator, the converter would sometimes fail or read another number.
  SetDecimalSeparator(',');
  std::atomic<int> lexers_running{2}, wrong_tokens{0}, failed_conversions{0}, conversions{0};
  auto lex = [&] {
    for (int i = 0; i < 3000; ++i)
      if (Lex("x = :p", &params_) != "word:x word:= float:2.5") ++wrong_tokens;
    --lexers_running;
  };
  auto convert = [&] {
    // It keeps converting while any lexer runs, and until at least 3000 conversions are done, so
    // the threads overlap.
    while (lexers_running > 0 || conversions < 3000) {
      TOrvValue value;
      value.SetString("2,5");
      try {
        value.ConvertTo(ftFloat);
        if (value.AsFloat() != 2.5) ++failed_conversions;
      } catch (const EOrvException&) {
        ++failed_conversions;
      }
      ++conversions;
    }
  };
  std::thread first(lex), second(lex), third(convert);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(wrong_tokens, 0);
  EXPECT_EQ(failed_conversions, 0) << "of " << conversions;
  EXPECT_EQ(DecimalSeparator(), ',');
}

// The unknown-parameter error is a general Exception, not an EOrvException. The EOrvException
// handler comes first so that type is caught before the general one. With no list, the same text
// keeps the parameter as a param token.
TEST_F(OrvLexerParams, UnknownParametersFailAndNoListKeepsThemAsParameters) {
  try {
    TOrvelLexer lexer("select * from t where a = :missing", &params_);
    FAIL() << "an unknown parameter was accepted";
  } catch (const EOrvException&) {
    FAIL() << "an unknown parameter is the platform's error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter 'missing' not found");
  }
  EXPECT_EQ(Lex("a = :missing", nullptr), "word:a word:= param:missing");
}

// A script of one-character tokens is the worst case: what each token costs beyond its text
// is multiplied by the length of the script.
TEST(OrvLexer, TokensOfALongScriptStayCompact) {
  // Two million commas and then "last" on the next line make one command of count + 1 tokens. The
  // text is moved in after the first reading, so its buffer, made earlier, is not counted. Each
  // token must average under 32 bytes.
  const size_t count = 2'000'000;
  std::string sql(count, ',');
  sql += "\nlast";
  const size_t before = HeapInUse();
  TOrvelLexer lexer(std::move(sql), nullptr);
  const size_t used = HeapInUse() - before;
  ASSERT_EQ(lexer.CommandCount(), 1);
  ASSERT_EQ(lexer.Commands()[0].TokenCount, static_cast<int32_t>(count + 1));
  EXPECT_LT(used / count, 32u) << used << " bytes for " << count << " tokens";
  ASSERT_TRUE(lexer.NextCommand());
  TToken token;
  ASSERT_TRUE(lexer.SetPosition(static_cast<int32_t>(count - 1), token));
  EXPECT_EQ(token.TokenType, tktComma);
  EXPECT_EQ(token.Column, static_cast<int32_t>(count));
  ASSERT_TRUE(lexer.GetNextToken(token));
  EXPECT_EQ(token.Text, "last");
  EXPECT_EQ(token.Line, 2);
}

// The cursor starts before the first command, and PeekNextToken leaves the position where it was.
// A negative SetPosition fails, and NextCommand past the last command keeps answering false, as
// does GetCurrentToken.
TEST(OrvLexer, WalksTheTokensOfEachCommand) {
  TOrvelLexer lexer("a b; c", nullptr);
  TToken token;
  EXPECT_FALSE(lexer.GetCurrentToken(token));  // no command yet
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "a");
  ASSERT_TRUE(lexer.PeekNextToken(token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 0);
  ASSERT_TRUE(lexer.GetNextToken(token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 1);
  // Past the end the kind is cleared and the rest is kept, so errors can name the last token.
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 2);
  EXPECT_FALSE(lexer.GetNextToken(token));
  ASSERT_TRUE(lexer.SetPosition(0, token));
  EXPECT_EQ(token.Text, "a");
  EXPECT_FALSE(lexer.SetPosition(-3, token));
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "c");
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.GetCurrentToken(token));

  // kAnyReservedWord matches a reserved-word token of any kind, but never a token of another type.
  TToken keyword;
  keyword.TokenType = tktReservedWord;
  keyword.ReservedWord = rwFROM;
  EXPECT_TRUE(TOrvelLexer::IsReservedWord(keyword, rwFROM));
  EXPECT_TRUE(TOrvelLexer::IsReservedWord(keyword, kAnyReservedWord));
  EXPECT_FALSE(TOrvelLexer::IsReservedWord(keyword, rwSELECT));
  keyword.TokenType = tktString;
  EXPECT_FALSE(TOrvelLexer::IsReservedWord(keyword, kAnyReservedWord));
}

// Every index maps to its text and back. Lookup ignores case, and a longer word or a very long
// text matches nothing.
TEST(OrvLexer, KeywordTable) {
  EXPECT_EQ(ReservedWordText(0), "ABSOLUTE");
  EXPECT_EQ(ReservedWordText(rwSELECT), "SELECT");
  EXPECT_EQ(ReservedWordText(247), "NOAUTOINDEXES");
  EXPECT_EQ(ReservedWordText(kAnyReservedWord), "");
  for (int i = 0; i < kReservedWordCount; ++i)
    EXPECT_EQ(LookupReservedWord(ReservedWordText(static_cast<uint8_t>(i))), i);
  EXPECT_EQ(LookupReservedWord("noAutoIndexes"), rwNOAUTOINDEXES);
  EXPECT_EQ(LookupReservedWord("SELECTS"), kAnyReservedWord);
  EXPECT_EQ(LookupReservedWord(std::string(100, 'A')), kAnyReservedWord);
}

// Parse is overridden as empty, so the base class's token-checking helpers can be called directly.
class TestParser : public TOrvelParser {
 public:
  using TOrvelParser::TOrvelParser;
  void Parse() override {}
};

// NextTokenChecked moves on, then tests the new token's kind against the set. With raising on, a
// miss throws with the given code, the token text and its place. At the end of the command it
// throws code 1008 with the line only. RequireNextToken raises its code with the last token kept,
// here "5". A code of -1 takes any kind.
TEST(OrvParser, CheckedStepsRaiseTheGivenCodeWithTheToken) {
  TOrvelLexer lexer("select\n  a, 5", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TestParser parser(&lexer);
  ASSERT_TRUE(lexer.GetCurrentToken(parser.Token));
  EXPECT_TRUE(parser.NextTokenChecked({tktString}, 1023, true));
  EXPECT_EQ(parser.Token.Text, "a");
  // Outside the set: false without raising, and the position has moved on.
  EXPECT_FALSE(parser.NextTokenChecked({tktString}, 1023, false));
  EXPECT_EQ(parser.Token.TokenType, tktComma);
  try {
    parser.NextTokenChecked({tktString, tktQuotedString}, 1010, true);
    FAIL() << "an integer passed as a name";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.Message(),
              "Field pseudonym expected, but '5' found at line 2, column 6 - Native error: 01010");
  }
  try {
    parser.NextTokenChecked({}, -1, true);
    FAIL() << "read past the end";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.Message(), "Unexpected end of SQL command found at line 2 - Native error: 01008");
  }
  EXPECT_FALSE(parser.NextTokenChecked({}, -1, false));
  try {
    parser.RequireNextToken(2003);
    FAIL() << "read past the end";
  } catch (const EOrvException& e) {
    EXPECT_EQ(e.NativeError(), 2003);
    EXPECT_EQ(e.Message(),
              "Table name expected, but '5' found at line 2, column 6 - Native error: 02003");
  }
  // An error code of -1 takes any kind.
  lexer.SetPosition(0, parser.Token);
  EXPECT_TRUE(parser.NextTokenChecked({tktInt}, -1, true));
  EXPECT_TRUE(parser.RequireNextToken(2003));
  EXPECT_EQ(parser.Token.TokenType, tktComma);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The first command's tokens are taken, "DELETE" is dropped and "FROM" renamed, and the list is
// put back. The cursor was moved on first, to show that a replacement starts again at token 0. The
// parameter token keeps its WideText, and the next command is untouched.
TEST(OrvLexer, ReplacedCommandIsReadFromItsFirstTokenAndLeavesOthersAlone) {
  TOrvValueParams params;
  params.Set("w", [] {
    TOrvValue value;
    value.SetWideString(u"\u0416x");
    return value;
  }());
  TOrvelLexer lexer("DELETE FROM t WHERE a = :w; SELECT 1", &params);
  ASSERT_TRUE(lexer.NextCommand());
  TToken token;
  std::vector<TToken> tokens;
  // Gathers every token of the first command, from position 0 until GetCurrentToken fails.
  for (lexer.SetPosition(0, token); lexer.GetCurrentToken(token); lexer.GetNextToken(token))
    tokens.push_back(token);
  tokens.erase(tokens.begin());
  tokens[0].Text = "select";
  lexer.GetNextToken(token);
  lexer.ReplaceCurrentCommand(tokens);
  EXPECT_EQ(lexer.GetPosition(), 0);
  std::string text;
  std::u16string wide;
  while (lexer.GetCurrentToken(token)) {
    text += token.Text + " ";
    wide += token.WideText;
    lexer.GetNextToken(token);
  }
  EXPECT_EQ(text, "select t WHERE a = " + tokens.back().Text + " ");
  EXPECT_EQ(wide, u"\u0416x");
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "SELECT");
  EXPECT_EQ(lexer.Token(1, 1).Text, "1");
}

}  // namespace
}  // namespace orv
