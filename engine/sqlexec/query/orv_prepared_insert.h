#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orv_record_writer.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

class TOrvExprNodeConst;
class TOrvelSQLInsert;
class TOrvelTable;
class TOrvQueryParams;
class TParams;
class TSQLScriptProcessor;

// A query text of one INSERT ... VALUES, run again and again with new parameter values: it is
// parsed once, and each run puts the new values into the literals the parameters became. While
// other datasets hold the target table open, the table component stays attached to it between
// runs, weakly: the last of the others to close still writes the table out, and a run that
// finds no one else holding the table closes it as the ordinary run does.
class TOrvPreparedInsert {
 public:
  // Takes the parsed script and its parameters when they can be run this way: one INSERT with
  // VALUES whose every parameter is a value of its own and whose other values are constants.
  // Otherwise nullptr, and both are left to the caller.
  static std::unique_ptr<TOrvPreparedInsert> Adopt(const TOrvelLexer& unresolved,
                                                   std::unique_ptr<TSQLScriptProcessor>& processor,
                                                   std::unique_ptr<TOrvQueryParams>& params,
                                                   const TOrvQueryContext& context);
  ~TOrvPreparedInsert();
  TOrvPreparedInsert(const TOrvPreparedInsert&) = delete;
  TOrvPreparedInsert& operator=(const TOrvPreparedInsert&) = delete;

  // Runs with the values it holds.
  void Execute(TOrvQueryContext& context);
  // Takes the list's values and runs; false, with nothing done, when the parse no longer fits
  // them (a parameter's kind of literal changed, one is missing, the list's names changed) or
  // the query works on another database or session now.
  bool Run(const TParams& params, TOrvQueryContext& context);

 private:
  // A parameter that is a value of its own, and the literal it became.
  struct TSlot {
    std::string Name;
    TTokenType Kind = tktNone;
    TOrvExprNodeConst* Literal = nullptr;
    int32_t Param = -1;  // in params_
    bool OnlySlotOfParam = true;
    TToken Token;
    TOrvValue Value;
  };

  TOrvPreparedInsert() = default;
  bool SamePlace(const TOrvQueryContext& context) const;
  // The slot's new literal; false when the parameter's value is another kind of literal now.
  bool TakeValue(TSlot& slot);
  void AcquireTable(const TOrvQueryContext& context);
  // After a run: kept attached when others hold the table, else closed (raising, as the
  // ordinary run's close does, only after a run that succeeded).
  void ReleaseTable(bool succeeded);
  void DropTable();

  std::unique_ptr<TOrvQueryParams> params_;
  std::unique_ptr<TSQLScriptProcessor> processor_;
  TOrvelSQLInsert* insert_ = nullptr;
  std::vector<TSlot> slots_;
  TOrvQueryContext place_;
  bool in_memory_ = false;
  std::unique_ptr<TOrvelTable> table_;
  std::vector<TOrvRecordWriter::TTarget> targets_;  // of table_
};

}  // namespace orv
