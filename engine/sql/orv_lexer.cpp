/*
 * Splits an SQL script into commands and tokens, then serves those tokens to parsers one command
 * at a time. A Tokenizer makes a single pass in the constructor. It splits commands at ";", skips
 * comments, tracks line, column and parenthesis depth, and classifies numbers, keywords, quoted
 * strings and ":name" parameters. ResolveParam turns each parameter into a literal token from a
 * TOrvParams. StoreToken packs every token into compact records over one shared text buffer, and
 * LoadToken rebuilds a TToken from them. Callers move with NextCommand and then GetCurrentToken,
 * GetNextToken or SetPosition against each command's own Position; TOrvelParser wraps GetNextToken
 * with error checks.
 */
#include "engine/sql/orv_lexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "engine/common/orv_exception.h"
#include "platform/codepage.h"
#include "platform/list_index.h"
#include "platform/value_text.h"

namespace orv {
namespace {

// A word's position in this array is its keyword index and must equal its rw constant in the
// header, so entries cannot be reordered or inserted except at the end together with the enum and
// kReservedWordCount.
constexpr std::array<std::string_view, kReservedWordCount> kReservedWords = {
    "ABSOLUTE",
    "ACTION",
    "ADD",
    "ALL",
    "ALLOCATE",
    "ALTER",
    "AND",
    "ANY",
    "ARE",
    "AS",
    "ASC",
    "ASSERTION",
    "AT",
    "AUTHORIZATION",
    "AVG",
    "BEGIN",
    "BETWEEN",
    "BIT",
    "BIT_LENGTH",
    "BOTH",
    "BY",
    "CASCADE",
    "CASCADED",
    "CASE",
    "CAST",
    "CATALOG",
    "CHAR",
    "CHARACTER",
    "CHAR_LENGTH",
    "CHARACTER_LENGTH",
    "CHECK",
    "CLOSE",
    "COALESCE",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COMMIT",
    "CONNECT",
    "CONNECTION",
    "CONSTRAINT",
    "CONSTRAINTS",
    "CONTINUE",
    "CONVERT",
    "CORRESPONDING",
    "COUNT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATE",
    "DAY",
    "DEALLOCATE",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DESCRIBE",
    "DESCRIPTOR",
    "DIAGNOSTICS",
    "DISCONNECT",
    "DISTINCT",
    "DOMAIN",
    "DOUBLE",
    "DROP",
    "ELSE",
    "END",
    "END-EXEC",
    "ESCAPE",
    "EXCEPT",
    "EXCEPTION",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FIRST",
    "FLOAT",
    "FOR",
    "FOREIGN",
    "FOUND",
    "FROM",
    "FULL",
    "GET",
    "GLOBAL",
    "GO",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOUR",
    "IDENTITY",
    "IMMEDIATE",
    "IN",
    "INDICATOR",
    "INITIALLY",
    "INNER",
    "INPUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISOLATION",
    "JOIN",
    "KEY",
    "LANGUAGE",
    "LAST",
    "LEADING",
    "LEFT",
    "LEVEL",
    "LIKE",
    "LOCAL",
    "LOWER",
    "MATCH",
    "MAX",
    "MEMORY",
    "MIN",
    "MINUS",
    "MINUTE",
    "MODULE",
    "MONTH",
    "NAMES",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NEXT",
    "NO",
    "NOT",
    "NULL",
    "NULLIF",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "ON",
    "ONLY",
    "OPEN",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OUTPUT",
    "OVERLAPS",
    "PAD",
    "PARTIAL",
    "POSITION",
    "PRECISION",
    "PREPARE",
    "PRESERVE",
    "PRIMARY",
    "PRIOR",
    "PRIVILEGES",
    "PROCEDURE",
    "PUBLIC",
    "READ",
    "REAL",
    "REFERENCES",
    "RELATIVE",
    "RESTRICT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWS",
    "SCHEMA",
    "SCROLL",
    "SECOND",
    "SECTION",
    "SELECT",
    "SESSION",
    "SESSION_USER",
    "SET",
    "SIZE",
    "SMALLINT",
    "SOME",
    "SPACE",
    "SQL",
    "SQLCODE",
    "SQLERROR",
    "SQLSTATE",
    "SUBSTRING",
    "SUM",
    "SYSTEM_USER",
    "TABLE",
    "TEMPORARY",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TOP",
    "TRAILING",
    "TRANSACTION",
    "TRANSLATE",
    "TRANSLATION",
    "TRIM",
    "TRUE",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UPDATE",
    "UPPER",
    "USAGE",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARCHAR",
    "VARYING",
    "VIEW",
    "WHEN",
    "WHENEVER",
    "WHERE",
    "WITH",
    "WORK",
    "WRITE",
    "YEAR",
    "ZONE",
    "PASSWORD",
    "BLOBCOMPRESSIONLEVEL",
    "BLOBBLOCKSIZE",
    "LASTAUTOINC",
    "MODIFY",
    "NEW",
    "INDEX",
    "NOCASE",
    "LTRIM",
    "RTRIM",
    "POS",
    "LENGTH",
    "SYSDATE",
    "NOW",
    "TODATE",
    "TOSTRING",
    "AUTOINDEXES",
    "NOAUTOINDEXES",
};

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Only these four bytes separate tokens; any other control byte starts or extends a token.
bool IsSeparator(unsigned char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == ' ';
}

// The text a parameter's value takes in the SQL text.
std::string ParamText(const TOrvValue& value, std::string_view name) {
  switch (value.DataType()) {
    case ftString:
      return value.AsString();
    case ftDate:
      return DateToStr(value.AsDateTime());
    case ftTime:
      return TimeToStr(value.AsDateTime());
    case ftDateTime:
      return DateTimeToStr(value.AsDateTime());
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      // For a parameter named pic the text is the prefix followed by pic, which IsBlobMarker
      // splits back into the name.
      return std::string(kBlobMarkerPrefix) + std::string(name);
    case ftSmallint:
      return IntToStr(value.AsSmallint());
    case ftWord:
      return IntToStr(value.AsWord());
    case ftInteger:
    case ftAutoInc:
      return IntToStr(value.AsInteger());
    case ftLargeint:
      return IntToStr(value.AsLargeint());
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double number = 0;
      // The first 8 bytes are read as a double for all three types; a value with fewer bytes gives
      // 0.
      if (value.DataSize() >= 8) std::memcpy(&number, value.Data(), 8);
      // The SQL text always reads "." as the decimal separator.
      return FloatToStr(number, '.');
    }
    case ftBoolean:
      return BoolToStr(value.AsBoolean());
    default: {
      // Raw bytes up to the first NUL or DataSize, whichever comes first, and an empty text when
      // there is no data.
      const char* bytes = reinterpret_cast<const char*>(value.Data());
      return bytes == nullptr ? std::string()
                              : std::string(bytes, strnlen(bytes, value.DataSize()));
    }
  }
}

// ftBoolean and every unlisted type fall to tktString; ftWideString is quoted here, while
// ResolveParam supplies its text.
TTokenType ParamTokenType(uint8_t type) {
  switch (type) {
    case ftString:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideString:
      return tktQuotedString;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return tktInt;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return tktFloat;
    default:
      return tktString;
  }
}

}  // namespace

