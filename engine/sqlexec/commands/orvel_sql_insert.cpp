/*
 * Parses INSERT INTO [MEMORY] table [PASSWORD 'x'] [(columns)] followed by VALUES (...) or a
 * SELECT. Execute opens the table for appending and writes each row through a record writer. The
 * values are expressions, parsed once and evaluated on every run. A SELECT first runs into a
 * temporary in-memory copy, which is read back row by row and dropped afterwards, also when a row
 * fails. TargetsOf maps row positions to fields, by the named columns when they are given and by
 * field order otherwise. InsertRowInto and ValueTargets work on a table handed in by the caller
 * instead of opening one.
 */
#include "engine/sqlexec/commands/orvel_sql_insert.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orv_command_table.h"
#include "platform/random.h"

namespace orv {

namespace {

// The copy exists only for one statement.
void DropCopy(TOrvelTable& copy) {
  // The copy is closed before it is deleted. A std::exception from either step is swallowed, so an
  // error that led here is the one rethrown.
  try {
    copy.Close();
    copy.DeleteTable();
  } catch (const std::exception&) {
    // A copy left behind lives in memory and goes with the database.
  }
}

}  // namespace

TOrvelSQLInsert::TOrvelSQLInsert(TOrvelLexer* lexer)
    : TOrvelSQLCommand(lexer), params_(lexer->Params()) {
  Parse();
}

TOrvelSQLInsert::~TOrvelSQLInsert() = default;

void TOrvelSQLInsert::FailAtEnd(int code) const {
  // Raised when the input ends, so there is no token to show, only the line.
  throw EOrvException::Fmt(code, {}, Token.Line);
}

void TOrvelSQLInsert::Parse() {
  if (!Lexer->GetCurrentToken(Token)) throw EOrvException(2070);
  // INTO must directly follow INSERT.
  if (!NextToken() || !AtWord(rwINTO)) FailAtToken(2071);
  NextToken();
  if (AtWord(rwMEMORY)) {
    IntoInMemory = true;
    NextToken();
    if (!AtName()) FailAtToken(2150);
  } else if (!AtName()) {
    FailAtToken(2072);
  }
  TableName = Token.Text;
  // A table name as the last token raises 2075.
  if (!NextToken()) FailAtEnd(2075);
  if (AtWord(rwPASSWORD)) {
    NextToken();
    if (!AtKind(tktQuotedString)) FailAtToken(2080);
    Password = Token.Text;
    if (!NextToken()) FailAtEnd(2079);
  }
  // The column list is optional; ParseColumnList leaves the token after its ")" current.
  if (AtKind(tktLeftParenthesis)) ParseColumnList();
  if (AtWord(rwVALUES)) {
    ParseValues();
  } else if (AtWord(rwSELECT)) {
    // The nested SELECT parses the rest of the command from the same lexer, and SyncToken then
    // picks up where it stopped.
    Select = std::make_unique<TOrvelSQLSelect>(Lexer);
    SyncToken();
  } else {
    // Anything else would insert a record of defaults that nobody asked for.
    FailAtToken(2068);
  }
}

void TOrvelSQLInsert::ParseColumnList() {
  NextToken();
  for (;;) {
    // An empty list "()" fails at the ")" with 2156.
    if (!AtName()) FailAtToken(2156);
    ColumnNames.push_back(Token.Text);
    NextToken();
    if (AtKind(tktRightParenthesis)) break;
    if (!AtKind(tktComma)) FailAtToken(2074);
    NextToken();
  }
  if (!NextToken()) FailAtEnd(2076);
}

void TOrvelSQLInsert::ParseValues() {
  NextToken();
  if (!AtKind(tktLeftParenthesis)) FailAtToken(2077);
  for (;;) {
    if (!NextToken()) FailAtEnd(2073);
    // ValuePositions keeps, for each value, the lexer position where its expression starts.
    ValuePositions.push_back(Lexer->GetPosition());
    auto value = std::make_unique<TOrvExpression>(Lexer);
    value->ParseValue();
    SyncToken();
    // Refused now, before any statement of the script has run.
    if (value->IsEmpty()) FailAtToken(1090);
    Values.push_back(std::move(value));
    // After a value, ")" ends the list, the end of input raises 2073, and anything other than ","
    // raises 2074.
    if (AtKind(tktRightParenthesis)) break;
    if (AtKind(tktNone)) FailAtEnd(2073);
    if (!AtKind(tktComma)) FailAtToken(2074);
  }
  // Moves past ")". For example, INSERT INTO T (A, B) VALUES (1) raises 6 with 2 and 1.
  NextToken();
  // Values matched to other columns than the ones named would be written to the wrong fields.
  if (!ColumnNames.empty() && ColumnNames.size() != Values.size())
    throw EOrvException::Fmt(6, {}, static_cast<int>(ColumnNames.size()),
                             static_cast<int>(Values.size()));
}

void TOrvelSQLInsert::CheckAllTokensUsed() {
  SyncToken();
  if (Token.TokenType != tktNone) FailAtToken(2068);
}

std::vector<TOrvRecordWriter::TTarget> TOrvelSQLInsert::TargetsOf(size_t count,
                                                                  TOrvRecordWriter& writer) const {
  // The same count rule applies at run time, with the count from VALUES or from the SELECT's field
  // count. Without names, fewer values fill the first fields: 2 values in a 3-field table go to
  // fields 0 and 1, while 4 values raise 6 with 3 and 4.
  if (!ColumnNames.empty() && ColumnNames.size() != count)
    throw EOrvException::Fmt(6, {}, static_cast<int>(ColumnNames.size()), static_cast<int>(count));
  if (ColumnNames.empty() && count > static_cast<size_t>(writer.FieldCount()))
    throw EOrvException::Fmt(6, {}, writer.FieldCount(), static_cast<int>(count));
  std::vector<TOrvRecordWriter::TTarget> targets;
  for (size_t i = 0; i < count; ++i) {
    // An empty column name falls back to the field at that position.
    if (!ColumnNames.empty() && !ColumnNames[i].empty())
      targets.push_back(writer.FieldByName(ColumnNames[i]));
    else
      targets.push_back(writer.FieldAt(static_cast<int32_t>(i)));
  }
  return targets;
}

void TOrvelSQLInsert::Execute(TOrvQueryContext& query, bool live) {
  (void)live;
  std::unique_ptr<TOrvelTable> table =
      OpenAppendTable(query, TableName, Password, IntoInMemory || query.InMemory);
  TOrvRecordWriter writer(*table, params_);
  if (Select != nullptr)
    InsertSelected(query, *table, writer);
  else
    InsertValues(*table, writer, TargetsOf(Values.size(), writer));
  table->Close();
}

std::vector<TOrvRecordWriter::TTarget> TOrvelSQLInsert::ValueTargets(TOrvelTable& table) const {
  TOrvRecordWriter writer(table, params_);
  return TargetsOf(Values.size(), writer);
}

void TOrvelSQLInsert::InsertRowInto(TOrvelTable& table,
                                    const std::vector<TOrvRecordWriter::TTarget>& targets,
                                    std::vector<TOrvValue>& row, const std::vector<bool>& held) {
  TOrvRecordWriter writer(table, params_);
  for (size_t i = 0; i < Values.size(); ++i) {
    // Held values are already in row, and only their BLOB markers are resolved. All other values
    // are evaluated into row.
    if (held[i])
      writer.ResolveBlobMarker(row[i]);
    else
      writer.Evaluate(*Values[i], &table, row[i]);
  }
  // The row is a direct insert's record: its post checks and stores it as an ordinary post
  // does, without the cursor moving to it and reading it back. A table that cannot take the
  // row refuses it as Append does.
  StoreRow(table, writer, targets, row, table.CanModify());
}

void TOrvelSQLInsert::InsertValues(TOrvelTable& table, TOrvRecordWriter& writer,
                                   const std::vector<TOrvRecordWriter::TTarget>& targets) {
  // Kept between runs, so the values of the next row reuse their storage.
  values_.resize(Values.size());
  // All values are evaluated before Append, so an evaluation error leaves no record open.
  for (size_t i = 0; i < Values.size(); ++i) writer.Evaluate(*Values[i], &table, values_[i]);
  StoreRow(table, writer, targets, values_, false);
}

void TOrvelSQLInsert::StoreRow(TOrvelTable& table, TOrvRecordWriter& writer,
                               const std::vector<TOrvRecordWriter::TTarget>& targets,
                               std::vector<TOrvValue>& row, bool direct) {
  // A direct insert brackets the post with BeginDirectInsert and EndDirectInsert; otherwise the
  // record is appended normally.
  if (direct)
    table.BeginDirectInsert();
  else
    table.Append();
  try {
    // Row and targets are indexed together, so targets must hold at least row.size() entries, as
    // TargetsOf guarantees for Values.
    for (size_t i = 0; i < row.size(); ++i) writer.Write(targets[i], row[i], 2158, -1);
    table.Post();
  } catch (...) {
    // Cancel discards the half-written record, and EndDirectInsert still pairs with its Begin on
    // the error path.
    table.Cancel();
    if (direct) table.EndDirectInsert();
    throw;
  }
  if (direct) table.EndDirectInsert();
}

void TOrvelSQLInsert::InsertSelected(TOrvQueryContext& query, TOrvelTable& table,
                                     TOrvRecordWriter& writer) {
  // The selected rows are copied first, so rows this INSERT adds are never selected again.
  std::string copy_name = "TMavrinInsert";
  // Names are tried until CommandTableExists reports none by that name, the later ones with a
  // random number added.
  while (CommandTableExists(query, copy_name, true))
    copy_name = "TMavrinInsert" + std::to_string(Random(2147483647));
  Select->IntoTable = copy_name;
  Select->IntoDatabase.clear();
  // The copy goes to memory with no database file, so it never lands in the query's database.
  Select->IntoInMemory = true;
  // The copy is run without live, and its result is only read.
  Select->Execute(query, false);
  TOrvelTable* copy = Select->GetResultDataset();
  try {
    const std::vector<TOrvRecordWriter::TTarget> targets =
        TargetsOf(static_cast<size_t>(copy->FieldCount()), writer);
    TOrvValue value;
    for (copy->First(); !copy->Eof(); copy->Next()) {
      table.Append();
      try {
        for (size_t i = 0; i < targets.size(); ++i) {
          // Fields are read by position i, matching the order of the targets.
          copy->GetFieldValue(value, static_cast<int32_t>(i), true);
          writer.Write(targets[i], value, 2159, -1);
        }
        table.Post();
      } catch (...) {
        // Cancel drops the record being written; rows already posted stay in the table.
        table.Cancel();
        throw;
      }
    }
  } catch (...) {
    DropCopy(*copy);
    throw;
  }
  // The copy is dropped on the success path as well, so it never outlives the statement.
  DropCopy(*copy);
}

}  // namespace orv
