#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/field_types.h"

namespace orv {

// A CSV text as RFC 4180 has it: records end in CRLF (a lone LF is taken too), cells are
// separated by commas, and a cell in double quotes may hold commas, line breaks and quotes
// written twice. A quote inside a cell that does not start with one is taken as it stands
// (37°36'37.8"N), as common CSV readers take it. A UTF-8 byte order mark at the start is
// skipped.
struct TCsvTable {
  std::vector<std::string> Header;
  std::vector<std::vector<std::string>> Rows;
  // The line each row starts on (1 = the header's), for messages.
  std::vector<int64_t> RowLines;
};

// Raises TCsvError for text after a closing quote, a quote that is never closed, a carriage
// return outside quotes that does not end a line, an empty header, or a row whose cell count is
// not the header's (never shifting cells into other columns).
TCsvTable ParseCsv(std::string_view text);

struct TCsvError {
  std::string text;
};

// One cell as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, or starts or
// ends with a blank.
void WriteCsvCell(std::ostream& out, std::string_view cell);
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells);

// A header cell: NAME, or NAME:TYPE or NAME:TYPE:SIZE that fixes the field's type.
struct TColumnSpec {
  std::string Name;
  std::optional<TFieldType> Type;
  std::optional<int32_t> Size;
};
// Raises TCsvError for an unknown type, a size that is not a positive number, or a size given to
// a type that has none.
TColumnSpec ParseColumnSpec(const std::string& cell);

// The command-line and header names of the field types ("integer", "string", ...); nullopt for
// an unknown name (compared without case).
std::optional<TFieldType> OrvdbTypeFromName(std::string_view name);
// "unknown" for a type without a name.
const char* OrvdbTypeName(TFieldType type);
// Whether the header may give the type a size (string, bytes, widestring).
bool FieldTypeTakesSize(TFieldType type);

// The length of a text value in the characters of a field of type: code page 1251 bytes for a
// string, UTF-16 units for a widestring (bytes of text that is not UTF-8).
int32_t TextLength(TFieldType type, std::string_view utf8);

// The type a new field gets from its non-empty values, chosen so that dump gives each value
// back as the same text: integer when every value is a 32-bit integer written as dump writes it
// (no "+", no leading zero, no "-0": zip codes and catalogue numbers stay text), largeint when
// every one is such a 64-bit integer, float when every one is a number in the shortest form that
// reads back to it ("1.50" and "1e3" stay text), date when every one is a YYYY-MM-DD date, else
// text. Text is a string as long as the longest value in code page 1251 bytes, or, when a value
// has characters that code page cannot hold, a widestring as long as the longest value in UTF-16
// units. Size is that length in characters (at least 1); no values at all give a string of 1.
struct TInferredType {
  TFieldType Type = ftString;
  int32_t Size = 0;
};
TInferredType InferFieldType(const std::vector<const std::string*>& values);

}  // namespace orv