void ResolveParam(const TOrvParams& params, TToken& token) {
  // The name is moved out because token.Text is about to receive the value; Text is cleared below
  // since a moved-from string has no defined content.
  const std::string name = std::move(token.Text);
  const TOrvValue* value = params.FindParam(name);
  if (value == nullptr) throw Exception(fmt::format("Parameter '{}' not found", name));
  // The kind is set before the NULL check, so a NULL parameter keeps its type's kind with an empty
  // text.
  token.TokenType = ParamTokenType(value->DataType());
  token.Text.clear();
  if (value->IsNull()) return;
  // A wide string keeps its UTF-16 form in WideText, and Text gets its cp1251 conversion.
  if (value->DataType() == ftWideString) {
    token.WideText = value->AsWideString();
    token.Text = Utf16ToCp1251(token.WideText);
  } else {
    token.Text = ParamText(*value, name);
  }
}

std::string_view ReservedWordText(uint8_t index) {
  return index < kReservedWordCount ? kReservedWords[index] : std::string_view();
}

uint8_t LookupReservedWord(std::string_view word) {
  // Built once on the first call (a function-local static is initialized once even across threads)
  // and never destroyed.
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string_view, uint8_t>();
    for (size_t i = 0; i < kReservedWords.size(); ++i)
      map->emplace(kReservedWords[i], static_cast<uint8_t>(i));
    return map;
  }();
  // Every keyword is shorter than 32 characters, so a longer word cannot match; the limit also
  // keeps the copy inside upper.
  if (word.size() > 32) return kAnyReservedWord;
  char upper[32];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Only ASCII a-z are folded, so "select" finds SELECT while other bytes must match exactly.
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  auto found = table->find(std::string_view(upper, word.size()));
  return found == table->end() ? kAnyReservedWord : found->second;
}

