/*
 * Tests the plain file system that a TPFSManager hands out for a container store. The fixture
 * creates a container file in a temporary folder through its own manager, then fetches the
 * container's plain file system by path and password. The tests write, reopen, list, rename and
 * delete files through it. Between stages a test calls ReleasePFS, then calls Get again to reopen.
 * The last test uses the manager from CreateInstance instead, and pairs it with FreeInstance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/osfs_plain_file_system.h"
#include "engine/files/page_file_manager.h"
#include "engine/files/pfs_manager.h"
#include "platform/exception.h"
#include "tests/files/file_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MessageOf;
using testing::PatternBytes;
using testing::TempDir;

class ContainerPFSTest : public ::testing::Test {
 protected:
  // Runs before any test body, so manager_ is set up for containers before Create or Get first use
  // it.
  ContainerPFSTest() { InstallContainerFileSystems(manager_); }

  // The plain file system of a container that CreateContainer made.
  TOSFSPlainFileSystem* Create(const std::string& password = {},
                               TDatabaseFileMode mode = dfmNormal) {
    EXPECT_TRUE(manager_.CreateContainer(path_, password, mode, false))
        << manager_.LastErrorMessage();
    // Create returns what a fresh Get with the same password yields, so a null result can come
    // from the reopen even when the create succeeded.
    return Get(password);
  }
  TOSFSPlainFileSystem* Get(const std::string& password = {}, bool* read_only = nullptr,
                            const std::string& location = {}) {
    // The conditional below yields an lvalue of one type, so GetPFSHandle's read-only flag goes to
    // the caller's bool when one is given and to this local one otherwise.
    bool unused = false;
    // The dynamic_cast turns a null handle or a plain file system of another kind into nullptr,
    // and tests check for both with ASSERT_NE.
    return dynamic_cast<TOSFSPlainFileSystem*>(
        manager_.GetPFSHandle(location.empty() ? path_ : location, password, dfmNormal, false,
                              read_only ? *read_only : unused, kStoreModeContainer));
  }
  // The second OpenFile argument is true here, as in every call that makes a new file; the size is
  // cast to int32_t, so payloads must fit that range.
  static void Put(TAbstractPlainFileSystem* pfs, const std::string& name,
                  const std::vector<uint8_t>& bytes) {
    TAbstractFile* file = pfs->OpenFile(name, true, false, false);
    file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    pfs->CloseFile(file);
  }

  TempDir dir_;
  // dir_ is declared above path_, so the folder exists before its file name is built from it.
  std::string path_ = dir_.File("Data.ovb");
  // Declared last, so manager_ is destroyed before dir_.
  TPFSManager manager_;
};

TEST_F(ContainerPFSTest, FilesKeepTheirBytesAcrossReopen) {
  const std::vector<uint8_t> bytes = PatternBytes(10000);
  // Each pass ends with ReleasePFS, so the next mode's Create starts on a released path.
  for (TDatabaseFileMode mode : {dfmCompact, dfmNormal, dfmLarge}) {
    SCOPED_TRACE(mode);
    TOSFSPlainFileSystem* pfs = Create("pw", mode);
    ASSERT_NE(pfs, nullptr);
    EXPECT_EQ(pfs->Container().PageFile().Header().PageSize, PageLayoutOf(mode).PageSize);
    TAbstractFile* file = pfs->OpenFile("t.dat", true, false, false);
    // First 6000 bytes, then bytes 4000 to 10000 from position 4000: the 2000-byte overlap is
    // rewritten with the same content, giving size 10000, and SetSize then cuts it to 9000.
    file->WriteBuffer(bytes.data(), 6000);
    file->SetPosition(4000);
    file->WriteBuffer(bytes.data() + 4000, 6000);
    EXPECT_EQ(file->GetSize(), 10000);
    file->SetSize(9000);
    EXPECT_EQ(file->GetSize(), 9000);
    // Releasing with the file still open frees the file object before its container.
    manager_.ReleasePFS(path_);

    pfs = Get("pw");
    ASSERT_NE(pfs, nullptr);
    file = pfs->OpenFile("T.DAT", false, false, false);
    std::vector<uint8_t> back(9000);
    file->ReadBuffer(back.data(), 9000);
    EXPECT_EQ(back, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9000));
    // All 9000 bytes were read, so the position is at the end and a one-byte read gets nothing.
    EXPECT_EQ(file->Read(back.data(), 1), 0);
    // A changed mark reopens the file where it was.
    file->SetPosition(123);
    file->SetExclusive(true);
    EXPECT_EQ(file->GetPosition(), 123);
    manager_.ReleasePFS(path_);
  }
}

TEST_F(ContainerPFSTest, OpeningAnOpenFileTwiceRaises) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  TAbstractFile* file = pfs->OpenFile("T.dat", true, false, false);
  // Different case, a leading backslash and a parent step all name the open file, and the error
  // quotes each spelling as given.
  for (const char* again : {"T.dat", "t.DAT", "\\T.dat", "..\\T.dat"}) {
    SCOPED_TRACE(again);
    EXPECT_THAT(MessageOf([&] { pfs->OpenFile(again, false, false, false); }),
                HasSubstr("TOSFSPlainFileSystem.OpenFile - File \"" + std::string(again) +
                          "\" is already open."));
  }
  // The failed opens add no entries: only the first file stays listed.
  EXPECT_EQ(pfs->Files().size(), 1u);
  pfs->CloseFile(file);
  EXPECT_NE(pfs->OpenFile("t.dat", false, false, false), nullptr);
}

TEST_F(ContainerPFSTest, OpenAndCreateFailuresRaise) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  EXPECT_EQ(MessageOf([&] { pfs->OpenFile("none.dat", false, false, false); }),
            "Cannot open file \"none.dat\"");
  // Creating inside a missing folder fails, unlike RenameFile below, which makes the folder.
  EXPECT_EQ(MessageOf([&] { pfs->OpenFile("missing\\x.dat", true, false, false); }),
            "Cannot create file \"missing\\x.dat\"");
  EXPECT_TRUE(pfs->Files().empty());
}

TEST_F(ContainerPFSTest, ReadOnlyAttributeGivesAReadOnlyStore) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  Put(pfs, "t.dat", PatternBytes(100));
  manager_.ReleasePFS(path_);
  // With the file set to 0444, the next Get reports read-only; 0644 is restored at the end of the
  // test.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);

  bool read_only = false;
  pfs = Get("", &read_only);
  ASSERT_NE(pfs, nullptr);
  EXPECT_TRUE(read_only);
  EXPECT_TRUE(pfs->ReadOnly());
  // Asked for writing, the file opens read-only and takes no writes.
  TAbstractFile* file = pfs->OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(file->ReadOnly());
  // The write is refused by returning 0 bytes, and the size stays at 100.
  EXPECT_EQ(file->Write("x", 1), 0);
  EXPECT_EQ(file->GetSize(), 100);
  EXPECT_EQ(MessageOf([&] { pfs->OpenFile("new.dat", true, false, false); }),
            "Cannot create file \"new.dat\"");
  EXPECT_FALSE(pfs->DeleteFile("t.dat"));
  EXPECT_FALSE(pfs->RenameFile("t.dat", "u.dat"));
  manager_.ReleasePFS(path_);
  ::chmod(path_.c_str(), 0644);
}

TEST_F(ContainerPFSTest, MissingContainerGivesNilAndCreatesNothing) {
  EXPECT_EQ(Get(), nullptr);
  // A failed Get must leave the folder empty, not just lack Data.ovb.
  EXPECT_FALSE(Env::Default()->FileExists(path_));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDirectory(dir_.path(), &entries));
  EXPECT_TRUE(entries.empty());
}

TEST_F(ContainerPFSTest, WrongPasswordGivesNil) {
  ASSERT_NE(Create("secret"), nullptr);
  manager_.ReleasePFS(path_);
  // An empty password, a change of case and an extra character are each rejected.
  for (const char* wrong : {"", "Secret", "secret!"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(Get(wrong), nullptr);
    EXPECT_THAT(manager_.LastErrorMessage(), HasSubstr("invalid password"));
  }
  EXPECT_NE(Get("secret"), nullptr);
}

TEST_F(ContainerPFSTest, SpellingsOfOneFileShareOnePlainFileSystem) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  std::filesystem::create_symlink(path_, dir_.File("Link.ovb"));
  // A path through "/./" and one through a symlink both give back the same pointer.
  EXPECT_EQ(Get({}, nullptr, dir_.path() + "/./Data.ovb"), pfs);
  EXPECT_EQ(Get({}, nullptr, dir_.File("Link.ovb")), pfs);
  // Another case of the name is another file, which is not there.
  EXPECT_EQ(Get({}, nullptr, dir_.path() + "/DATA.OVB"), nullptr);
}

TEST_F(ContainerPFSTest, FindFilesListsRootFilesByExtension) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  for (const char* name : {"a.dat", "b.DAT", "c.idx", "d.dat.bak", "x"})
    Put(pfs, name, PatternBytes(10));
  // Renaming into a missing folder makes it: a directory whose name ends in .dat, holding a .dat
  // file of its own.
  ASSERT_TRUE(pfs->RenameFile("x", "f.dat\\e.dat"));
  // Prefilled, so the test shows that FindFiles replaces the list rather than appends: ".dat"
  // gives a and b (b.DAT matches despite its case), but not d.dat.bak, the f.dat folder or the
  // file inside it.
  std::vector<std::string> list{"stale"};
  pfs->FindFiles(".dat", &list);
  EXPECT_THAT(list, ElementsAre("a", "b"));
  pfs->FindFiles(".idx", &list);
  EXPECT_THAT(list, ElementsAre("c"));
  pfs->FindFiles(".blb", &list);
  EXPECT_TRUE(list.empty());
}

TEST_F(ContainerPFSTest, DeleteRenameAndExistsActOnTheContainer) {
  TOSFSPlainFileSystem* pfs = Create();
  ASSERT_NE(pfs, nullptr);
  Put(pfs, "a.dat", PatternBytes(10));
  Put(pfs, "b.dat", PatternBytes(10));
  EXPECT_TRUE(pfs->FileExists("A.DAT"));
  // Renaming onto an existing name fails and leaves both files.
  EXPECT_FALSE(pfs->RenameFile("a.dat", "b.dat"));
  EXPECT_TRUE(pfs->RenameFile("a.dat", "c.dat"));
  EXPECT_FALSE(pfs->FileExists("a.dat"));
  TAbstractFile* open = pfs->OpenFile("c.dat", false, false, false);
  // An open file cannot be deleted; once it is closed, the delete succeeds, and a second delete
  // finds nothing.
  EXPECT_FALSE(pfs->DeleteFile("c.dat"));
  pfs->CloseFile(open);
  EXPECT_TRUE(pfs->DeleteFile("c.dat"));
  EXPECT_FALSE(pfs->FileExists("c.dat"));
  EXPECT_FALSE(pfs->DeleteFile("c.dat"));
}

TEST(ContainerPFSInstanceTest, TheEngineManagerOpensContainers) {
  TempDir dir;
  // CreateInstance returns a shared manager, which FreeInstance at the end releases.
  TPFSManager& manager = TPFSManager::CreateInstance();
  const std::string path = dir.File("x.ovb");
  // Created as dfmCompact yet opened below with dfmNormal, and the open is expected to succeed.
  EXPECT_TRUE(manager.CreateContainer(path, "", dfmCompact, false)) << manager.LastErrorMessage();
  bool read_only = false;
  TAbstractPlainFileSystem* pfs =
      manager.GetPFSHandle(path, "", dfmNormal, false, read_only, kStoreModeContainer);
  EXPECT_NE(dynamic_cast<TOSFSPlainFileSystem*>(pfs), nullptr) << manager.LastErrorMessage();
  EXPECT_FALSE(read_only);
  TPFSManager::FreeInstance();
}

}  // namespace
}  // namespace orv
