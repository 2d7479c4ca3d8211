/*
 * Covers the program's start-up: GNU-style option parsing, the choice of the catalogue folder, and
 * the report given when the database file cannot be opened. The last test sets up three broken
 * files in turn: damaged bytes, another container password, and an exclusive lock held through
 * another descriptor. For each it checks that the data module fails and that the message names the
 * path and the cause. It also checks that the file's bytes are unchanged and that no database
 * manager stays registered for the path.
 */
#include "app/program/catalogue_start.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "app/data/data_module.h"
#include "app/program/program_options.h"
#include "engine/components/orvel_database_manager.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

TEST(ProgramOptions, GnuStyleOptionsAndUsageErrors) {
  struct Case {
    QStringList args;
    QString database;
    int demo;
    bool help, version;
    QString error;
  };
  // Both "--opt value" and "--opt=value" forms are accepted. A bare "--database" lacks its
  // argument while "--database=" has an empty one, and the two give different errors. A demo count
  // of 0 is rejected just like a non-number.
  const Case cases[] = {
      {{}, "", 0, false, false, ""},
      {{"--database", "/tmp/a.ovb"}, "/tmp/a.ovb", 0, false, false, ""},
      {{"--database=/tmp/b c.ovb", "--demo=50"}, "/tmp/b c.ovb", 50, false, false, ""},
      {{"--demo", "1000"}, "", 1000, false, false, ""},
      {{"--help"}, "", 0, true, false, ""},
      {{"--version"}, "", 0, false, true, ""},
      {{"--demo", "0"}, "", 0, false, false, "invalid number of sample models '0'"},
      {{"--demo", "many"}, "", 0, false, false, "invalid number of sample models 'many'"},
      {{"--database"}, "", 0, false, false, "option '--database' requires an argument"},
      {{"--database="}, "", 0, false, false, "option '--database' needs a file name"},
      {{"--colour"}, "", 0, false, false, "unrecognized option '--colour'"},
      {{"file.ovb"}, "", 0, false, false, "extra operand 'file.ovb'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The list starts with the program name, as argv does, so the options follow it.
    const app::TProgramOptions options = app::ParseProgramOptions(QStringList("scalora") + c.args);
    EXPECT_EQ(options.error, c.error);
    if (!c.error.isEmpty()) continue;
    EXPECT_EQ(options.database, c.database);
    EXPECT_EQ(options.demo, c.demo);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
  }
  EXPECT_TRUE(app::ProgramVersionText().startsWith("scalora (Orvabase) "));
  EXPECT_TRUE(app::ProgramHelpText().contains("--version  output version information and exit"));
}

TEST(CatalogueFolder, TheProgramsFolderWhenWritableElseTheUsersDataFolder) {
  QTemporaryDir program;
  QTemporaryDir data;
  // An existing folder that can be written is used as it is.
  EXPECT_EQ(app::CatalogueFolder(program.path()), program.path());
  // XDG_DATA_HOME is pointed at a temporary folder so that the fallback lands there. It is
  // restored before the expectations, so a failing check cannot leave it changed.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  const QString folder = app::CatalogueFolder(program.path() + "/not-there");
  // A system folder such as /usr/bin is expected to fall back to the user's data folder, just as a
  // missing folder does.
  const QString installed = app::CatalogueFolder("/usr/bin");
  qputenv("XDG_DATA_HOME", saved);
  EXPECT_EQ(folder, data.path() + "/scalora");
  // The fallback folder is created, not only named.
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(installed, data.path() + "/scalora");
}

class UnopenableDatabaseTest : public EngineTest {
 protected:
  QString Path() const { return QString::fromStdString(dir_.File("Scalora.ovb")); }

  static QByteArray Bytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }
};

TEST_F(UnopenableDatabaseTest, IsReportedInRussianAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    QString cause;
  };
  // The descriptor lives outside its case's lambda, so the exclusive flock stays held while the
  // data module tries the file. It is closed after the loop.
  int lock_fd = -1;
  const Case cases[] = {
      {"damaged",
       [](const QString& path) {
         QFile file(path);
         file.open(QIODevice::WriteOnly);
         // Writes a non-empty file whose content is not a database.
         file.write(QByteArray(6000, 'G'));
       },
       QStringLiteral("Файл повреждён или защищён паролем")},
      {"another container password",
       [](const QString& path) {
         TOrvelDatabase creator;
         creator.SetDatabaseName("Creator");
         creator.SetDatabaseFileName(path.toStdString());
         creator.SetPassword("secret");
         creator.Open();
         creator.Close();
       },
       QStringLiteral("Файл повреждён или защищён паролем")},
      {"held by another copy",
       [&](const QString& path) {
         { app::TDM first(path); }
         // A first data module creates the database and is destroyed at once. A raw descriptor
         // then takes a non-blocking exclusive flock, as another running copy would.
         lock_fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
         ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
       },
       QStringLiteral("другая копия программы")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file, so the previous case's file cannot affect it.
    QFile::remove(Path());
    c.make(Path());
    // The bytes taken before the attempt show that the failed open wrote nothing.
    const QByteArray before = Bytes(Path());
    QString text;
    try {
      app::TDM dm(Path());
      ADD_FAILURE() << "opened";
    } catch (...) {
      // OpenFailureText builds the Russian report from the path and the caught exception.
      text = app::OpenFailureText(Path(), std::current_exception());
    }
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Не удалось открыть базу данных каталога\n") + Path()))
        << text.toStdString();
    EXPECT_TRUE(text.contains(c.cause)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Файл оставлен без изменений.")));
    EXPECT_EQ(Bytes(Path()), before);
    // Nothing of the failed start stays connected to the file.
    EXPECT_EQ(DatabaseManagers().Find(Path().toStdString()), nullptr);
  }
  if (lock_fd >= 0) ::close(lock_fd);
}

}  // namespace
}  // namespace orv::testing