bool IsBlobMarker(std::string_view text, std::string_view* name) {
  // The prefix comparison is case-sensitive, and a text equal to the prefix alone yields an empty
  // name.
  if (text.substr(0, kBlobMarkerPrefix.size()) != kBlobMarkerPrefix) return false;
  if (name != nullptr) *name = text.substr(kBlobMarkerPrefix.size());
  return true;
}

void TOrvValueParams::Set(std::string_view name, TOrvValue value) {
  // Linear search in insertion order; because Set replaces the first matching name, each name is
  // held at most once.
  for (auto& [existing, stored] : params_)
    if (SameText(existing, name)) {
      stored = std::move(value);
      return;
    }
  params_.emplace_back(std::string(name), std::move(value));
}

const TOrvValue* TOrvValueParams::FindParam(std::string_view name) const {
  for (const auto& [existing, stored] : params_)
    if (SameText(existing, name)) return &stored;
  return nullptr;
}

// One pass over the text; see TOrvelLexer.
class TOrvelLexer::Tokenizer {
 public:
  // text_ views lexer.sql_, which must stay unchanged while Run works.
  explicit Tokenizer(TOrvelLexer& lexer) : lexer_(lexer), text_(lexer.sql_) {}

  void Run() {
    while (pos_ < text_.size()) {
      unsigned char c = Char(pos_);
      if (c == ';') {
        EndCommand();
        Step();
        continue;
      }
      // This is checked before operators, so "a--b" yields the token a and a comment.
      if (c == '-' && Char(pos_ + 1) == '-') {
        LineComment();
        continue;
      }
      if (c == '/' && Char(pos_ + 1) == '*') {
        BlockComment();
        continue;
      }
      bool separator = IsSeparator(c);
      bool delimiter = IsDelimiter(c, separator);
      // The open token ends before a delimiter starts the next one; separators just end it and are
      // dropped.
      if (open_ && (separator || delimiter)) CloseToken();
      if (delimiter) {
        StartToken(c);
        continue;
      }
      // With no token open every non-separator counts as a delimiter and starts a token, so this
      // only extends an open one.
      if (open_ && !separator) Append(c);
      Step();
    }
    // A last command without ";" is closed and checked here.
    EndCommand();
  }

 private:
  struct Place {
    int32_t line = 0;
    int32_t column = 0;
  };

  // Returns 0 past the end, so one-character look-ahead at the last position is always in range.
  unsigned char Char(size_t pos) const {
    return pos < text_.size() ? static_cast<unsigned char>(text_[pos]) : 0;
  }

  // Moves past the character at pos_, counting lines and columns.
  void Step() {
    // '\r' does not move the column, so "\r\n" counts as one line break; both counters stop at
    // INT32_MAX.
    unsigned char c = Char(pos_);
    ++pos_;
    if (c == '\n') {
      if (line_ < INT32_MAX) ++line_;
      column_ = 1;
    } else if (c != '\r' && column_ < INT32_MAX) {
      ++column_;
    }
  }

