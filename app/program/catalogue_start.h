#pragma once

#include <QString>

#include <exception>

namespace orv::app {

// Where the catalogue keeps Scalora.ovb and Scalora.ini: the program's folder when it can be
// written (a copy built or unpacked anywhere), else, and always for a copy installed under
// /usr, the user's data folder for the program, which is created when missing.
QString CatalogueFolder(const QString& program_folder);

// What the user reads when the database file cannot be opened: which file, the likely cause in
// plain words, that the file was left as it is, and the engine's own text.
QString OpenFailureText(const QString& database_file, std::exception_ptr error);

// The whole program: options, the application object, the data module and the main window.
int RunCatalogue(int argc, char** argv);

}  // namespace orv::app
