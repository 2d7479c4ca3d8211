/*
 * Turns a script's text into command objects at construction and runs them later. The constructor
 * walks the lexer command by command, classifying and building each through the command factory
 * and checking that it used all its tokens; the accessors look only at the final command.
 */
#include "engine/sqlexec/script/orv_sql_script_processor.h"

#include "engine/common/orv_exception.h"
#include "engine/sqlexec/script/orv_sql_command_factory.h"

namespace orv {

TSQLScriptProcessor::TSQLScriptProcessor(std::string sql, const TOrvParams* params)
    : TSQLScriptProcessor(std::make_unique<TOrvelLexer>(std::move(sql), params), params) {}

TSQLScriptProcessor::TSQLScriptProcessor(std::unique_ptr<TOrvelLexer> lexer,
                                         const TOrvParams* params)
    : Lexer(std::move(lexer)), Params(params) {
  // A script without commands raises 1001 before any parsing.
  if (Lexer->CommandCount() == 0) throw EOrvException(1001);
  while (Lexer->NextCommand()) {
    const TSQLCommandKind kind = ClassifySQLCommand(*Lexer);
    Commands.push_back(CreateSQLCommand(kind, Lexer.get()));
    Commands.back()->CheckAllTokensUsed();
  }
}

TSQLScriptProcessor::~TSQLScriptProcessor() = default;

void TSQLScriptProcessor::Execute(TOrvQueryContext& query) {
  for (size_t i = 0; i < Commands.size(); ++i) {
    // After one Execute, every command but the last is null, so another call reruns only the last.
    if (Commands[i] == nullptr) continue;
    Commands[i]->Execute(query, true);
    if (i + 1 < Commands.size()) Commands[i].reset();
  }
}

TOrvelSQLCommand* TSQLScriptProcessor::LastCommand() const {
  return Commands.empty() ? nullptr : Commands.back().get();
}

bool TSQLScriptProcessor::YieldsRows() const {
  // dynamic_cast of nullptr gives nullptr, so an empty command list yields no rows.
  return dynamic_cast<TOrvelSQLCursorCommand*>(LastCommand()) != nullptr;
}

TOrvelTable* TSQLScriptProcessor::GetResultDataset() {
  TOrvelSQLCommand* last = LastCommand();
  return last == nullptr ? nullptr : last->GetResultDataset();
}

TOrvelAO* TSQLScriptProcessor::GetRoot() {
  auto* cursor = dynamic_cast<TOrvelSQLCursorCommand*>(LastCommand());
  if (cursor == nullptr) throw EOrvException(1068);
  return cursor->GetRoot();
}

}  // namespace orv