  bool IsNumber() const { return token_.TokenType == tktInt || token_.TokenType == tktFloat; }

  bool IsDelimiter(unsigned char c, bool separator) const {
    // Rules while a token is open: "1e-5" stays one number because '-' follows 'e', while "1-2"
    // and "a+b" split at the sign. '.' ends a word, as in t.col, but not a number, as in 1.5.
    if (!open_) return !separator;
    if (c != 0 && std::strchr("><=(),/*:|", c) != nullptr) return true;
    if (c == '.' && !IsNumber()) return true;
    if (token_.TokenType == tktDot && !IsDigit(c)) return true;
    if (c == '+' || c == '-') {
      if (token_.TokenType == tktString) return true;
      unsigned char previous = pos_ > 0 ? Char(pos_ - 1) : 0;
      if (IsNumber() && previous != 'e' && previous != 'E') return true;
    }
    return false;
  }

  void Append(unsigned char c) {
    // A number token followed by a letter other than e/E, such as "12ab", raises error 44 at the
    // letter.
    if (IsNumber() && !(IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      throw EOrvException::Fmt(44, {}, std::string(1, static_cast<char>(c)), line_, column_);
    // ".5" starts as a tktDot token and becomes tktInt here; CloseToken then sees the '.' and
    // makes it tktFloat.
    if (token_.TokenType == tktDot && IsDigit(c)) token_.TokenType = tktInt;
    token_.Text += static_cast<char>(c);
  }

  void LineComment() {
    // The line break that ends the comment separates tokens like any other line break.
    if (open_) CloseToken();
    // The line counters are moved directly because the skipped text never goes through Step.
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      pos_ = text_.size();
      return;
    }
    pos_ = end + 1;
    if (line_ < INT32_MAX) ++line_;
    column_ = 1;
  }

  // An open token goes on after the comment; an unterminated comment runs to the end.
  void BlockComment() {
    Step();
    Step();
    while (pos_ < text_.size()) {
      if (Char(pos_) == '*' && Char(pos_ + 1) == '/') {
        Step();
        Step();
        return;
      }
      Step();
    }
  }

  // Commands open lazily at a command's first token, so ";;" or text with only comments adds no
  // command.
  void OpenCommand() {
    if (command_open_) return;
    lexer_.commands_.emplace_back();
    lexer_.commands_.back().FirstToken = lexer_.tokens_.size();
    command_open_ = true;
    depth_ = 0;
    last_left_ = last_right_ = unterminated_ = Place{};
    has_unterminated_ = false;
  }

  void EndCommand() {
    if (open_) CloseToken();
    if (!command_open_) return;
    // Depth counts over the whole command: above zero reports the last '(', below zero the last
    // ')', and only then an unterminated string.
    if (depth_ > 0) throw EOrvException::Fmt(1, {}, last_left_.line, last_left_.column);
    if (depth_ < 0) throw EOrvException::Fmt(2, {}, last_right_.line, last_right_.column);
    if (has_unterminated_)
      throw EOrvException::Fmt(3, {}, unterminated_.line, unterminated_.column);
    // Each finished command starts with its read position at its first token.
    lexer_.commands_.back().Position = 0;
    command_open_ = false;
  }

  void StartToken(unsigned char c) {
    OpenCommand();
    // The token takes the line and column of its first character before any Step moves them.
    token_ = TToken{};
    token_.Line = line_;
    token_.Column = column_;
    if (c == '\'' || c == '"' || c == '[') {
      QuotedToken(c);
      return;
    }
    switch (c) {
      case '(':
        ++depth_;
        last_left_ = {line_, column_};
        Operator(tktLeftParenthesis, 1);
        return;
      case ')':
        --depth_;
        last_right_ = {line_, column_};
        Operator(tktRightParenthesis, 1);
        return;
      case ',':
        Operator(tktComma, 1);
        return;
      case '.':
        Begin(tktDot, c);
        return;
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        Operator(tktString, 1);
        return;
      case '|':
        if (Char(pos_ + 1) == '|') {
          Operator(tktString, 2);
          return;
        }
        break;
      case '<':
        // "<=" and "<>" become one token, otherwise "<" alone.
        Operator(tktString, Char(pos_ + 1) == '=' || Char(pos_ + 1) == '>' ? 2 : 1);
        return;
      case '>':
        Operator(tktString, Char(pos_ + 1) == '=' ? 2 : 1);
        return;
      default:
        break;
    }
    // A digit starts a number and anything else a word; a word beginning with ':' is turned into a
    // parameter by CloseToken.
    Begin(IsDigit(c) ? tktInt : tktString, c);
  }

  // Opens a token that further characters extend.
  void Begin(TTokenType kind, unsigned char c) {
    token_.TokenType = kind;
    token_.Text.assign(1, static_cast<char>(c));
    open_ = true;
    Step();
  }

  // A token of `length` characters, complete at once.
  void Operator(TTokenType kind, size_t length) {
    token_.TokenType = kind;
    token_.Text.assign(text_.substr(pos_, length));
    for (size_t i = 0; i < length; ++i) Step();
    // Marking the token open lets CloseToken handle it like any other token, including the keyword
    // lookup for tktString.
    open_ = true;
    CloseToken();
  }

  void QuotedToken(unsigned char quote) {
    unsigned char closing = quote == '[' ? ']' : quote;
    token_.TokenType = quote == '[' ? tktBracketedString : tktQuotedString;
    Place start{line_, column_};
    Step();
    bool terminated = false;
    while (pos_ < text_.size()) {
      unsigned char c = Char(pos_);
      if (c == closing) {
        Step();
        // A doubled closing character stands for one: 'it''s' gives it's and [a]]b] gives a]b.
        if (Char(pos_) != closing || pos_ >= text_.size()) {
          terminated = true;
          break;
        }
      }
      token_.Text += static_cast<char>(c);
      Step();
    }
    // The error waits for EndCommand, after the rest of the text has been consumed into this
    // token.
    if (!terminated) {
      has_unterminated_ = true;
      unterminated_ = start;
    }
    Store();
  }

  void CloseToken() {
    open_ = false;
    // Numbers with '.', 'e' or 'E' become tktFloat; words starting with ':' become parameters,
    // other words are looked up as keywords, and other kinds are stored as they are.
    if (token_.TokenType == tktInt) {
      if (token_.Text.find_first_of(".eE") != std::string::npos) token_.TokenType = tktFloat;
    } else if (token_.TokenType == tktString && !token_.Text.empty() && token_.Text[0] == ':') {
      SubstituteParam();
    } else if (token_.TokenType == tktString) {
      uint8_t index = LookupReservedWord(token_.Text);
      if (index != kAnyReservedWord) {
        token_.TokenType = tktReservedWord;
        token_.ReservedWord = index;
      }
    }
    Store();
  }

  void Store() {
    TSQLCommand& command = lexer_.commands_.back();
    // TokenCount is int32_t, so a command stops at INT32_MAX tokens.
    if (command.TokenCount == INT32_MAX) throw Exception("TOrvelLexer - too many tokens");
    lexer_.StoreToken(token_);
    ++command.TokenCount;
    token_ = TToken{};
  }

  void SubstituteParam() {
    // Without a parameter list the token stays tktParam holding the bare name. A resolved
    // parameter's text is never looked up as a keyword.
    token_.Text.erase(0, 1);
    token_.TokenType = tktParam;
    if (lexer_.params_ != nullptr) ResolveParam(*lexer_.params_, token_);
  }

  TOrvelLexer& lexer_;
  std::string_view text_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  int32_t column_ = 1;
  bool open_ = false;
  TToken token_;
  bool command_open_ = false;
  int64_t depth_ = 0;
  Place last_left_, last_right_, unterminated_;
  bool has_unterminated_ = false;
};

TOrvelLexer::TOrvelLexer(std::string sql, const TOrvParams* params)
    : sql_(std::move(sql)), params_(params) {
  // The whole text is tokenized here, so every lexing error is raised from the constructor.
  Tokenizer(*this).Run();
}

TOrvelLexer::TOrvelLexer(const TOrvelLexer& unresolved, const TOrvParams* params)
    : sql_(unresolved.sql_),
      params_(params),
      commands_(unresolved.commands_),
      tokens_(unresolved.tokens_),
      texts_(unresolved.texts_),
      wide_texts_(unresolved.wide_texts_) {
  // current_command_ is not copied and starts at -1, so reading begins again with NextCommand.
  for (TSQLCommand& command : commands_) command.Position = 0;
  if (params_ == nullptr) return;
  TToken token;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    TStoredToken& stored = tokens_[i];
    if (stored.Kind != tktParam) continue;
    token.TokenType = tktParam;
    // Only tktParam tokens change; for each, the stored name is read back and resolved exactly as
    // SubstituteParam does.
    token.Text.assign(texts_, stored.TextBegin, stored.TextLength);
    token.WideText.clear();
    ResolveParam(*params_, token);
    // The value's text goes behind the others; the name it replaces stays unused.
    if (token.Text.size() > UINT32_MAX - texts_.size())
      throw Exception("TOrvelLexer - SQL text too long");
    stored.TextBegin = static_cast<uint32_t>(texts_.size());
    stored.TextLength = static_cast<uint32_t>(token.Text.size());
    stored.Kind = token.TokenType;
    stored.HasWideText = !token.WideText.empty();
    texts_ += token.Text;
    if (stored.HasWideText) wide_texts_.emplace_back(i, std::move(token.WideText));
  }
}

