/*
 * Tests the disk, temporary and memory plain file systems through their common interface for
 * opening, closing, listing, renaming and deleting named files. Helpers write text, read a whole
 * file from its start, create disk files through the default environment and list names by
 * extension. The disk and temporary fixtures use a fault-recording environment, so tests can
 * inspect open options such as exclusive and delete-on-close. Each kind compares names without
 * case. The disk store also refuses names that leave its folder and will not delete or rename open
 * files; the temporary and memory stores keep closed files for reuse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/disk_plain_file_system.h"
#include "engine/files/memory_plain_file_system.h"
#include "engine/files/temporary_plain_file_system.h"
#include "platform/exception.h"
#include "tests/files/plain_fs_fault_env.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PlainFsFaultEnv;
using testing::TempDir;
using ::testing::ThrowsMessage;

// Writes at the file's current position; the length is narrowed to int32_t, as WriteBuffer takes.
void WriteText(TAbstractFile* file, const std::string& text) {
  file->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// Rewinds first, because a just-written file sits at its end, then reads GetSize bytes; it leaves
// the position at the end.
std::string ReadAll(TAbstractFile* file) {
  file->SetPosition(0);
  std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
  file->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Goes through the default environment rather than the fixture's, so these files never appear in
// env_.opens. An ASSERT failure returns only from this helper.
void MakeDiskFile(const std::string& path, const std::string& text = "") {
  std::unique_ptr<OsFile> file = Env::Default()->Open(path, FileOpenOptions{.create = true});
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(file->WriteAt(0, text.data(), static_cast<int64_t>(text.size())),
            static_cast<int64_t>(text.size()));
}

std::vector<std::string> Found(TAbstractPlainFileSystem& pfs, const std::string& extension) {
  // Seeded with a leftover entry, so a result without "stale" shows FindFiles clears the list
  // before filling it.
  std::vector<std::string> list = {"stale"};
  pfs.FindFiles(extension, &list);
  return list;
}

class DiskPlainFileSystemTest : public ::testing::Test {
 protected:
  TempDir dir_;
  PlainFsFaultEnv env_;
  // Declared after dir_ and env_, which it needs at construction.
  TDiskPlainFileSystem pfs_{dir_.path(), &env_};
};

// The folder path always ends in exactly one separator ("/data/db" gives "/data/db/"), an empty
// location stays empty, and Location() keeps the text as given.
TEST_F(DiskPlainFileSystemTest, FolderPathEndsInOneSeparator) {
  struct Case {
    const char* given;
    const char* folder;
  };
  for (Case c : {Case{"/data/db", "/data/db/"}, Case{"/data/db/", "/data/db/"}, Case{"", ""}}) {
    TDiskPlainFileSystem pfs(c.given);
    EXPECT_EQ(pfs.FolderPath(), c.folder) << c.given;
    EXPECT_EQ(pfs.Location(), c.given);
    EXPECT_EQ(pfs.StoreMode(), kStoreModeDisk);
  }
}

// A second open of an open file raises, naming the full path, even for a read-only open and under
// another spelling.
TEST_F(DiskPlainFileSystemTest, SecondOpenOfAnOpenFileRaises) {
  TAbstractFile* file = pfs_.OpenFile("T.dat", true, false, false);
  WriteText(file, "rows");
  EXPECT_THAT([&] { pfs_.OpenFile("T.dat", false, false, false); },
              ThrowsMessage<Exception>("TDiskPlainFileSystem.OpenFile - File \"" +
                                       dir_.File("T.dat") + "\" is already open."));
  // Another spelling of the name is the same file.
  EXPECT_THAT([&] { pfs_.OpenFile("t.dat", true, false, false); },
              ThrowsMessage<Exception>(HasSubstr("is already open.")));

  // Closing removes the file from Files(), so it can then be opened again.
  pfs_.CloseFile(file);
  EXPECT_THAT(pfs_.Files(), IsEmpty());
  // The last flag asks for exclusive access, which shows up in the environment's record of the
  // open.
  TAbstractFile* again = pfs_.OpenFile("T.dat", false, false, true);
  EXPECT_EQ(ReadAll(again), "rows");
  EXPECT_TRUE(env_.opens.back().exclusive);
}

// A failed open leaves nothing in Files().
TEST_F(DiskPlainFileSystemTest, OpenFileFailureAddsNothing) {
  EXPECT_THAT([&] { pfs_.OpenFile("missing.dat", false, false, false); },
              ThrowsMessage<Exception>(HasSubstr("Cannot open file")));
  EXPECT_THAT(pfs_.Files(), IsEmpty());
}

TEST_F(DiskPlainFileSystemTest, FileOperationsActOnTheFolder) {
  MakeDiskFile(dir_.File("a.dat"), "a");
  MakeDiskFile(dir_.File("b.dat"), "b");
  EXPECT_TRUE(pfs_.FileExists("a.dat"));
  EXPECT_FALSE(pfs_.FileExists("c.dat"));
  EXPECT_FALSE(pfs_.RenameFile("a.dat", "b.dat"));  // never replaces
  EXPECT_TRUE(pfs_.RenameFile("a.dat", "c.dat"));
  EXPECT_TRUE(Env::Default()->FileExists(dir_.File("c.dat")));

  // An open file stays where it is: unlinking it would send its writes nowhere.
  TAbstractFile* open = pfs_.OpenFile("c.dat", false, false, false);
  // While c.dat is open it can be neither deleted nor renamed, and another file cannot be renamed
  // onto it.
  EXPECT_FALSE(pfs_.DeleteFile("c.dat"));
  EXPECT_FALSE(pfs_.RenameFile("c.dat", "d.dat"));
  EXPECT_FALSE(pfs_.RenameFile("b.dat", "c.dat"));
  pfs_.CloseFile(open);
  EXPECT_TRUE(pfs_.DeleteFile("c.dat"));
  // Deleting a file that is gone returns false rather than raising.
  EXPECT_FALSE(pfs_.DeleteFile("c.dat"));
}

// Every store compares names without case, and the disk store does so too, even on a folder whose
// file system may not.
TEST_F(DiskPlainFileSystemTest, NamesCompareWithoutCaseAsInEveryStore) {
  MakeDiskFile(dir_.File("Models.dat"), "m");
  MakeDiskFile(dir_.File("b.dat"), "b");
  EXPECT_TRUE(pfs_.FileExists("MODELS.DAT"));
  EXPECT_EQ(ReadAll(pfs_.OpenFile("models.dat", false, false, false)), "m");
  // Only one file is open, so front() is the one just read.
  pfs_.CloseFile(pfs_.Files().front().get());

  // Creating under another spelling reaches the file that is there, not a second one.
  WriteText(pfs_.OpenFile("MODELS.dat", true, false, false), "M");
  pfs_.CloseFile(pfs_.Files().front().get());
  // Opening with create under "MODELS.dat" wrote into Models.dat, so no second file appeared.
  EXPECT_FALSE(Env::Default()->FileExists(dir_.File("MODELS.dat")));

  EXPECT_FALSE(pfs_.RenameFile("models.dat", "B.DAT"));  // b.dat is another file
  // Renaming to a spelling of its own name is allowed and changes the case of the file on disk.
  EXPECT_TRUE(pfs_.RenameFile("models.dat", "MODELS.DAT"));
  EXPECT_TRUE(Env::Default()->FileExists(dir_.File("MODELS.DAT")));
  EXPECT_TRUE(pfs_.DeleteFile("B.dat"));
  EXPECT_FALSE(pfs_.FileExists("b.dat"));
  // The extension ".DAT" matches case-insensitively, and names come back in their disk spelling
  // without the extension.
  EXPECT_THAT(Found(pfs_, ".DAT"), ElementsAre("MODELS"));
}

// Empty, ".", "..", a "../" escape, a subfolder path and a name with an embedded NUL all raise on
// open and give false from the other calls. The file outside the folder is left intact.
TEST_F(DiskPlainFileSystemTest, NamesThatLeaveTheFolderAreRefused) {
  TempDir outside;
  MakeDiskFile(outside.File("x.dat"), "keep");
  // Reaches the sibling temporary folder by its own name.
  std::string escape = "../" + ExtractFileName(outside.path()) + "/x.dat";
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), escape,
                                  std::string("sub/x.dat"), std::string("x\0.dat", 6)}) {
    SCOPED_TRACE(name);
    EXPECT_THAT([&] { pfs_.OpenFile(name, true, false, false); },
                ThrowsMessage<Exception>(HasSubstr("Invalid file name")));
    EXPECT_FALSE(pfs_.FileExists(name));
    EXPECT_FALSE(pfs_.DeleteFile(name));
    EXPECT_FALSE(pfs_.RenameFile(name, "y.dat"));
  }
  EXPECT_TRUE(Env::Default()->FileExists(outside.File("x.dat")));
}

TEST_F(DiskPlainFileSystemTest, FindFilesListsMatchingFilesWithoutExtension) {
  for (const char* name : {"b.dat", "a.dat", "c.idx", "x.DAT", ".dat", "v.1.dat"})
    MakeDiskFile(dir_.File(name));
  ASSERT_TRUE(Env::Default()->CreateDirectory(dir_.File("sub.dat")));
  // The extension matches without regard to case, as names do.
  EXPECT_THAT(Found(pfs_, ".dat"), ElementsAre("a", "b", "v.1", "x"));
  EXPECT_THAT(Found(pfs_, ".idx"), ElementsAre("c"));

  // Listing a folder that does not exist gives an empty list rather than raising.
  TDiskPlainFileSystem missing(dir_.File("missing"));
  EXPECT_THAT(Found(missing, ".dat"), IsEmpty());
}

class TemporaryPlainFileSystemTest : public ::testing::Test {
 protected:
  TempDir dir_;
  PlainFsFaultEnv env_;
  // Held by pointer, so the test can destroy the store partway through with reset().
  std::unique_ptr<TTemporaryPlainFileSystem> pfs_ =
      std::make_unique<TTemporaryPlainFileSystem>(dir_.path(), &env_);
};

// Temporary files are opened delete-on-close, so they vanish from the folder at once. The store
// still knows a closed file: reopening returns the same object rewound to 0, and reopening with
// create truncates it to size 0.
TEST_F(TemporaryPlainFileSystemTest, FilesAreReusedAndLeaveNoTrace) {
  TAbstractFile* file = pfs_->OpenFile("t.dat", true, false, false);
  EXPECT_EQ(pfs_->StoreMode(), kStoreModeTemporary);
  EXPECT_TRUE(file->Temporary());
  EXPECT_TRUE(env_.opens.back().delete_on_close);
  WriteText(file, "scratch");
  pfs_->CloseFile(file);

  // Still there for the next open, at its start, though gone from the folder.
  EXPECT_FALSE(Env::Default()->FileExists(dir_.File("t.dat")));
  EXPECT_TRUE(pfs_->FileExists("t.dat"));
  EXPECT_THAT(Found(*pfs_, ".dat"), ElementsAre("t"));
  EXPECT_EQ(pfs_->OpenFile("t.dat", false, false, false), file);
  EXPECT_EQ(file->GetPosition(), 0);
  EXPECT_EQ(ReadAll(file), "scratch");
  EXPECT_EQ(pfs_->OpenFile("t.dat", true, false, false), file);
  EXPECT_EQ(file->GetSize(), 0);

  // Destroying the store leaves the folder empty.
  pfs_.reset();
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDirectory(dir_.path(), &entries));
  EXPECT_THAT(entries, IsEmpty());
}

// A rename is refused onto an open temporary file (b.dat) or onto a plain file in the folder
// (c.dat). Delete works on an open temporary file and on a plain folder file, and a second delete
// gives false.
TEST_F(TemporaryPlainFileSystemTest, DeleteAndRenameWorkOnOpenFiles) {
  TAbstractFile* file = pfs_->OpenFile("a.dat", true, false, false);
  WriteText(file, "moved");
  pfs_->OpenFile("b.dat", true, false, false);
  MakeDiskFile(dir_.File("c.dat"));

  EXPECT_FALSE(pfs_->RenameFile("a.dat", "b.dat"));
  EXPECT_FALSE(pfs_->RenameFile("a.dat", "c.dat"));
  EXPECT_TRUE(pfs_->RenameFile("a.dat", "d.dat"));
  EXPECT_FALSE(pfs_->FileExists("a.dat"));
  EXPECT_EQ(ReadAll(pfs_->OpenFile("d.dat", false, false, false)), "moved");

  EXPECT_TRUE(pfs_->DeleteFile("b.dat"));
  EXPECT_FALSE(pfs_->FileExists("b.dat"));
  EXPECT_TRUE(pfs_->DeleteFile("c.dat"));  // a plain file of the folder
  EXPECT_FALSE(Env::Default()->FileExists(dir_.File("c.dat")));
  EXPECT_FALSE(pfs_->DeleteFile("c.dat"));
}

class MemoryPlainFileSystemTest : public ::testing::Test {
 protected:
  TMemoryPlainFileSystem pfs_{"MEMORY"};
};

// A reopen returns the same object rewound to 0 with the read-only flag of that open. Reopening
// with create empties it and makes it writable again.
TEST_F(MemoryPlainFileSystemTest, ReopenReturnsTheSameFileAtItsStart) {
  TAbstractFile* file = pfs_.OpenFile("T.dat", true, false, false);
  WriteText(file, "rows");
  pfs_.CloseFile(file);

  TAbstractFile* again = pfs_.OpenFile("t.DAT", false, true, false);
  EXPECT_EQ(again, file);
  EXPECT_EQ(again->GetPosition(), 0);
  EXPECT_TRUE(again->ReadOnly());
  EXPECT_EQ(ReadAll(again), "rows");

  EXPECT_EQ(pfs_.OpenFile("T.dat", true, false, false), file);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_FALSE(file->ReadOnly());
}

// The memory store can only create a file; an open without create raises and adds nothing.
TEST_F(MemoryPlainFileSystemTest, OpeningAMissingFileWithoutCreateRaises) {
  EXPECT_THAT([&] { pfs_.OpenFile("x.dat", false, false, false); },
              ThrowsMessage<Exception>(
                  "TMemoryFile.Open - File cannot be open, only creation is available."));
  EXPECT_FALSE(pfs_.FileExists("x.dat"));
  EXPECT_THAT(pfs_.Files(), IsEmpty());
}

// Renaming onto another file's name (B.dat) is refused, as is a missing source, but a rename to a
// case variant of the file's own name succeeds.
TEST_F(MemoryPlainFileSystemTest, NamesCompareWithoutCase) {
  WriteText(pfs_.OpenFile("a.dat", true, false, false), "a");
  pfs_.OpenFile("b.dat", true, false, false);
  EXPECT_TRUE(pfs_.FileExists("A.DAT"));
  EXPECT_FALSE(pfs_.RenameFile("a.dat", "B.dat"));
  EXPECT_FALSE(pfs_.RenameFile("missing.dat", "c.dat"));
  EXPECT_TRUE(pfs_.RenameFile("a.dat", "A.Dat"));
  EXPECT_TRUE(pfs_.RenameFile("A.DAT", "c.dat"));
  EXPECT_FALSE(pfs_.FileExists("a.dat"));
  EXPECT_EQ(ReadAll(pfs_.OpenFile("C.dat", false, false, false)), "a");
  EXPECT_TRUE(pfs_.DeleteFile("B.DAT"));
  EXPECT_FALSE(pfs_.DeleteFile("b.dat"));
  EXPECT_FALSE(pfs_.FileExists("b.dat"));
}

// The name must end in the extension, so "d.dat.bak" is not listed; an empty extension matches
// only "e", the one name without a dot part.
TEST_F(MemoryPlainFileSystemTest, FindFilesMatchesTheExtensionWithoutCase) {
  for (const char* name : {"b.DAT", "a.dat", "c.idx", "d.dat.bak", "e"})
    pfs_.OpenFile(name, true, false, false);
  EXPECT_THAT(Found(pfs_, ".dat"), ElementsAre("a", "b"));
  EXPECT_THAT(Found(pfs_, ".IDX"), ElementsAre("c"));
  EXPECT_THAT(Found(pfs_, ""), ElementsAre("e"));
}

}  // namespace
}  // namespace orv
