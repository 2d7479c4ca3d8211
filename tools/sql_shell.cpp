/*
 * Runs the orvdb sql command. RunOrvdbSql parses the arguments; a TSqlShell then opens the
 * database, which is either a folder of table files or a container file, and builds a runner for
 * it. It feeds lines to Process from the single STATEMENT, the terminal or a stream. Process hands
 * each line either to DotCommand or to a TSqlStatementSplitter, and each complete statement goes
 * to Execute, which prints the rows or the affected count from the runner's result. The output
 * mode, header setting, quit flag and .read depth are shell members shared by every nested run, so
 * a .mode inside a .read file still holds after that file ends.
 */
#include "tools/sql_shell.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_database.h"
#include "platform/codepage.h"
#include "tools/cli_arguments.h"
#include "tools/orvdb_cli.h"
#include "tools/sql_line_reader.h"
#include "tools/sql_params.h"
#include "tools/sql_result_printer.h"
#include "tools/sql_statement_splitter.h"

namespace orv {

namespace {

constexpr const char* kSqlUsage =
    "usage: orvdb sql DB [STATEMENT] [--csv] [--param NAME=VALUE]...\n"
    "Runs SQL statements on DB (a container file or a folder of table files): STATEMENT, or\n"
    "the \";\"-separated statements read from standard input (with a prompt and line editing\n"
    "when it is a terminal). Queries print an aligned table, or RFC 4180 CSV with --csv; other\n"
    "statements print the number of rows they changed. --param NAME=VALUE binds :NAME; VALUE\n"
    "binds as an integer when it is a whole number, as a float when it is a decimal number\n"
    "(2.5, 1e-3), otherwise as text; 'VALUE' in single quotes is always text.\n"
    "--password PW opens an encrypted container (else ORVDB_PASSWORD), --table-password PW\n"
    "encrypted tables (else ORVDB_TABLE_PASSWORD).\n"
    "Lines starting with \".\" are shell commands:\n"
    "  .tables              one table name per line\n"
    "  .schema [TABLE]      fields and indexes of TABLE, or of every table\n"
    "  .mode csv|table      how queries print\n"
    "  .headers on|off      whether queries print a header line\n"
    "  .read FILE           runs the statements of FILE\n"
    "  .help                this text\n"
    "  .quit, .exit         ends the shell\n"
    "Exit status: 0 success, 1 a failed statement or command (standard input not a terminal),\n"
    "2 usage error.\n";

constexpr const char* kPrompt = "orvdb> ";
constexpr const char* kContinuationPrompt = "   ...> ";
// Limits .read recursion: the check refuses the seventeenth nested .read, so a file that reads
// itself stops with a report instead of recursing without end.
constexpr int kMaxReadDepth = 16;

// The shell keeps a reference to this struct, so it must outlive the TSqlShell, as the local in
// RunOrvdbSql does.
struct TSqlCommandLine {
  std::string db;
  std::optional<std::string> statement;
  std::optional<std::string> password, table_password;
  std::vector<std::string> params;
  bool csv = false;
  bool help = false;
};

// The option tables point into fields of line, so parsing fills it directly; the operands left
// over are DB and an optional STATEMENT. --help returns before the operand count is checked, so
// "orvdb sql --help" needs no DB.
TSqlCommandLine ParseSqlCommandLine(const std::vector<std::string>& args) {
  TSqlCommandLine line;
  const TCliValueOption values[] = {{"--password", &line.password},
                                    {"--table-password", &line.table_password}};
  const TCliFlagOption flags[] = {{"--csv", &line.csv}, {"--help", &line.help}, {"-h", &line.help}};
  const TCliListOption lists[] = {{"--param", &line.params}};
  const std::vector<std::string> operands = ParseCliArguments(args, values, flags, lists);
  if (line.help) return line;
  if (operands.empty() || operands.size() > 2)
    throw TCliUsageError{"sql takes DB and at most one STATEMENT"};
  line.db = operands[0];
  if (operands.size() == 2) line.statement = operands[1];
  return line;
}

// An option given on the command line wins even when it is empty; an unset variable gives the
// empty string.
std::string OptionOrEnvironment(const std::optional<std::string>& option, const char* variable) {
  if (option) return *option;
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words of a dot command; "..." or '...' hold a word with blanks.
std::vector<std::string> DotWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && Blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    // An unclosed quote takes the rest of the line. After a closing quote the next character
    // starts a new word, so .read "my file.sql" gives ".read" and "my file.sql".
    if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) word += line[i++];
      // Steps over the closing quote, or past the end when the quote was never closed.
      ++i;
    } else {
      while (i < line.size() && !Blank(line[i])) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The constructor connects and builds the runner, Main reads and runs the input, and the
// destructor releases the runner before the database.
class TSqlShell {
 public:
  TSqlShell(const TSqlCommandLine& line, std::ostream& out, std::ostream& err, Env* env,
            const TSqlRunnerFactory& factory)
      : line_(line), out_(out), err_(err), env_(env), engine_(env) {
    // --csv only sets the starting mode; .mode can change it later.
    mode_ = line.csv ? TSqlOutputMode::Csv : TSqlOutputMode::Table;
    BindSqlParams(line.params, params_);
    Connect();
    // A null factory falls back to NewSqlRunner; the runner is built only after Connect has filled
    // connection_.
    runner_ = factory ? factory(connection_) : NewSqlRunner(connection_);
  }
  // The runner is torn down while the database it was given is still open.
  ~TSqlShell() {
    runner_.reset();
    if (database_) database_->Close();
  }

  // A STATEMENT operand stops at its first error. std::cin in interactive use gets the terminal
  // reader; any other stream stops on errors only when not interactive. Interactive runs always
  // exit with kOrvdbOk, since each error was reported and the session went on.
  int Main(std::istream& in, bool interactive) {
    bool ok = true;
    if (line_.statement) {
      std::istringstream text(*line_.statement);
      ok = Process(*NewStreamLineReader(text), "", true);
    } else if (interactive && &in == &std::cin) {
      ok = Process(*NewTerminalLineReader(out_), "", false);
      // A newline is written after the last prompt when input ended without .quit.
      if (!quit_) out_ << '\n';
    } else {
      ok = Process(*NewStreamLineReader(in), "", !interactive);
    }
    // This parses as (ok || interactive) ? kOrvdbOk : kOrvdbFailed.
    return ok || interactive ? kOrvdbOk : kOrvdbFailed;
  }

 private:
  // A folder becomes a DatabaseName with a trailing slash ("data" gives "data/") and nothing is
  // opened. A file is opened as a container with the container password, and connection_ then
  // points at it. Either way the table password comes from --table-password or
  // ORVDB_TABLE_PASSWORD.
  void Connect() {
    const std::string& path = line_.db;
    connection_.Environment = env_;
    connection_.TablePassword = OptionOrEnvironment(line_.table_password, "ORVDB_TABLE_PASSWORD");
    if (env_->DirectoryExists(path)) {
      connection_.DatabaseName = path.back() == '/' ? path : path + "/";
      return;
    }
    if (!env_->FileExists(path)) throw TCliFailure{fmt::format("{}: no such database", path)};
    database_ = std::make_unique<TOrvelDatabase>();
    database_->SetDatabaseName("orvdb sql");
    database_->SetDatabaseFileName(path);
    database_->SetPassword(OptionOrEnvironment(line_.password, "ORVDB_PASSWORD"));
    database_->Open();
    // Open can return without connecting; that case becomes a TCliFailure naming the path.
    if (!database_->Connected())
      throw TCliFailure{fmt::format("{}: the database cannot be opened", path)};
    connection_.Database = database_.get();
    connection_.DatabaseName = database_->DatabaseName();
  }

  // Runs the lines of reader; false when a statement or command failed and stop_on_error
  // ended the run there.
  bool Process(TSqlLineReader& reader, const std::string& source, bool stop_on_error) {
    TSqlStatementSplitter splitter;
    bool ok = true;
    int64_t line_no = 0;
    const auto where = [&](int64_t line) -> std::string {
      if (reader.Interactive() || line_.statement) return {};
      return source.empty() ? fmt::format("line {}: ", line)
                            : fmt::format("{} line {}: ", source, line);
    };
    std::string text;
    // The prompt shows whether the splitter is mid-statement, and Pending also scans what was
    // added. quit_, set by .quit even inside a nested .read, ends every enclosing loop.
    while (!quit_ && reader.ReadLine(splitter.Pending() ? kContinuationPrompt : kPrompt, text)) {
      ++line_no;
      const size_t first = text.find_first_not_of(" \t");
      // A dot command is recognized only at the start of a statement, so a line starting with "."
      // inside an unfinished statement stays SQL. The "\n" added for it keeps the splitter's line
      // count equal to line_no.
      if (!splitter.Pending() && first != std::string::npos && text[first] == '.') {
        splitter.Add("\n");
        if (!DotCommand(text.substr(first), where(line_no))) {
          ok = false;
          if (stop_on_error) return false;
        }
        continue;
      }
      splitter.Add(text);
      splitter.Add("\n");
      std::string statement;
      while (splitter.Next(statement)) {
        // StatementLine gives the line the statement began on, which is earlier than line_no when
        // the statement spans several lines.
        if (!Execute(statement, where(splitter.StatementLine()))) {
          ok = false;
          if (stop_on_error) return false;
        }
      }
    }
    // After .quit, any text not yet ended by ";" is discarded, not run.
    if (quit_) return ok;
    // At end of input a last statement without ";" still runs; its failure marks the result, but
    // nothing is left to stop.
    if (std::optional<std::string> rest = splitter.Finish())
      if (!Execute(*rest, where(splitter.StatementLine()))) ok = false;
    return ok;
  }

  void Report(const std::string& where, const std::string& message) {
    err_ << "orvdb: sql: " << where << message << '\n';
  }

  bool Execute(const std::string& statement, const std::string& where) {
    // Every failure, including the text conversion, is reported with the location and gives false.
    // TCliFailure text is printed as it is; other exception messages are converted from CP1251 to
    // UTF-8.
    try {
      const std::string sql = CliToEngineText(statement, "the statement");
      TSqlResult result = runner_->Run(sql, params_);
      if (result.Rows) {
        PrintSqlRows(*result.Rows, mode_, headers_, out_);
      } else if (result.RowsAffected >= 0) {
        out_ << result.RowsAffected << (result.RowsAffected == 1 ? " row" : " rows")
             << " affected\n";
      }
      return true;
    } catch (const TCliFailure& e) {
      Report(where, e.text);
    } catch (const std::exception& e) {
      Report(where, Cp1251ToUtf8(e.what()));
    }
    return false;
  }

  // Runs an orvdb command on the same database with the same passwords.
  bool Orvdb(std::vector<std::string> args, std::ostream& out) {
    // Only passwords given as options are passed on; the sub-command uses the same env_ and
    // reports to the shell's error stream.
    if (line_.password) args.push_back("--password=" + *line_.password);
    if (line_.table_password) args.push_back("--table-password=" + *line_.table_password);
    return RunOrvdb(args, out, err_, env_) == kOrvdbOk;
  }

  bool DotCommand(const std::string& text, const std::string& where) {
    const std::vector<std::string> words = DotWords(text);
    // words is never empty here, because Process passes only text whose first character is ".", so
    // words[0] is the command name.
    const std::string& name = words[0];
    const size_t operands = words.size() - 1;
    const auto misuse = [&](const char* form) {
      Report(where, fmt::format("usage: {}", form));
      return false;
    };
    // Process sees quit_ after this returns and stops reading.
    if (name == ".quit" || name == ".exit") {
      quit_ = true;
      return true;
    }
    if (name == ".help") {
      out_ << kSqlUsage;
      return true;
    }
    if (name == ".tables") {
      if (operands != 0) return misuse(".tables");
      return Orvdb({"tables", line_.db}, out_);
    }
    if (name == ".schema") {
      if (operands > 1) return misuse(".schema [TABLE]");
      if (operands == 1) return Orvdb({"schema", line_.db, words[1]}, out_);
      // Without TABLE, the table names are captured into a string, one per line, and each name
      // gets its own schema command.
      std::ostringstream names;
      if (!Orvdb({"tables", line_.db}, names)) return false;
      std::istringstream list(names.str());
      bool ok = true;
      for (std::string table; std::getline(list, table);)
        ok = Orvdb({"schema", line_.db, table}, out_) && ok;
      return ok;
    }
    if (name == ".mode") {
      if (operands == 1 && words[1] == "csv")
        mode_ = TSqlOutputMode::Csv;
      else if (operands == 1 && words[1] == "table")
        mode_ = TSqlOutputMode::Table;
      else
        return misuse(".mode csv|table");
      return true;
    }
    if (name == ".headers") {
      if (operands == 1 && words[1] == "on")
        headers_ = true;
      else if (operands == 1 && words[1] == "off")
        headers_ = false;
      else
        return misuse(".headers on|off");
      return true;
    }
    if (name == ".read") {
      if (operands != 1) return misuse(".read FILE");
      return Read(words[1], where);
    }
    Report(where, fmt::format("unknown command \"{}\"; \".help\" lists the commands", name));
    return false;
  }

  bool Read(const std::string& path, const std::string& where) {
    // read_depth_ counts the .read files being processed at this moment.
    if (read_depth_ >= kMaxReadDepth) {
      Report(where, fmt::format("{}: .read is nested more than {} deep", path, kMaxReadDepth));
      return false;
    }
    FileOpenOptions options;
    options.read_only = true;
    std::unique_ptr<OsFile> file = env_->Open(path, options);
    // A file that cannot be opened gives size -1 and is reported as unreadable. An empty file
    // reads as no text and runs nothing.
    const int64_t size = file ? file->Size() : -1;
    std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (size < 0 || (size > 0 && file->ReadAt(0, text.data(), size) != size)) {
      Report(where, fmt::format("{}: cannot read the file", path));
      return false;
    }
    file.reset();
    // A leading UTF-8 byte order mark is dropped, so it cannot join the first statement or hide a
    // dot command on the first line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::istringstream in(text);
    ++read_depth_;
    // A .read file always stops at its first error, even in an interactive shell, and its path
    // prefixes its messages. Its failure returns to the caller as a failed command.
    const bool ok = Process(*NewStreamLineReader(in), path, true);
    --read_depth_;
    return ok;
  }

  const TSqlCommandLine& line_;
  std::ostream& out_;
  std::ostream& err_;
  Env* env_;
  // This member is declared before database_ and runner_, so it is built before them and destroyed
  // after them, and the engine scope outlives everything opened in it.
  TOrvelEngineScope engine_;
  std::unique_ptr<TOrvelDatabase> database_;
  TSqlConnection connection_;
  TParams params_;
  std::unique_ptr<TSqlRunner> runner_;
  TSqlOutputMode mode_ = TSqlOutputMode::Table;
  bool headers_ = true;
  bool quit_ = false;
  int read_depth_ = 0;
};

}  // namespace

// Help is printed before any database is opened, and a null env falls back to Env::Default(). The
// shell lives only within this expression, which keeps its reference to line valid.
int RunOrvdbSql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, bool interactive, Env* env, const TSqlRunnerFactory& runner) {
  return RunCliCommand("orvdb", args, kSqlUsage, out, err, [&] {
    const TSqlCommandLine line = ParseSqlCommandLine(args);
    if (line.help) {
      out << kSqlUsage;
      return kOrvdbOk;
    }
    return TSqlShell(line, out, err, env ? env : Env::Default(), runner).Main(in, interactive);
  });
}

}  // namespace orv