void TOrvelLexer::StoreToken(const TToken& token) {
  // Offsets and lengths are uint32_t, so the shared buffer must stay within UINT32_MAX bytes.
  if (token.Text.size() > UINT32_MAX - texts_.size())
    throw Exception("TOrvelLexer - SQL text too long");
  // Entries are appended with the new token's index, which grows with each call and keeps
  // wide_texts_ ascending.
  if (!token.WideText.empty()) wide_texts_.emplace_back(tokens_.size(), token.WideText);
  tokens_.push_back({static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(token.Text.size()),
                     token.Line, token.Column, token.TokenType, token.ReservedWord,
                     !token.WideText.empty()});
  texts_ += token.Text;
}

TToken TOrvelLexer::LoadToken(size_t index) const {
  TToken token;
  LoadToken(index, token);
  return token;
}

void TOrvelLexer::LoadToken(size_t index, TToken& token) const {
  const TStoredToken& stored = tokens_[index];
  token.TokenType = stored.Kind;
  token.ReservedWord = stored.ReservedWord;
  // Parsers step through the tokens with one token each: its buffers are reused.
  token.Text.assign(texts_, stored.TextBegin, stored.TextLength);
  if (stored.HasWideText) {
    // Binary search by token index, which relies on wide_texts_ being sorted by index.
    auto found = std::lower_bound(
        wide_texts_.begin(), wide_texts_.end(), index,
        [](const std::pair<size_t, std::u16string>& entry, size_t i) { return entry.first < i; });
    token.WideText = found->second;
  } else {
    token.WideText.clear();
  }
  token.Line = stored.Line;
  token.Column = stored.Column;
}

