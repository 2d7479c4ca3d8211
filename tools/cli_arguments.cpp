/*
 * Shared command-line handling: ParseCliArguments sorts the arguments after the command into
 * operands and into option slots owned by the caller, CliToEngineText converts UTF-8 to code page
 * 1251 only when the conversion round-trips, and RunCliCommand answers help and version before
 * calling run. A TCliUsageError becomes status 2 with a hint to use --help, TCliFailure and other
 * std::exception types become status 1 with the command name, and on success the result of run is
 * returned.
 */
#include "tools/cli_arguments.h"

#include <fmt/format.h>

#include "platform/codepage.h"

namespace orv {

std::vector<std::string> ParseCliArguments(const std::vector<std::string>& args,
                                           std::span<const TCliValueOption> values,
                                           std::span<const TCliFlagOption> flags,
                                           std::span<const TCliListOption> lists) {
  std::vector<std::string> operands;
  const std::string command = args.empty() ? std::string() : args[0];
  bool options_end = false;
  // Starts at 1 because args[0] is the command.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After --, a lone -, an empty string or anything not starting with - is an operand.
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    bool* flag = nullptr;
    for (const TCliFlagOption& candidate : flags)
      if (arg == candidate.name) flag = candidate.slot;
    if (flag != nullptr) {
      *flag = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    std::optional<std::string>* slot = nullptr;
    for (const TCliValueOption& candidate : values)
      if (option == candidate.name) slot = candidate.slot;
    std::vector<std::string>* list = nullptr;
    for (const TCliListOption& candidate : lists)
      if (option == candidate.name) list = candidate.slot;
    if (slot == nullptr && list == nullptr)
      throw TCliUsageError{fmt::format("unknown option \"{}\" for {}", option, command)};
    std::string value;
    if (equals != std::string::npos)
      value = arg.substr(equals + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    else
      throw TCliUsageError{fmt::format("option {} needs a value", option)};
    if (list != nullptr)
      list->push_back(std::move(value));
    else
      *slot = std::move(value);
  }
  return operands;
}

std::string CliToEngineText(const std::string& utf8, const char* what) {
  std::string text = Utf8ToCp1251(utf8);
  // A character with no code page 1251 form does not come back unchanged, so the text is refused
  // rather than stored altered.
  if (Cp1251ToUtf8(text) != utf8)
    throw TCliFailure{
        fmt::format("{} \"{}\" has characters that code page 1251 cannot hold", what, utf8)};
  return text;
}

std::string CliVersionText(const char* tool) {
  return fmt::format("{} (Orvabase) {}\nCopyright (C) {} the Orvabase developers.\n", tool,
                     ORV_VERSION, ORV_COPYRIGHT_YEAR);
}

int RunCliCommand(const char* tool, const std::vector<std::string>& args, const char* usage,
                  std::ostream& out, std::ostream& err, const std::function<int()>& run) {
  if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    out << usage
        << "\n      --help     display this help and exit\n"
           "      --version  output version information and exit\n";
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    out << CliVersionText(tool);
    return 0;
  }
  // Messages name the command, or the tool itself when there are no arguments.
  const std::string command = args.empty() ? tool : args[0];
  try {
    return run();
  } catch (const TCliUsageError& e) {
    err << tool << ": " << e.text << '\n' << "Try '" << tool << " --help' for more information.\n";
    return 2;
  } catch (const TCliFailure& e) {
    err << tool << ": " << command << ": " << e.text << '\n';
  } catch (const std::exception& e) {
    err << tool << ": " << command << ": " << e.what() << '\n';
  }
  return 1;
}

}  // namespace orv
