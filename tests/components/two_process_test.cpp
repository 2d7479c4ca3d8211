// Two processes on one store: while one writes a container or a table of a folder, another that
// wants to write is refused at open with an error that says so, and one that asks to read reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/components/engine_globals.h"
#include "engine/components/orvel_database.h"
#include "engine/components/orvel_table.h"
#include "platform/field.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::HasSubstr;

// What the other process found, as its exit code.
enum Finding { kRefusedAsInUse = 10, kOpenedForWriting, kOtherError, kReadAll, kReadWrong };

// Runs other in a child process once parent_holds has set things up in this one, then undoes
// them with parent_done; the child's finding.
int WithOtherProcess(const std::function<void()>& parent_holds, const std::function<int()>& other,
                     const std::function<void()>& parent_done) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  // Forked before this process opens anything, so that the child holds no file of the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[1]);
    char go = 0;
    int code = kOtherError;
    if (::read(ready[0], &go, 1) == 1) code = other();
    ::_exit(code);
  }
  ::close(ready[0]);
  parent_holds();
  const char go = 1;
  EXPECT_EQ(::write(ready[1], &go, 1), 1);
  ::close(ready[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  parent_done();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Store {
  std::string folder;
  std::string file;  // a container, or empty for the folder itself
};

std::unique_ptr<TOrvelTable> Table(const Store& store) {
  auto table = std::make_unique<TOrvelTable>();
  if (store.file.empty())
    table->SetDatabaseName(store.folder);
  else
    table->SetDatabaseFileName(store.file);
  table->SetTableName("T");
  return table;
}

void MakeTable(const Store& store) {
  TOrvelEngineScope engine;
  auto table = Table(store);
  table->FieldDefs().Add("N", ftInteger);
  table->CreateTable();
  table->Open();
  for (int i = 1; i <= 3; ++i) {
    table->Append();
    table->FieldByName("N")->SetAsInteger(i);
    table->Post();
  }
  table->Close();
}

// In the other process: open T for writing, or read it through a read-only database.
int OtherOpens(const Store& store, bool read_only) {
  TOrvelEngineScope engine;
  try {
    TOrvelDatabase database;
    const std::string name = store.file.empty() ? store.folder : "other";
    database.SetDatabaseName(name);
    if (!store.file.empty()) database.SetDatabaseFileName(store.file);
    database.SetReadOnly(read_only);
    database.Open();
    auto table = Table(store);
    table->SetDatabaseFileName("");
    table->SetDatabaseName(name);
    table->SetReadOnly(read_only);
    table->Open();
    if (!read_only) return kOpenedForWriting;
    int sum = 0;
    for (table->First(); !table->Eof(); table->Next()) sum += table->FieldByName("N")->AsInteger();
    return sum == 6 ? kReadAll : kReadWrong;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    const bool in_use = message.find("in use") != std::string::npos ||
                        message.find("missed or locked") != std::string::npos;
    if (!in_use) std::fprintf(stderr, "%s\n", message.c_str());
    return in_use ? kRefusedAsInUse : kOtherError;
  }
}

class TwoProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  Store MakeStore() {
    Store store{dir_.path(), GetParam() ? dir_.File("db.ovb") : ""};
    MakeTable(store);
    return store;
  }

  testing::TempDir dir_;
};

TEST_P(TwoProcessTest, ASecondWriterIsRefusedWhileReadersRead) {
  const Store store = MakeStore();
  std::unique_ptr<TOrvelEngineScope> engine;
  std::unique_ptr<TOrvelTable> writer;
  const auto hold = [&] {
    engine = std::make_unique<TOrvelEngineScope>();
    writer = Table(store);
    writer->Open();
    writer->Append();
    writer->FieldByName("N")->SetAsInteger(0);
    writer->Post();
  };
  const auto release = [&] {
    writer.reset();
    engine.reset();
  };
  EXPECT_EQ(WithOtherProcess(
                hold, [&] { return OtherOpens(store, false); }, release),
            kRefusedAsInUse);
  EXPECT_EQ(WithOtherProcess(
                hold, [&] { return OtherOpens(store, true); }, release),
            kReadAll);
  // Once the writer has gone, the other process writes.
  EXPECT_EQ(WithOtherProcess([] {}, [&] { return OtherOpens(store, false); }, [] {}),
            kOpenedForWriting);
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Container" : "Folder"; });

}  // namespace
}  // namespace orv