TToken TOrvelLexer::Token(int32_t command, int32_t index) const {
  // Both indexes are checked, so a bad command or token index raises the platform's list index
  // error.
  CheckListIndex(command, commands_.size());
  CheckListIndex(index, static_cast<size_t>(commands_[command].TokenCount));
  return LoadToken(commands_[command].FirstToken + static_cast<size_t>(index));
}

bool TOrvelLexer::NextCommand() {
  // Starting from -1 with two commands: calls give 0 (true), then 1 (true), then 2 (false);
  // further calls stay at 2 and return false.
  if (current_command_ < CommandCount()) ++current_command_;
  return current_command_ < CommandCount();
}

// A 64-bit index lets PeekNextToken ask for Position + 1 even when Position is INT32_MAX.
bool TOrvelLexer::TokenAt(int64_t index, TToken& token) const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) {
    token.TokenType = tktNone;
    return false;
  }
  const TSQLCommand& command = commands_[current_command_];
  if (index < 0 || index >= command.TokenCount) {
    token.TokenType = tktNone;
    return false;
  }
  LoadToken(command.FirstToken + static_cast<size_t>(index), token);
  return true;
}

bool TOrvelLexer::GetCurrentToken(TToken& token) const {
  return TokenAt(GetPosition(), token);
}

