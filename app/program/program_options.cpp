/*
 * Parses the command line in GNU style, skipping the program name. --help and --version set flags,
 * while --database and --demo take a value, given either as --name=value or as the next argument;
 * anything else is an error. The first error stops parsing and is returned in options.error, along
 * with the fields set so far. The help and version texts are built here too.
 */
#include "app/program/program_options.h"

namespace orv::app {

TProgramOptions ParseProgramOptions(const QStringList& arguments) {
  TProgramOptions options;
  auto fail = [&](const QString& text) {
    options.error = text;
    return options;
  };
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    QString name = argument;
    QString value;
    bool has_value = false;
    // The "=" form applies only to arguments starting with "--". For example, --demo=50 gives name
    // --demo and value 50, while --help=1 gets name --help and is refused as unrecognized.
    if (const qsizetype equals = argument.indexOf('='); argument.startsWith("--") && equals > 0) {
      name = argument.left(equals);
      value = argument.mid(equals + 1);
      has_value = true;
    }
    if (name != "--database" && name != "--demo") {
      if (argument.startsWith('-'))
        return fail(QStringLiteral("unrecognized option '%1'").arg(argument));
      return fail(QStringLiteral("extra operand '%1'").arg(argument));
    }
    if (!has_value) {
      if (i + 1 >= arguments.size())
        return fail(QStringLiteral("option '%1' requires an argument").arg(name));
      // A separate value is taken as it stands, so --database --demo uses "--demo" as the file
      // name.
      value = arguments[++i];
    }
    if (name == "--database") {
      if (value.isEmpty()) return fail(QStringLiteral("option '--database' needs a file name"));
      options.database = value;
    } else {
      bool number = false;
      const int count = value.toInt(&number);
      // Counts from 1 to 1000000 pass; "0", "1e3" and "12abc" are refused.
      if (!number || count < 1 || count > 1000000)
        return fail(QStringLiteral("invalid number of sample models '%1'").arg(value));
      options.demo = count;
    }
  }
  return options;
}

QString ProgramHelpText() {
  return QStringLiteral(
      "Usage: scalora [OPTION]...\n"
      "Keep a catalogue of a collection of scale car models (\u041a\u043e\u043b\u043b\u0435"
      "\u043a\u0446\u0438\u044f \u043c\u043e\u0434\u0435\u043b\u0435\u0439).\n"
      "\n"
      "      --database PATH  open the catalogue database PATH instead of Scalora.ovb\n"
      "                         in the program's folder (or, when that is not writable,\n"
      "                         in ~/.local/share/scalora); a missing file is created\n"
      "      --demo N         fill a new database with N sample models\n"
      "      --help     display this help and exit\n"
      "      --version  output version information and exit\n");
}

QString ProgramVersionText() {
  return QStringLiteral("scalora (Orvabase) %1\nCopyright (C) %2 the Orvabase developers.\n")
      .arg(QStringLiteral(ORV_VERSION), QStringLiteral(ORV_COPYRIGHT_YEAR));
}

}  // namespace orv::app
