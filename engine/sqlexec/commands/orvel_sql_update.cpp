/*
 * Parses an UPDATE command, then replaces the lexer's current command with a SELECT of the SET
 * columns from the target table, carrying over the WHERE tokens, so that the SELECT's result is
 * the table filtered by the condition. Execute runs that SELECT and binds every SET expression to
 * its root. It then edits each visible record under the dataset session lock and counts posted
 * rows into RowsAffected. UpdateImages is tried first and changes record images directly; when it
 * declines, UpdateRows edits row by row, evaluating all values before writing any.
 */
#include "engine/sqlexec/commands/orvel_sql_update.h"

#include "engine/common/orv_exception.h"
#include "engine/components/orvel_data_manager.h"
#include "engine/components/orvel_session.h"
#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orv_command_table.h"
#include "engine/sqlexec/commands/orv_record_writer.h"
#include "engine/sqlexec/expressions/orv_record_assignment.h"
#include "engine/sqlexec/operators/orvel_ao_table.h"

namespace orv {

namespace {

// Builds a synthetic token whose line and column come from place, so errors raised while parsing
// the rewritten SELECT point into the original UPDATE text.
TToken MadeToken(const TToken& place, TTokenType kind, uint8_t word, std::string text) {
  TToken token;
  token.TokenType = kind;
  token.ReservedWord = word;
  token.Text = std::move(text);
  token.Line = place.Line;
  token.Column = place.Column;
  return token;
}

// A name in the rewritten SELECT: a reserved word used as a name must stay one.
TToken NameToken(TToken token) {
  // A reserved word used as a column or table name is turned into a bracketed string, with its
  // word code set to kAnyReservedWord, so the SELECT parser reads it as a name and not as a
  // keyword.
  if (token.TokenType == tktReservedWord) {
    token.TokenType = tktBracketedString;
    token.ReservedWord = kAnyReservedWord;
  }
  return token;
}

}  // namespace

// Parsing, including the rewrite into Select, happens in the constructor. params_ is kept for the
// record writer that UpdateRows builds.
TOrvelSQLUpdate::TOrvelSQLUpdate(TOrvelLexer* lexer)
    : TOrvelSQLCommand(lexer), params_(lexer->Params()) {
  Parse();
}

TOrvelSQLUpdate::~TOrvelSQLUpdate() = default;

// Used where input ends but more was required; there is no token text to show, so only the current
// token's line goes into the message.
void TOrvelSQLUpdate::FailAtEnd(int code) const {
  throw EOrvException::Fmt(code, {}, Token.Line);
}

void TOrvelSQLUpdate::Parse() {
  // Parsing begins on the UPDATE keyword itself; start keeps it so the synthesized "select" token
  // carries its position.
  if (!Lexer->GetCurrentToken(Token)) throw EOrvException(2082);
  const TToken start = Token;
  NextToken();
  // After MEMORY a missing name is error 2151; without MEMORY it is 2083.
  if (AtWord(rwMEMORY)) {
    IntoInMemory = true;
    NextToken();
    if (!AtName()) FailAtToken(2151);
  } else if (!AtName()) {
    FailAtToken(2083);
  }
  TableName = Token.Text;
  const TToken table = Token;
  NextToken();
  if (AtWord(rwPASSWORD)) {
    NextToken();
    if (!AtKind(tktQuotedString)) FailAtToken(2084);
    Password = Token.Text;
    NextToken();
  }
  if (!AtWord(rwSET)) FailAtToken(2085);
  // SET must be followed by at least one token; end of input here is 2087.
  if (!NextToken()) FailAtEnd(2087);
  std::vector<TToken> columns;
  ParseAssignments(columns);
  int32_t where_begin = -1;
  int32_t where_end = -1;
  if (AtWord(rwWHERE)) {
    // The position is taken on the WHERE token and again after the condition; Rewrite copies the
    // current command's tokens between the two, so the WHERE keyword itself is carried over.
    where_begin = Lexer->GetPosition();
    NextToken();
    // A WHERE with nothing after it, or a condition that parses to an empty expression, is error
    // 1090.
    if (AtKind(tktNone)) FailAtToken(1090);
    TOrvExpression condition(Lexer);
    condition.ParseCondition();
    SyncToken();
    if (condition.IsEmpty()) FailAtToken(1090);
    where_end = Lexer->GetPosition();
  }
  // A trailing token is remembered instead of rejected here, because Rewrite replaces the command
  // and the SELECT would never see it; CheckAllTokensUsed reports it as 2069.
  if (!AtKind(tktNone)) {
    has_leftover_ = true;
    leftover_ = Token;
  }
  Rewrite(start, table, columns, where_begin, where_end);
}

// Reads name = value pairs separated by commas, keeping ColumnNames, columns and Values
// index-aligned. It stops with Token on end of input or WHERE.
void TOrvelSQLUpdate::ParseAssignments(std::vector<TToken>& columns) {
  for (;;) {
    if (!AtName()) FailAtToken(2156);
    ColumnNames.push_back(Token.Text);
    columns.push_back(Token);
    NextToken();
    // The "=" sign arrives as a tktString token with that text; any other token is error 2086.
    if (!AtKind(tktString) || Token.Text != "=") FailAtToken(2086);
    if (!NextToken()) FailAtEnd(2087);
    auto value = std::make_unique<TOrvExpression>(Lexer);
    value->ParseValue();
    SyncToken();
    if (value->IsEmpty()) FailAtToken(1090);
    Values.push_back(std::move(value));
    if (AtKind(tktNone) || AtWord(rwWHERE)) return;
    // After a value only a comma, WHERE or end of input is accepted.
    if (!AtKind(tktComma)) FailExpected(2088, ",");
    if (!NextToken()) FailAtEnd(2087);
  }
}

// For example, UPDATE t SET a = 1, b = 2 WHERE c > 0 becomes select a , b from t WHERE c > 0. Only
// the target names enter the select list, not the SET values. The result must pass
// CheckSingleTableSelect.
void TOrvelSQLUpdate::Rewrite(const TToken& start, const TToken& table,
                              const std::vector<TToken>& columns, int32_t where_begin,
                              int32_t where_end) {
  std::vector<TToken> tokens;
  tokens.push_back(MadeToken(start, tktReservedWord, rwSELECT, "select"));
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) tokens.push_back(MadeToken(columns[i], tktComma, kAnyReservedWord, ","));
    tokens.push_back(NameToken(columns[i]));
  }
  tokens.push_back(MadeToken(table, tktReservedWord, rwFROM, "from"));
  // MEMORY is kept so the SELECT opens the same in-memory table the UPDATE named.
  if (IntoInMemory) tokens.push_back(MadeToken(table, tktReservedWord, rwMEMORY, "memory"));
  tokens.push_back(NameToken(table));
  // Without the password the SELECT could not open an encrypted table.
  if (!Password.empty()) {
    tokens.push_back(MadeToken(table, tktReservedWord, rwPASSWORD, "password"));
    tokens.push_back(MadeToken(table, tktQuotedString, kAnyReservedWord, Password));
  }
  const int32_t command = Lexer->CurrentCommand();
  // With no WHERE, where_begin is -1 and the loop copies nothing.
  for (int32_t i = where_begin; i >= 0 && i < where_end; ++i)
    tokens.push_back(Lexer->Token(command, i));
  Lexer->ReplaceCurrentCommand(tokens);
  Select = std::make_unique<TOrvelSQLSelect>(Lexer);
  // The SELECT has consumed the replaced command; Token is brought back in step with the lexer.
  SyncToken();
  CheckSingleTableSelect(*Select);
}

