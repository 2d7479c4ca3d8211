/*
 * Reads and writes CSV text and names, checks and picks field types for orvdb columns. ParseCsv
 * runs a one-pass parser whose position and line counter move together, reading each row cell by
 * cell; the first row becomes the header and every later row must match its width. WriteCsvCell
 * and WriteCsvRow quote only where needed, in a form ParseCsv reads back. Type names go through
 * one table used for lookups both ways. InferFieldType tests values with the parse and format
 * helpers of orvdb_values, so a chosen type writes each value back as the same text.
 */
#include "tools/orvdb_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/codepage.h"
#include "tools/orvdb_values.h"

namespace orv {

namespace {

struct TTypeName {
  const char* name;
  TFieldType type;
};

// Each type appears once here, so OrvdbTypeFromName and OrvdbTypeName are inverse lookups by a
// scan in order; a type missing from the table gets "unknown".
constexpr TTypeName kTypeNames[] = {
    {"string", ftString},     {"smallint", ftSmallint}, {"integer", ftInteger},
    {"word", ftWord},         {"boolean", ftBoolean},   {"float", ftFloat},
    {"currency", ftCurrency}, {"bcd", ftBCD},           {"date", ftDate},
    {"time", ftTime},         {"datetime", ftDateTime}, {"bytes", ftBytes},
    {"autoinc", ftAutoInc},   {"blob", ftBlob},         {"memo", ftMemo},
    {"graphic", ftGraphic},   {"fmtmemo", ftFmtMemo},   {"widestring", ftWideString},
    {"largeint", ftLargeint},
};

// Folds only ASCII A-Z to lower case, so "INTEGER" matches "integer" while every other byte, UTF-8
// letters included, must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

class TCsvParser {
 public:
  explicit TCsvParser(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The first row read becomes the header; each later row must have as many cells, and its
  // starting line goes into RowLines at the same index as the row.
  TCsvTable Parse() {
    TCsvTable table;
    std::vector<std::string> row;
    int64_t row_line = line_;
    bool first = true;
    while (ReadRow(row, row_line)) {
      if (first) {
        if (row.size() == 1 && row[0].empty()) throw TCsvError{"the header line is empty"};
        table.Header = std::move(row);
        first = false;
        continue;
      }
      if (row.size() != table.Header.size())
        throw TCsvError{fmt::format("line {}: {} cells where the header has {}", row_line,
                                    row.size(), table.Header.size())};
      table.Rows.push_back(std::move(row));
      table.RowLines.push_back(row_line);
    }
    // Still true when the text is empty or only a byte order mark, since ReadRow then returns
    // false at once.
    if (first) throw TCsvError{"the file has no header line"};
    return table;
  }

 private:
  // False at the end of the text. An empty line within the text is a row of one empty cell,
  // which RFC 4180 allows and the cell count check then judges.
  bool ReadRow(std::vector<std::string>& row, int64_t& row_line) {
    row.clear();
    // A line break that ends the text closes the last row, so "a,b\r\n" gives one row, not a
    // second empty one.
    if (pos_ >= text_.size()) return false;
    // Taken before the cells are read because a quoted cell may span lines and move line_.
    row_line = line_;
    while (true) {
      std::string cell;
      const bool row_ends = ReadCell(cell);
      row.push_back(std::move(cell));
      if (row_ends) return true;
    }
  }

  // True when the cell ended its row (a line break or the end of the text).
  bool ReadCell(std::string& cell) {
    // Only a quote as the cell's first byte opens a quoted cell; later quotes go through the
    // unquoted loop below as ordinary characters.
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const int64_t start_line = line_;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size())
          throw TCsvError{fmt::format("line {}: a quoted cell is never closed", start_line)};
        const char c = text_[pos_++];
        if (c == '"') {
          // Two quotes in a row stand for one quote in the cell: "a""b" reads as a"b.
          if (pos_ < text_.size() && text_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        // Counting line feeds inside the quotes keeps the line numbers of later rows and messages
        // right; CRLF is counted once through its LF.
        if (c == '\n') ++line_;
        cell += c;
      }
      if (pos_ >= text_.size()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        return false;
      }
      if (LineBreak()) return true;
      throw TCsvError{fmt::format("line {}: text after the closing quote of a cell", line_)};
    }
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        return false;
      }
      // Tried before the carriage-return test so that CRLF ends the row and only a lone CR is
      // refused.
      if (LineBreak()) return true;
      if (c == '\r')
        throw TCsvError{fmt::format("line {}: a carriage return without a line feed", line_)};
      cell += c;
      ++pos_;
    }
    // The end of the text ends the row too, so a final "a," gives the cells "a" and an empty one.
    return true;
  }

  // Called only while pos_ is inside the text, so text_[pos_] is in range; consumes CRLF or LF and
  // counts the line.
  bool LineBreak() {
    if (text_.substr(pos_, 2) == "\r\n") {
      pos_ += 2;
    } else if (text_[pos_] == '\n') {
      ++pos_;
    } else {
      return false;
    }
    ++line_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 1;
};

}  // namespace

