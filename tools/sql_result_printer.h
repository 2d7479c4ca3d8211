#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset.h"

namespace orv {

enum class TSqlOutputMode { Table, Csv };

// The columns that display text (UTF-8) takes on a terminal: one per character, none for
// combining marks, two for East Asian wide characters.
size_t DisplayWidth(std::string_view utf8);

// Writes every row of the open dataset, from its first: as a table (columns padded to their
// widest value, numbers right-aligned, NULL shown as NULL, line breaks and tabs escaped) or as
// RFC 4180 CSV (NULL an empty field). headers: a header line (and, for a table, a line of
// dashes). Text is UTF-8; BLOBs show their size and CRC-32.
void PrintSqlRows(TDataSet& rows, TSqlOutputMode mode, bool headers, std::ostream& out);

}  // namespace orv
