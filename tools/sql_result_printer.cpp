/*
 * Formats a dataset's rows for the SQL shell, either as CSV or as an aligned text table. CellText
 * gives each field the text dump uses, through FormatFieldValue, FloatText or BlobSummary. CSV
 * rows are written as they are read. Table mode first buffers every escaped cell to find each
 * column's DisplayWidth, then writes the header, the dash line and the rows with padding.
 */
#include "tools/sql_result_printer.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/storage/field_header.h"
#include "platform/codepage.h"
#include "platform/field.h"
#include "platform/streams.h"
#include "tools/orvdb_csv.h"
#include "tools/orvdb_values.h"

namespace orv {

namespace {

// Columns of these types are right-aligned in table mode.
bool IsNumberType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// These code points take no column: the combining-mark blocks, plus the zero-width space and the
// zero-width joiner.
bool CombiningMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D;
}

// These ranges count as two columns each.
bool WideCharacter(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Copies the whole BLOB into memory before summarising it. A null stream gives the summary of zero
// bytes.
std::string BlobCell(TDataSet& rows, TField* field) {
  std::unique_ptr<TStream> stream = rows.CreateBlobStream(field, bmRead);
  TMemoryStream copy;
  if (stream) copy.CopyFrom(*stream, 0);
  return BlobSummary(copy.Memory(), static_cast<size_t>(copy.Size()));
}

// The field's value as dump writes it; nullopt for NULL.
std::optional<std::string> CellText(TDataSet& rows, TField* field) {
  if (field->IsNull()) return std::nullopt;
  if (field->IsBlob()) return BlobCell(rows, field);
  const TFieldType type = field->DataType();
  switch (type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftAutoInc:
    case ftLargeint:
    case ftWideString: {
      // The raw value needs at least 8 bytes plus 2 spare zero bytes. For example, an ftInteger
      // with DataSize 4 gets a 10-byte slot. The header is filled to match the field, so
      // FormatFieldValue reads the bytes as the field's type.
      std::vector<uint8_t> slot(static_cast<size_t>(std::max(field->DataSize(), 8)) + 2, 0);
      // A failed GetData is treated as NULL.
      if (!field->GetData(slot.data(), true)) return std::nullopt;
      FieldHeaderType header;
      header.Type = type;
      header.Size = field->DataSize();
      return FormatFieldValue(header, slot.data());
    }
    case ftBCD:
      // BCD values are printed through their floating-point value.
      return FloatText(field->AsFloat());
    default:
      // Any other type falls back to its string form, converted to UTF-8.
      return Cp1251ToUtf8(field->AsString());
  }
}

void Pad(std::ostream& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out << ' ';
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte decides the sequence length. A stray continuation byte counts as one
    // character.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text is counted one byte at a time.
    if (i + length > utf8.size()) length = 1;
    // Masks off the lead marker bits. For example, "é" is C3 A9, giving (0x03<<6)|0x29 = 0xE9,
    // which is one column wide.
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (CombiningMark(c)) continue;
    width += WideCharacter(c) ? 2 : 1;
  }
  return width;
}

void PrintSqlRows(TDataSet& rows, TSqlOutputMode mode, bool headers, std::ostream& out) {
  std::vector<TField*> fields;
  for (int i = 0; i < rows.FieldCount(); ++i) fields.push_back(rows.Fields()[i]);
  std::vector<std::string> names;
  for (TField* field : fields) names.push_back(Cp1251ToUtf8(field->FieldName()));

  if (mode == TSqlOutputMode::Csv) {
    if (headers) WriteCsvRow(out, names);
    std::vector<std::string> cells(fields.size());
    for (rows.First(); !rows.Eof(); rows.Next()) {
      for (size_t c = 0; c < fields.size(); ++c)
        cells[c] = CellText(rows, fields[c]).value_or(std::string());
      WriteCsvRow(out, cells);
    }
    return;
  }

  std::vector<std::vector<std::string>> table;
  // Widths start at 1, so even an empty column gets one dash.
  std::vector<size_t> widths(fields.size(), 1);
  if (headers)
    for (size_t c = 0; c < fields.size(); ++c) {
      // Names are escaped before they are measured, so the width matches the printed text.
      names[c] = EscapedForLine(names[c]);
      widths[c] = DisplayWidth(names[c]);
    }
  for (rows.First(); !rows.Eof(); rows.Next()) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < fields.size(); ++c) {
      cells.push_back(EscapedForLine(CellText(rows, fields[c]).value_or("NULL")));
      widths[c] = std::max(widths[c], DisplayWidth(cells.back()));
    }
    table.push_back(std::move(cells));
  }
  const auto write_row = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      // Each width is the maximum over its column, so the subtraction cannot go below zero.
      const size_t gap = widths[c] - DisplayWidth(cells[c]);
      const bool last = c + 1 == cells.size();
      if (c > 0) out << "  ";
      if (IsNumberType(fields[c]->DataType())) {
        Pad(out, gap);
        out << cells[c];
      } else {
        out << cells[c];
        // The last text column is not padded, so lines carry no trailing spaces. Numbers are
        // padded on the left even in the last column.
        if (!last) Pad(out, gap);
      }
    }
    out << '\n';
  };
  if (headers) {
    write_row(names);
    for (size_t c = 0; c < fields.size(); ++c)
      out << (c > 0 ? "  " : "") << std::string(widths[c], '-');
    out << '\n';
  }
  for (const auto& cells : table) write_row(cells);
}

}  // namespace orv