// A leftover token saved by Parse takes precedence and is put back into Token, so the 2069 error
// points at it.
void TOrvelSQLUpdate::CheckAllTokensUsed() {
  if (has_leftover_) {
    Token = leftover_;
    FailAtToken(2069);
  }
  SyncToken();
  if (Token.TokenType != tktNone) FailAtToken(2069);
}

// count grows as each row is posted, so after a failure RowsAffected still reports the rows
// already changed. Error 2157, the code UpdateRows hands to writer.Write, reports -1 instead.
void TOrvelSQLUpdate::Execute(TOrvQueryContext& query, bool live) {
  int32_t count = 0;
  try {
    TOrvelAOTable& root = RunTargetSelect(*Select, query, live);
    TOrvelTable& table = *root.ResultTable;
    // The lock spans binding and every edit and is released when this scope ends, including when
    // an exception leaves it.
    TOrvelSessionLock lock(table.DatasetSession());
    // Field references in each SET value are bound to the SELECT's root, so they read the row
    // being edited.
    for (std::unique_ptr<TOrvExpression>& value : Values) value->Bind(&root);
    UpdateRows(root, table, count);
  } catch (const EOrvException& e) {
    query.RowsAffected = e.NativeError() == 2157 ? -1 : count;
    throw;
  } catch (...) {
    query.RowsAffected = count;
    throw;
  }
  query.RowsAffected = count;
}

