#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/orv_lexer.h"
#include "engine/sqlexec/commands/orv_record_writer.h"
#include "engine/sqlexec/commands/orvel_sql_command.h"

namespace orv {

class TOrvelSQLInsert;
class TOrvelTable;
class TOrvQueryParams;
class TParams;
class TSQLScriptProcessor;

// A query text of one INSERT ... VALUES, run again and again with new parameter values: it is
// parsed once, and each run takes the new values as the literals the parameters became. While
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

  // Runs with the values it holds, where the text was parsed.
  void Execute();
  // Where the query runs now.
  struct TPlace {
    std::string_view SessionName;
    std::string_view DatabaseName;
    std::string_view DatabaseFileName;
    bool InMemory = false;
  };
  // Takes the list's values and runs; false, with nothing done, when the parse no longer fits
  // them (a parameter's kind of literal changed, one is missing, the list's names changed) or
  // the query works on another database or session now. An INSERT leaves the rows affected
  // as they were.
  bool Run(const TParams& params, const TPlace& place);

 private:
  // A parameter that is a value of its own, and where its value goes.
  struct TSlot {
    std::string Name;
    TTokenType Kind = tktNone;
    size_t Value = 0;    // in the INSERT's values
    int32_t Param = -1;  // in params_
    bool OnlySlotOfParam = true;
    TToken Token;
  };

  TOrvPreparedInsert() = default;
  bool SamePlace(const TPlace& place) const;
  // The slot's new literal, from the list's parameter; false when the parameter's value is
  // another kind of literal now.
  bool TakeValue(TSlot& slot, const TParams& params);
  // Opens the table where the text was parsed to run when it is not attached.
  void AcquireTable();
  // After a run: kept attached when others hold the table, else closed (raising, as the
  // ordinary run's close does, only after a run that succeeded).
  void ReleaseTable(bool succeeded);
  void DropTable();

  std::unique_ptr<TOrvQueryParams> params_;
  std::unique_ptr<TSQLScriptProcessor> processor_;
  TOrvelSQLInsert* insert_ = nullptr;
  std::vector<TSlot> slots_;
  // The row's values: the slots' literals as the text would read with the parameters' values
  // now (held), the other values as last evaluated.
  std::vector<TOrvValue> row_;
  std::vector<bool> held_;
  // Parameters whose value only their slot takes: the slot converts it itself.
  std::vector<bool> taken_by_slot_;
  TOrvQueryContext place_;
  bool in_memory_ = false;
  std::unique_ptr<TOrvelTable> table_;
  std::vector<TOrvRecordWriter::TTarget> targets_;  // of table_
};

}  // namespace orv