bool TOrvelLexer::PeekNextToken(TToken& token) const {
  return TokenAt(static_cast<int64_t>(GetPosition()) + 1, token);
}

bool TOrvelLexer::GetNextToken(TToken& token) {
  // Token 0 is read with GetCurrentToken; from Position 0 this returns token 1 and sets Position
  // to 1, so afterward GetCurrentToken returns the same token.
  bool found = PeekNextToken(token);
  if (current_command_ >= 0 && current_command_ < CommandCount()) {
    int32_t& position = commands_[current_command_].Position;
    if (position < INT32_MAX) ++position;
  }
  return found;
}

int32_t TOrvelLexer::GetPosition() const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return 0;
  return commands_[current_command_].Position;
}

bool TOrvelLexer::SetPosition(int32_t index, TToken& token) {
  // The index is stored without a range check; an out-of-range position just makes the token reads
  // return false.
  if (current_command_ >= 0 && current_command_ < CommandCount())
    commands_[current_command_].Position = index;
  return GetCurrentToken(token);
}

void TOrvelLexer::ReplaceCurrentCommand(const std::vector<TToken>& tokens) {
  if (current_command_ < 0 || current_command_ >= CommandCount())
    throw Exception("TOrvelLexer.ReplaceCurrentCommand - no current command");
  if (tokens.size() > static_cast<size_t>(INT32_MAX))
    throw Exception("TOrvelLexer.ReplaceCurrentCommand - too many tokens");
  // The new tokens go after all stored ones, and the command is pointed at them only after all are
  // stored.
  const size_t first = tokens_.size();
  for (const TToken& token : tokens) StoreToken(token);
  TSQLCommand& command = commands_[current_command_];
  command.FirstToken = first;
  command.TokenCount = static_cast<int32_t>(tokens.size());
  command.Position = 0;
}

bool TOrvelLexer::IsReservedWord(const TToken& token, uint8_t index) {
  // kAnyReservedWord as index matches any keyword token but no other kind.
  return token.TokenType == tktReservedWord &&
         (token.ReservedWord == index || index == kAnyReservedWord);
}

bool TOrvelParser::NextToken() {
  return Lexer->GetNextToken(Token);
}

bool TOrvelParser::NextTokenChecked(TTokenTypes allowed, int error_code, bool raise_at_end) {
  if (!NextToken()) {
    // At the end Token keeps the fields of the last token read except its kind, so the error
    // reports that token's line.
    if (raise_at_end) throw EOrvException::Fmt(1008, {}, Token.Line);
    return false;
  }
  // An empty allowed set or an error_code of -1 accepts any kind.
  if (!allowed.Empty() && error_code != -1 && !allowed.Contains(Token.TokenType)) {
    if (raise_at_end)
      throw EOrvException::Fmt(error_code, {}, Token.Text, Token.Line, Token.Column);
    return false;
  }
  return true;
}

bool TOrvelParser::RequireNextToken(int error_code) {
  // As in NextTokenChecked, Text, Line and Column still hold the last token read when the end is
  // reached.
  if (!NextToken()) throw EOrvException::Fmt(error_code, {}, Token.Text, Token.Line, Token.Column);
  return true;
}

}  // namespace orv
