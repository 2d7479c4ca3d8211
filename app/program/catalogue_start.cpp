/*
 * Starts the program. It parses options and answers help and version before looking for a display.
 * Then it builds the engine scope, the application, the data module and the main form, in that
 * order, and runs the event loop. CatalogueFolder picks where the database and settings live.
 * OpenFailureText turns an engine error into the message shown when the data module cannot be
 * built.
 */
#include "app/program/catalogue_start.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

#include "app/core/catalogue_application.h"
#include "app/data/data_module.h"
#include "app/data/demo_catalogue.h"
#include "app/program/program_options.h"
#include "app/windows/main_form.h"
#include "engine/components/engine_globals.h"

namespace orv::app {

namespace {

void Print(FILE* stream, const QString& text) {
  // Text goes out in the locale's 8-bit encoding.
  std::fputs(text.toLocal8Bit().constData(), stream);
}

bool DisplayAvailable() {
  // Any one of the three variables counts as a display; with none set, the program exits with 1
  // before Qt starts.
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
         !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

QString CatalogueFolder(const QString& program_folder) {
  const QFileInfo program(program_folder);
  // An installed copy lives in the system's folders, which even root should not fill with data.
  const bool installed = program.absoluteFilePath().startsWith("/usr/");
  // A writable program folder outside /usr is used as it is; anything else goes to the data
  // location.
  if (!installed && program.isDir() && program.isWritable()) return program.absoluteFilePath();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // An empty standard location falls back to ~/.local/share.
  if (folder.isEmpty()) folder = QDir::homePath() + "/.local/share";
  folder += "/scalora";
  QDir().mkpath(folder);
  return folder;
}

QString OpenFailureText(const QString& database_file, std::exception_ptr error) {
  const QString detail = ExceptionMessage(error);
  QString cause;
  // The cause is picked by matching the engine's English message, and the first match wins. A
  // message holding both "lock" and "access" is therefore reported as busy.
  if (detail.contains("Invalid password or corrupted"))
    cause = QStringLiteral("Файл повреждён или защищён паролем, которого у программы нет.");
  else if (detail.contains("lock", Qt::CaseInsensitive) || detail.contains("in use") ||
           detail.contains("busy", Qt::CaseInsensitive))
    cause = QStringLiteral("Файл занят: его, вероятно, уже открыла другая копия программы.");
  else if (detail.contains("ermission") || detail.contains("access", Qt::CaseInsensitive))
    cause = QStringLiteral("Нет прав на чтение или запись этого файла.");
  else
    cause = QStringLiteral("Файл не удаётся прочитать как базу данных каталога.");
  return QStringLiteral(
             "Не удалось открыть базу данных каталога\n%1\n\n%2\n\nФайл оставлен без изменений."
             "\n\nСообщение ядра базы данных: %3")
      .arg(QDir::toNativeSeparators(database_file), cause, detail);
}

int RunCatalogue(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const TProgramOptions options = ParseProgramOptions(arguments);
  if (!options.error.isEmpty()) {
    Print(stderr, QStringLiteral("scalora: %1\nTry 'scalora --help' for more information.\n")
                      .arg(options.error));
    // Bad usage exits with 2; other failures exit with 1.
    return 2;
  }
  if (options.help) {
    Print(stdout, ProgramHelpText());
    return 0;
  }
  if (options.version) {
    Print(stdout, ProgramVersionText());
    return 0;
  }
  if (!DisplayAvailable()) {
    Print(stderr,
          QStringLiteral("scalora: нет графического дисплея (не заданы DISPLAY и WAYLAND_DISPLAY); "
                         "запустите программу в сеансе рабочего стола.\n"
                         "scalora: no graphical display (DISPLAY and WAYLAND_DISPLAY are not set); "
                         "start the program in a desktop session.\n"));
    return 1;
  }

  // Declared first, the engine scope is destroyed last, after the form, the data module and the
  // application.
  TOrvelEngineScope engine;
  TCatalogueApplication application(argc, argv);
  QApplication::setApplicationName("scalora");
  QApplication::setApplicationDisplayName(QStringLiteral("Коллекция моделей"));

  const QString folder = CatalogueFolder(QApplication::applicationDirPath());
  const QString database = options.database.isEmpty()
                               ? folder + "/Scalora.ovb"
                               : QFileInfo(options.database).absoluteFilePath();
  // An existing file is refused, so sample models are not added to a catalogue that is already
  // there.
  if (options.demo > 0 && QFileInfo::exists(database)) {
    Print(
        stderr,
        QStringLiteral("scalora: --demo fills only a new database, and %1 exists\n").arg(database));
    return 1;
  }

  std::unique_ptr<TDM> dm;
  try {
    // Opening and filling share one try, so a failure of the demo fill is also reported as an open
    // failure and exits with 1.
    dm = std::make_unique<TDM>(database);
    if (options.demo > 0) FillDemoCatalogue(*dm, options.demo);
  } catch (...) {
    const QString text = OpenFailureText(database, std::current_exception());
    Print(stderr, "scalora: " + text + "\n");
    TCatalogueApplication::ShowErrorBox(text);
    return 1;
  }
  // The form takes the data module by reference; dm is declared earlier, so it outlives the form.
  TMainForm form(*dm, folder + "/Scalora.ini");
  form.show();
  return application.exec();
}

}  // namespace orv::app