// Returns false before any row is touched when the table has no data manager, or when any value
// has no root tree or cannot be compiled by assignments.Add. resolve maps a field node to its
// table field number through root. When every value compiles, EditDirectRecords applies all of
// them to each listed row's image, and count is passed along.
bool TOrvelSQLUpdate::UpdateImages(TOrvelAOTable& root, TOrvelTable& table,
                                   const std::vector<TOrvRecordWriter::TTarget>& targets,
                                   const std::vector<int32_t>& rows, int32_t& count) {
  const TOrvelDataManager* manager = table.DataManager();
  if (manager == nullptr) return false;
  const TOrvelTableFiles& files = manager->Table();
  auto resolve = [&root](const TOrvExprNodeField& field, int32_t& field_no) {
    return root.ReadsTableField(field, field_no);
  };
  TOrvRecordAssignments assignments;
  // This is all or nothing: one value that cannot be compiled sends every row down the row-by-row
  // path.
  for (size_t i = 0; i < Values.size(); ++i)
    if (Values[i]->Root == nullptr || !assignments.Add(targets[i].FieldNo, *Values[i]->Root,
                                                       files.Geometry(), files.Fields(), resolve))
      return false;
  table.EditDirectRecords(
      rows,
      [&assignments](const uint8_t* stored, uint8_t* image) { assignments.Apply(stored, image); },
      count);
  return true;
}

void TOrvelSQLUpdate::UpdateRows(TOrvelAOTable& root, TOrvelTable& table, int32_t& count) {
  TOrvRecordWriter writer(table, params_);
  std::vector<TOrvRecordWriter::TTarget> targets;
  // targets[i] is the table field written by Values[i], resolved by name through the writer.
  for (const std::string& name : ColumnNames) targets.push_back(writer.FieldByName(name));
  // Each row the condition selected is changed once, in the list's order, whether its new
  // values keep it in the filtered set, move it within it or take it out. Edits keep physical
  // record numbers, so the list as it stands now names them all.
  const TmvIntArray& visible = table.VisibleRecords();
  const std::vector<int32_t> rows(visible.begin(), visible.end());
  if (UpdateImages(root, table, targets, rows, count)) return;
  std::vector<TOrvValue> values(Values.size());
  // For an AutoInc target, held keeps the row's value from before the write, or -1 when that value
  // is NULL; for other targets it stays -1.
  std::vector<int32_t> held(Values.size(), -1);
  for (const int32_t record : rows) {
    // If evaluation or any write throws, the edit is cancelled, so that row keeps its old values
    // and is not counted.
    table.BeginDirectEdit(record);
    try {
      // Every value is computed from the row as it was, as SQL assigns them all at once.
      for (size_t i = 0; i < Values.size(); ++i) {
        writer.Evaluate(*Values[i], nullptr, values[i]);
        if (targets[i].DataType == ftAutoInc) {
          TOrvValue current;
          // Reads the record's current value of the AutoInc field before any write replaces it.
          table.GetFieldValue(current, targets[i].FieldNo, true);
          held[i] = current.IsNull() ? -1 : current.AsInteger();
        }
      }
      for (size_t i = 0; i < Values.size(); ++i)
        writer.Write(targets[i], values[i], 2157, held[i]);
      table.PostDirectEdit();
    } catch (...) {
      table.CancelDirectEdit();
      throw;
    }
    ++count;
  }
}

}  // namespace orv
