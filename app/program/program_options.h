#pragma once

#include <QString>
#include <QStringList>

namespace orv::app {

// The catalogue's command line, in the manner of GNU programs.
struct TProgramOptions {
  bool help = false;
  bool version = false;
  // Empty: Scalora.ovb in the catalogue's folder.
  QString database;
  // Sample models to put in a new database; 0 for none.
  int demo = 0;
  // A usage error's text; the other fields are then meaningless.
  QString error;
};

// arguments[0] is the program.
TProgramOptions ParseProgramOptions(const QStringList& arguments);
QString ProgramHelpText();
QString ProgramVersionText();

}  // namespace orv::app
