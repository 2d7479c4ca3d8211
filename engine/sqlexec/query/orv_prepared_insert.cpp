#include "engine/sqlexec/query/orv_prepared_insert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/components/orvel_table.h"
#include "engine/sqlexec/commands/orv_command_table.h"
#include "engine/sqlexec/commands/orvel_sql_insert.h"
#include "engine/sqlexec/expressions/orv_expr_node_const.h"
#include "engine/sqlexec/query/orv_query_params.h"
#include "engine/sqlexec/script/orv_sql_script_processor.h"
#include "platform/params.h"
#include "platform/value_text.h"

namespace orv {

namespace {

bool IsLiteralKind(TTokenType kind) {
  return kind == tktInt || kind == tktFloat || kind == tktQuotedString;
}

// The number the SQL text of a float parameter reads as: its 15 significant digits. A normal
// number whose shortest exact text has no more digits is the nearest such one to itself (a
// double's precision is finer than half a step of 15 digits), so it comes back unchanged
// without going through the text.
double AsSqlFloat(double number) {
  if (number == 0) return 0;
  // A multiple of a small power of two, number = t / 2^m, is exactly the decimal t * 5^m /
  // 10^m: below 10^15 that needs no more than 15 digits. Prices and counts mostly are such.
  double scaled = number;
  double fives = 1;
  for (int m = 0; m <= 8 && std::fabs(scaled) < 1e15; ++m, scaled *= 2, fives *= 5)
    if (scaled == std::trunc(scaled)) {
      if (std::fabs(scaled) * fives < 1e15) return number;
      break;
    }
  if (std::isnormal(number)) {
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
    int digits = 0;
    for (const char* c = text; c != written.ptr && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    if (written.ec == std::errc() && digits <= 15) return number;
  }
  return StrToFloat(FloatToStr(number, '.'), '.');
}

}  // namespace

std::unique_ptr<TOrvPreparedInsert> TOrvPreparedInsert::Adopt(
    const TOrvelLexer& unresolved, std::unique_ptr<TSQLScriptProcessor>& processor,
    std::unique_ptr<TOrvQueryParams>& params, const TOrvQueryContext& context) {
  if (processor == nullptr || processor->Commands.size() != 1 || unresolved.CommandCount() != 1)
    return nullptr;
  auto* insert = dynamic_cast<TOrvelSQLInsert*>(processor->Commands[0].get());
  if (insert == nullptr || insert->Select != nullptr || insert->Values.empty() ||
      insert->ValuePositions.size() != insert->Values.size())
    return nullptr;
  const TOrvelLexer& resolved = *processor->Lexer;
  const int32_t count = unresolved.Commands()[0].TokenCount;
  std::unique_ptr<TOrvPreparedInsert> prepared(new TOrvPreparedInsert());
  std::vector<bool> is_slot(insert->Values.size(), false);
  // The first run stores the literals as the text was parsed.
  prepared->row_.resize(insert->Values.size());
  for (int32_t k = 0; k < count; ++k) {
    const TToken token = unresolved.Token(0, k);
    if (token.TokenType != tktParam) continue;
    size_t value = 0;
    while (value < insert->ValuePositions.size() && insert->ValuePositions[value] != k) ++value;
    // A parameter anywhere else is part of what was parsed.
    if (value == insert->ValuePositions.size() || k + 1 >= count) return nullptr;
    auto* literal = dynamic_cast<TOrvExprNodeConst*>(insert->Values[value]->Root.get());
    const TTokenType kind = resolved.Token(0, k).TokenType;
    const TTokenType next = resolved.Token(0, k + 1).TokenType;
    if (literal == nullptr || !IsLiteralKind(kind) ||
        (next != tktComma && next != tktRightParenthesis))
      return nullptr;
    TSlot slot;
    slot.Name = token.Text;
    slot.Kind = kind;
    slot.Value = value;
    prepared->row_[value] = literal->Value;
    prepared->slots_.push_back(std::move(slot));
    is_slot[value] = true;
  }
  // Anything evaluated afresh, such as a sub-query, might keep what it found the first time.
  for (size_t i = 0; i < insert->Values.size(); ++i)
    if (!is_slot[i] && !insert->Values[i]->IsConstant()) return nullptr;
  for (TSlot& slot : prepared->slots_) {
    slot.Param = params->IndexOf(slot.Name);
    if (slot.Param < 0) return nullptr;
  }
  for (TSlot& slot : prepared->slots_)
    for (const TSlot& other : prepared->slots_)
      if (&other != &slot && other.Param == slot.Param) slot.OnlySlotOfParam = false;
  prepared->taken_by_slot_.assign(static_cast<size_t>(params->Count()), false);
  prepared->held_ = is_slot;
  for (const TSlot& slot : prepared->slots_)
    if (slot.OnlySlotOfParam) prepared->taken_by_slot_[static_cast<size_t>(slot.Param)] = true;
  prepared->insert_ = insert;
  prepared->place_ = context;
  prepared->in_memory_ = insert->IntoInMemory || context.InMemory;
  prepared->processor_ = std::move(processor);
  prepared->params_ = std::move(params);
  return prepared;
}

TOrvPreparedInsert::~TOrvPreparedInsert() {
  if (table_ != nullptr) DropTable();
}

bool TOrvPreparedInsert::SamePlace(const TPlace& place) const {
  return place.SessionName == place_.SessionName && place.DatabaseName == place_.DatabaseName &&
         place.DatabaseFileName == place_.DatabaseFileName && place.InMemory == place_.InMemory;
}

bool TOrvPreparedInsert::Run(const TParams& params, const TPlace& place) {
  if (!SamePlace(place)) return false;
  try {
    if (!params_->Refresh(params, taken_by_slot_)) return false;
    for (TSlot& slot : slots_)
      if (!TakeValue(slot, params)) return false;
  } catch (const std::exception&) {
    // A missing parameter: the ordinary run reports it.
    return false;
  }
  Execute();
  return true;
}

bool TOrvPreparedInsert::TakeValue(TSlot& slot, const TParams& params) {
  TOrvValue& value = row_[slot.Value];
  TOrvValue& listed = params_->ValueAt(slot.Param);
  if (slot.OnlySlotOfParam) {
    // The list's value would only be handed on: the literal is made from the parameter
    // directly, and the list holds none, as though the slot had taken it over.
    ParamToValue(*params[slot.Param], value);
    listed.Clear();
  } else {
    value = listed;
  }
  // The commonest types are the literal the lexer and parser would make of them: text as it
  // is, NULL when empty; an integer as itself; a float as its text reads.
  if (value.DataType() == ftString && slot.Kind == tktQuotedString) return true;
  if (value.DataType() == ftInteger && slot.Kind == tktInt) return true;
  if (value.DataType() == ftFloat && slot.Kind == tktFloat) {
    if (value.IsNull()) return true;
    double number = 0;
    if (value.DataSize() >= 8) std::memcpy(&number, value.Data(), 8);
    // Through the text the SQL carries, which keeps 15 digits.
    const double read = AsSqlFloat(number);
    if (value.DataSize() < 8 || std::memcmp(&read, &number, sizeof read) != 0) value.SetFloat(read);
    return true;
  }
  // The lexer reads the parameter from the list.
  if (slot.OnlySlotOfParam) listed = std::move(value);
  slot.Token.TokenType = tktParam;
  slot.Token.Text = slot.Name;
  slot.Token.WideText.clear();
  ResolveParam(*params_, slot.Token);
  // Another kind of literal may have been parsed into another expression.
  if (slot.Token.TokenType != slot.Kind) return false;
  TOrvExpression::LiteralValue(slot.Token, value);
  return true;
}

void TOrvPreparedInsert::Execute() {
  AcquireTable();
  try {
    insert_->InsertRowInto(*table_, targets_, row_, held_);
  } catch (...) {
    ReleaseTable(false);
    throw;
  }
  ReleaseTable(true);
}

void TOrvPreparedInsert::AcquireTable() {
  if (table_ != nullptr) {
    if (table_->Active() && table_->ReclaimTable()) {
      // The cursor lists the rows it posted, which no run looks at again: each run starts with
      // an empty list, as a component opened for it does.
      table_->ForgetPostedRecords();
      return;
    }
    DropTable();
  }
  table_ = OpenAppendTable(place_, insert_->TableName, insert_->Password, in_memory_);
  try {
    targets_ = insert_->ValueTargets(*table_);
  } catch (...) {
    table_.reset();
    throw;
  }
}

void TOrvPreparedInsert::ReleaseTable(bool succeeded) {
  // Only a table of the database's own store is kept between runs.
  if (!in_memory_ && table_->HoldTableWeakly()) return;
  std::unique_ptr<TOrvelTable> table = std::move(table_);
  if (succeeded) table->Close();
}

void TOrvPreparedInsert::DropTable() {
  std::unique_ptr<TOrvelTable> table = std::move(table_);
  if (table->Active()) table->ReclaimTable();
}

}  // namespace orv