TCsvTable ParseCsv(std::string_view text) {
  return TCsvParser(text).Parse();
}

void WriteCsvCell(std::ostream& out, std::string_view cell) {
  const bool quote = cell.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
  if (!quote) {
    out << cell;
    return;
  }
  // For example, say "hi" is written as "say ""hi""" with each inner quote doubled.
  out << '"';
  for (char c : cell) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
}

// Every row ends in CRLF; an empty cells vector writes only CRLF, which ParseCsv reads as one
// empty cell.
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out << ',';
    WriteCsvCell(out, cells[i]);
  }
  out << "\r\n";
}

std::optional<TFieldType> OrvdbTypeFromName(std::string_view name) {
  for (const TTypeName& entry : kTypeNames)
    if (EqualNoCase(name, entry.name)) return entry.type;
  return std::nullopt;
}

const char* OrvdbTypeName(TFieldType type) {
  for (const TTypeName& entry : kTypeNames)
    if (entry.type == type) return entry.name;
  return "unknown";
}

bool FieldTypeTakesSize(TFieldType type) {
  return type == ftString || type == ftBytes || type == ftWideString;
}

// Splits at the first two colons: "name:string:40" gives Name "name", type string and Size 40;
// "id:integer" leaves Size empty; a plain "id" leaves both empty. The type is checked before the
// size, so "a:foo:5" reports the unknown type.
TColumnSpec ParseColumnSpec(const std::string& cell) {
  TColumnSpec spec;
  const size_t colon = cell.find(':');
  spec.Name = cell.substr(0, colon);
  if (colon == std::string::npos) return spec;
  const std::string rest = cell.substr(colon + 1);
  const size_t second = rest.find(':');
  const std::string type_name = rest.substr(0, second);
  spec.Type = OrvdbTypeFromName(type_name);
  if (!spec.Type)
    throw TCsvError{fmt::format("column \"{}\": unknown type \"{}\"", spec.Name, type_name)};
  if (second == std::string::npos) return spec;
  const std::string size_text = rest.substr(second + 1);
  int64_t size = 0;
  if (!FieldTypeTakesSize(*spec.Type))
    throw TCsvError{fmt::format("column \"{}\": type {} takes no size", spec.Name, type_name)};
  // ParseInt64 also takes a leading "+", so "+40" is a size of 40; the bounds keep the value
  // within int32_t for the cast below.
  if (!ParseInt64(size_text, size) || size < 1 || size > 65000)
    throw TCsvError{fmt::format("column \"{}\": size \"{}\" is not a number in 1 .. 65000",
                                spec.Name, size_text)};
  spec.Size = static_cast<int32_t>(size);
  return spec;
}

int32_t TextLength(TFieldType type, std::string_view utf8) {
  // Narrow text is measured after conversion to code page 1251, one byte per character; for a
  // widestring, text that is not UTF-8 falls back to its byte count.
  if (type != ftWideString) return static_cast<int32_t>(Utf8ToCp1251(utf8).size());
  std::u16string wide;
  return static_cast<int32_t>(Utf8ToUtf16(utf8, wide) ? wide.size() : utf8.size());
}

TInferredType InferFieldType(const std::vector<const std::string*>& values) {
  // Each flag stays true only while every non-empty value so far passes its test; any records
  // whether a non-empty value was seen.
  bool int32 = true, int64 = true, number = true, date = true, narrow = true, any = false;
  int32_t longest_narrow = 1, longest_wide = 1;
  for (const std::string* value : values) {
    if (value->empty()) continue;
    any = true;
    narrow = narrow && FitsCp1251(*value);
    longest_narrow = std::max(longest_narrow, TextLength(ftString, *value));
    longest_wide = std::max(longest_wide, TextLength(ftWideString, *value));
    int64_t integer = 0;
    double real = 0;
    int32_t day = 0;
    // Parsing and writing back rejects forms dump would not reproduce: "007" and "+5" parse to 7
    // and 5 but write as "7" and "5", so they fail.
    const bool is_int64 = ParseInt64(*value, integer) && fmt::format("{}", integer) == *value;
    int64 = int64 && is_int64;
    int32 = int32 && is_int64 && integer >= std::numeric_limits<int32_t>::min() &&
            integer <= std::numeric_limits<int32_t>::max();
    number = number && ParseDouble(*value, real) && FloatText(real) == *value;
    date = date && ParseDate(*value, day);
  }
  TInferredType inferred;
  // Tests run from narrowest to widest and the first that every value passes wins: values "12" and
  // "3000000000" fail the 32-bit test and give largeint.
  if (any && int32) {
    inferred.Type = ftInteger;
  } else if (any && int64) {
    inferred.Type = ftLargeint;
  } else if (any && number) {
    inferred.Type = ftFloat;
  } else if (any && date) {
    inferred.Type = ftDate;
  } else if (narrow) {
    inferred.Size = longest_narrow;
  } else {
    inferred.Type = ftWideString;
    inferred.Size = longest_wide;
  }
  return inferred;
}

}  // namespace orv
