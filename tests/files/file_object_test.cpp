/*
 * Checks the file-object contract that TDiskFile and TMemoryFile share, and then the behaviour
 * particular to each. A value-parameterized fixture builds either kind already opened with
 * creation, so one test body runs against both kinds. The disk variants route every system call
 * through a PlainFsFaultEnv, which records opens and injects failures such as refused writable
 * opens, size limits, failing flushes or a false reported size. Tests reach file contents only
 * through ReadAll and WriteText, which rely on ReadBuffer and WriteBuffer raising on short counts,
 * so a wrong size or a short transfer surfaces as an exception.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/disk_file.h"
#include "engine/files/memory_file.h"
#include "platform/exception.h"
#include "tests/files/plain_fs_fault_env.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using testing::PlainFsFaultEnv;
using testing::TempDir;
using ::testing::ThrowsMessage;

// The seek origins passed as Seek's second argument; any other value, such as the 3 tried below,
// is refused.
constexpr int kBegin = TAbstractFile::kFromBeginning;
constexpr int kCurrent = TAbstractFile::kFromCurrent;
constexpr int kEnd = TAbstractFile::kFromEnd;

// Rewinds, then reads exactly GetSize bytes; ReadBuffer raises on a short count, so a size that
// disagrees with the readable bytes fails the test. Leaves the position at the end.
std::string ReadAll(TAbstractFile& file) {
  file.SetPosition(0);
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Writes all of text at the current position; WriteBuffer raises if fewer bytes are taken.
void WriteText(TAbstractFile& file, const std::string& text) {
  file.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// The folder is given with a trailing slash, and env carries every system call of the file so the
// fixture's fault settings apply to it.
std::unique_ptr<TAbstractFile> NewDiskFile(const TempDir& dir, Env* env, const std::string& name) {
  return std::make_unique<TDiskFile>(nullptr, name, dir.path() + "/", env);
}

// The behaviour every kind of file object shares, run over each kind.
enum class Kind { kDisk, kMemory };

class FileObjectTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Returns a file of the current parameter's kind, already opened with creation, so each test
  // starts with an empty open file.
  std::unique_ptr<TAbstractFile> NewFile(const std::string& name = "f.dat") {
    std::unique_ptr<TAbstractFile> file;
    if (GetParam() == Kind::kDisk)
      file = NewDiskFile(dir_, &env_, name);
    else
      file = std::make_unique<TMemoryFile>(nullptr, name);
    file->Open(true);
    return file;
  }

  TempDir dir_;
  PlainFsFaultEnv env_;
};

TEST_P(FileObjectTest, WritesReadsAndSeeks) {
  auto file = NewFile();
  WriteText(*file, "hello world");
  EXPECT_EQ(file->GetPosition(), 11);
  EXPECT_EQ(file->GetSize(), 11);
  // The size is 11, so 5 back from the end lands on 6, the start of "world".
  EXPECT_EQ(file->Seek(-5, kEnd), 6);
  char word[5];
  file->ReadBuffer(word, 5);
  EXPECT_EQ(std::string(word, 5), "world");
  EXPECT_EQ(file->Read(word, 5), 0);  // at the end
  // After the read the position is 11, so 11 back from the current position returns to 0.
  EXPECT_EQ(file->Seek(-11, kCurrent), 0);
  EXPECT_EQ(file->Read(word, 5), 5);
  EXPECT_EQ(std::string(word, 5), "hello");
}

TEST_P(FileObjectTest, SeekOutsideTheRangeFailsAndKeepsThePosition) {
  auto file = NewFile();
  WriteText(*file, "0123456789");
  file->SetPosition(4);
  struct Case {
    int32_t offset;
    int origin;
  };
  // From position 4 in a 10-byte file: -1 from the start, 4-5 and 10-11 all fall below zero, 4
  // plus kMaxSize passes the largest size, and 3 is no origin. Each must return -1 and leave the
  // position at 4.
  for (Case c : {Case{-1, kBegin}, Case{-5, kCurrent}, Case{-11, kEnd},
                 Case{TAbstractFile::kMaxSize, kCurrent}, Case{0, 3}}) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
    EXPECT_EQ(file->Seek(c.offset, c.origin), -1);
    EXPECT_EQ(file->GetPosition(), 4);
  }
  // SetPosition reports the same refusal as an exception instead of a -1.
  EXPECT_THAT([&] { file->SetPosition(-1); },
              ThrowsMessage<Exception>("TAbstractFile.SetPosition - Seek error"));
}

TEST_P(FileObjectTest, WritingPastTheEndFillsTheGapWithZeros) {
  auto file = NewFile();
  WriteText(*file, "ab");
  // The position may pass the end; the write at 100 then fills bytes 2 to 99 with 98 zeros.
  file->SetPosition(100);
  WriteText(*file, "z");
  std::string expected = "ab" + std::string(98, '\0') + "z";
  EXPECT_EQ(ReadAll(*file), expected);
}

TEST_P(FileObjectTest, SetSizeCutsAndExtends) {
  auto file = NewFile();
  WriteText(*file, "0123456789");
  file->SetSize(4);
  EXPECT_EQ(ReadAll(*file), "0123");
  // Growing after the cut shows zeros, not the 4 and 5 that were there before.
  file->SetSize(6);
  EXPECT_EQ(ReadAll(*file), std::string("0123\0\0", 6));
  EXPECT_THROW(file->SetSize(-1), Exception);
}

TEST_P(FileObjectTest, BufferTransfersRaiseOnShortCounts) {
  auto file = NewFile();
  WriteText(*file, "abc");
  file->SetPosition(0);
  char buffer[8];
  // Only 3 bytes remain, so a 4-byte ReadBuffer raises rather than returning a partial count.
  EXPECT_THAT([&] { file->ReadBuffer(buffer, 4); },
              ThrowsMessage<Exception>("TAbstractFile.ReadBuffer - Stream read error"));
  // A zero count moves nothing; on disk it must not reach Write, which would cut the file.
  file->SetPosition(1);
  file->ReadBuffer(buffer, 0);
  file->WriteBuffer(buffer, 0);
  EXPECT_EQ(file->GetSize(), 3);
  file->Close();
  // Once the file is closed the write moves nothing, and the short count raises.
  EXPECT_THAT([&] { file->WriteBuffer("x", 1); },
              ThrowsMessage<Exception>("TAbstractFile.WriteBuffer - Stream write error"));
}

TEST_P(FileObjectTest, ClosedFileMovesNothing) {
  auto file = NewFile();
  WriteText(*file, "abc");
  file->Close();
  // A second Close on a closed file must not raise.
  file->Close();
  EXPECT_FALSE(file->IsOpen());
  char buffer[4];
  // Read and Write report 0 and Seek -1 on a closed file, while the size and position getters
  // raise.
  EXPECT_EQ(file->Read(buffer, 4), 0);
  EXPECT_EQ(file->Write("abc", 3), 0);
  EXPECT_EQ(file->Seek(0, kBegin), -1);
  EXPECT_THROW(file->GetSize(), Exception);
  EXPECT_THROW(file->GetPosition(), Exception);
}

TEST_P(FileObjectTest, OpenWithCreateStartsEmpty) {
  auto file = NewFile();
  WriteText(*file, "abc");
  // Opening with creation on an already open file discards the contents and rewinds.
  file->Open(true);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(file->GetPosition(), 0);
}

// Copies between every pair of kinds, more than two copy buffers long.
TEST_P(FileObjectTest, CopyFromCopiesAcrossKinds) {
  // A period that no buffer size divides, so a chunk copied to the wrong place shows.
  std::string pattern(3 * TAbstractFile::kCopyBufferSize + 17, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  // Each source kind is paired with the parameter's kind as destination, so the two instantiations
  // cover all four pairs.
  for (Kind source_kind : {Kind::kDisk, Kind::kMemory}) {
    std::unique_ptr<TAbstractFile> source =
        source_kind == Kind::kDisk ? NewDiskFile(dir_, &env_, "source.dat")
                                   : std::make_unique<TMemoryFile>(nullptr, "source.dat");
    source->Open(true);
    WriteText(*source, pattern);

    auto whole = NewFile("whole.dat");
    source->SetPosition(1000);  // count 0 ignores the position
    EXPECT_EQ(whole->CopyFrom(*source, 0), static_cast<int32_t>(pattern.size()));
    EXPECT_EQ(ReadAll(*whole), pattern);

    auto part = NewFile("part.dat");
    source->SetPosition(1000);
    EXPECT_EQ(part->CopyFrom(*source, 70000), 70000);
    EXPECT_EQ(ReadAll(*part), pattern.substr(1000, 70000));

    // With 10 bytes left after the position, asking for 11 raises; so do copying a file into
    // itself and a negative count.
    source->SetPosition(static_cast<int32_t>(pattern.size()) - 10);
    EXPECT_THROW(part->CopyFrom(*source, 11), Exception);
    EXPECT_THROW(part->CopyFrom(*part, 0), Exception);
    EXPECT_THROW(part->CopyFrom(*source, -1), Exception);
  }
}

// Names the instantiations Disk and Memory, so a failing case shows which kind it ran on.
INSTANTIATE_TEST_SUITE_P(Kinds, FileObjectTest, ::testing::Values(Kind::kDisk, Kind::kMemory),
                         [](const auto& info) {
                           return info.param == Kind::kDisk ? "Disk" : "Memory";
                         });

class DiskFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TAbstractFile> NewFile(const std::string& name = "f.dat") {
    return NewDiskFile(dir_, &env_, name);
  }
  // Creates name holding text and closes it, returning the closed object so a test can reopen the
  // existing file with Open(false).
  std::unique_ptr<TAbstractFile> NewFileWith(const std::string& name, const std::string& text) {
    auto file = NewFile(name);
    file->Open(true);
    WriteText(*file, text);
    file->Close();
    return file;
  }

  TempDir dir_;
  PlainFsFaultEnv env_;
};

// On disk a zero-count Write truncates at the current position: at 3 the ten digits become "012".
TEST_F(DiskFileTest, ZeroCountWriteCutsTheFileAtThePosition) {
  auto file = NewFileWith("f.dat", "0123456789");
  file->Open(false);
  file->SetPosition(3);
  EXPECT_EQ(file->Write("", 0), 0);
  EXPECT_EQ(ReadAll(*file), "012");
}

TEST_F(DiskFileTest, OpenFailuresNameThePath) {
  auto missing = NewFile("missing.dat");
  EXPECT_THAT([&] { missing->Open(false); },
              ThrowsMessage<Exception>("Cannot open file \"" + dir_.File("missing.dat") + "\""));
  EXPECT_FALSE(missing->ReadOnly());  // the read-only retry leaves no trace

  // The folder no/ does not exist, so creation fails and the message names the full path it tried.
  auto nowhere = std::make_unique<TDiskFile>(nullptr, "f.dat", dir_.File("no/"), &env_);
  EXPECT_THAT([&] { nowhere->Open(true); },
              ThrowsMessage<Exception>("Cannot create file \"" + dir_.File("no/f.dat") + "\""));

  auto read_only = NewFileWith("ro.dat", "x");
  read_only->SetReadOnly(true);
  // With the read-only mark set and the open refused, the failure must leave the mark as it was.
  env_.FailOpen("ro.dat");
  EXPECT_THROW(read_only->Open(false), Exception);
  EXPECT_TRUE(read_only->ReadOnly());
}

TEST_F(DiskFileTest, FileThatCannotBeWrittenOpensReadOnly) {
  auto file = NewFileWith("f.dat", "data");
  env_.opens.clear();
  // Writable opens fail, so Open(false) ends with a read-only open; writes then take nothing and
  // the contents stay.
  env_.fail_writable_open = true;
  file->Open(false);
  EXPECT_TRUE(file->ReadOnly());
  EXPECT_EQ(file->Write("x", 1), 0);
  EXPECT_EQ(ReadAll(*file), "data");
  file->Close();

  // The read-only attribute is honoured even where the system would let us write.
  env_.fail_writable_open = false;
  env_.read_only_paths.insert(dir_.File("f.dat"));
  env_.opens.clear();
  auto again = NewFile();
  again->Open(false);
  EXPECT_TRUE(again->ReadOnly());
  // Exactly one open, and it is read-only, so no writable attempt comes before it.
  ASSERT_EQ(env_.opens.size(), 1u);
  EXPECT_TRUE(env_.opens[0].read_only);
  again->Close();
  // Creating over a file with the read-only attribute is refused.
  EXPECT_THAT([&] { again->Open(true); },
              ThrowsMessage<Exception>("Cannot create file \"" + dir_.File("f.dat") + "\""));
}

TEST_F(DiskFileTest, ChangedMarksReopenAtTheSamePosition) {
  auto file = NewFileWith("f.dat", "0123456789");
  file->Open(false);
  file->SetPosition(7);
  // Changing a mark on an open file reopens it, as the new entry in opens shows, and the position
  // survives the reopen.
  file->SetExclusive(true);
  EXPECT_TRUE(env_.opens.back().exclusive);
  EXPECT_EQ(file->GetPosition(), 7);
  file->SetReadOnly(true);
  EXPECT_TRUE(env_.opens.back().read_only);
  EXPECT_EQ(file->GetPosition(), 7);
  char c;
  file->ReadBuffer(&c, 1);
  EXPECT_EQ(c, '7');
}

TEST_F(DiskFileTest, FailedReopenLeavesTheFileAsItWas) {
  auto file = NewFileWith("f.dat", "0123456789");
  file->Open(false);
  file->SetPosition(5);
  // Another holder keeps the exclusive lock out.
  std::unique_ptr<OsFile> other = Env::Default()->Open(dir_.File("f.dat"), FileOpenOptions{});
  ASSERT_NE(other, nullptr);
  // The exclusive reopen fails while other holds the file; the mark, the open state and the
  // position must all be kept, and a write still lands at 5.
  EXPECT_THROW(file->SetExclusive(true), Exception);
  EXPECT_FALSE(file->Exclusive());
  ASSERT_TRUE(file->IsOpen());
  EXPECT_EQ(file->GetPosition(), 5);
  WriteText(*file, "x");
  EXPECT_EQ(ReadAll(*file), "01234x6789");
}

TEST_F(DiskFileTest, TemporaryFileLeavesTheFolderAndKeepsItsDataAcrossMarkChanges) {
  auto file = NewFile("t.dat");
  file->SetTemporary(true);
  file->Open(true);
  // A temporary file is opened to be deleted on close and is not visible in the folder; its
  // contents survive the reopens that the read-only and exclusive changes cause.
  EXPECT_TRUE(env_.opens.back().delete_on_close);
  EXPECT_FALSE(Env::Default()->FileExists(dir_.File("t.dat")));
  WriteText(*file, "kept");
  file->SetReadOnly(true);
  file->SetExclusive(true);
  EXPECT_EQ(ReadAll(*file), "kept");
}

TEST_F(DiskFileTest, SizesBeyond32BitsFailClearly) {
  auto big = NewFileWith("big.dat", "x");
  // 3 GiB does not fit a 32-bit signed size, so Open raises and leaves the file closed.
  env_.reported_size = int64_t{3} << 30;
  EXPECT_THAT([&] { big->Open(false); }, ThrowsMessage<Exception>(HasSubstr("is larger than")));
  EXPECT_FALSE(big->IsOpen());
  env_.reported_size = -1;

  // A sparse file at the very limit: a write may not carry the position past it.
  auto file = NewFile("edge.dat");
  file->Open(true);
  // Two bytes below the limit only 2 of the 5 bytes fit; the size reaches kMaxSize exactly and any
  // further write takes nothing.
  file->SetPosition(TAbstractFile::kMaxSize - 2);
  EXPECT_EQ(file->Write("abcde", 5), 2);
  EXPECT_EQ(file->GetSize(), TAbstractFile::kMaxSize);
  EXPECT_EQ(file->Write("a", 1), 0);
  // A reported size one past the limit makes GetSize raise.
  env_.reported_size = int64_t{TAbstractFile::kMaxSize} + 1;
  EXPECT_THAT([&] { file->GetSize(); }, ThrowsMessage<Exception>(HasSubstr("is larger than")));
}

TEST_F(DiskFileTest, SystemFailuresRaise) {
  auto file = NewFile();
  file->Open(true);
  WriteText(*file, "abc");

  // A full disk refuses to grow the file.
  env_.LimitFileSize(5);
  EXPECT_THAT([&] { file->SetSize(10); },
              ThrowsMessage<Exception>(HasSubstr("TDiskFile.SetSize - Cannot set size")));
  // Three bytes already there plus four more pass the 5-byte limit, so the write falls short and
  // WriteBuffer raises.
  EXPECT_THAT([&] { WriteText(*file, "defg"); },
              ThrowsMessage<Exception>("TAbstractFile.WriteBuffer - Stream write error"));
  env_.ClearFaults();

  env_.fail_flush = true;
  EXPECT_THAT([&] { file->Flush(); },
              ThrowsMessage<Exception>(HasSubstr("TDiskFile.Flush - Cannot flush")));
  // Close reports the failed flush but still closes the file.
  EXPECT_THAT([&] { file->Close(); },
              ThrowsMessage<Exception>(HasSubstr("TDiskFile.Close - Cannot flush")));
  EXPECT_FALSE(file->IsOpen());
}

// A failing device flush shows which calls reach the device: only those with something written,
// cut or created since the last flush.
TEST_F(DiskFileTest, FlushReachesTheDeviceOnlyWithSomethingNewToKeep) {
  auto file = NewFileWith("f.dat", "abc");
  env_.fail_flush = true;
  // Opening and reading add nothing to keep, so neither Flush nor Close reaches the failing
  // device.
  file->Open(false);
  EXPECT_EQ(ReadAll(*file), "abc");
  EXPECT_NO_THROW(file->Flush());
  EXPECT_NO_THROW(file->Close());

  file->Open(false);
  WriteText(*file, "d");
  // A write makes Flush reach the device and fail; after a successful flush, the next one has
  // nothing new and passes despite the fault.
  EXPECT_THROW(file->Flush(), Exception);
  env_.fail_flush = false;
  file->Flush();
  env_.fail_flush = true;
  EXPECT_NO_THROW(file->Flush());
  // A cut counts as new; after the failed Flush it is still pending, so Close fails as well.
  file->SetSize(2);
  EXPECT_THROW(file->Flush(), Exception);
  EXPECT_THROW(file->Close(), Exception);

  auto created = NewFile("new.dat");
  // Creation is new too, but Open itself does not flush; the failure shows only at Close.
  EXPECT_NO_THROW(created->Open(true));
  EXPECT_THROW(created->Close(), Exception);
}

TEST(MemoryFileTest, ExistsOnlyFromItsCreation) {
  TMemoryFile file(nullptr, "m.dat");
  // A memory file has nothing to open, so Open(false) raises.
  EXPECT_THAT([&] { file.Open(false); },
              ThrowsMessage<Exception>(
                  "TMemoryFile.Open - File cannot be open, only creation is available."));
  file.Open(true);
  WriteText(file, "abc");
  // The position stays unless the end moves before it.
  file.SetPosition(1);
  file.SetSize(10);
  EXPECT_EQ(file.GetPosition(), 1);
  // Cutting to 0 moves the end before position 1, pulling the position to 0.
  file.SetSize(0);
  EXPECT_EQ(file.GetPosition(), 0);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
}

// Contents larger than a block of memory, and memory that an earlier file let go: every byte
// moves across block ends, and a new file shows zeros where nothing was written.
TEST(MemoryFileTest, LargeContentsCrossBlocksAndShowNothingOfEarlierFiles) {
  // 786555 bytes; the 70000-byte writes below do not line up with the 256 KiB boundaries.
  constexpr int32_t kBytes = 3 * 256 * 1024 + 123;
  std::string pattern(kBytes, '\0');
  for (int32_t i = 0; i < kBytes; ++i)
    pattern[static_cast<size_t>(i)] = static_cast<char>(i % 251 + 1);
  {
    TMemoryFile first(nullptr, "a.dat");
    first.Open(true);
    for (int32_t at = 0; at < kBytes; at += 70000)
      first.WriteBuffer(pattern.data() + at, std::min(70000, kBytes - at));
    EXPECT_EQ(ReadAll(first), pattern);
    // Reads 3 bytes on each side of the 256 KiB mark.
    first.SetPosition(256 * 1024 - 3);
    char across[6];
    first.ReadBuffer(across, 6);
    EXPECT_EQ(std::string(across, 6), pattern.substr(256 * 1024 - 3, 6));
  }
  TMemoryFile second(nullptr, "b.dat");
  second.Open(true);
  // The first file has been destroyed; growing the new one must show only zeros.
  second.SetSize(kBytes);
  EXPECT_EQ(ReadAll(second), std::string(kBytes, '\0'));
  second.SetPosition(0);
  WriteText(second, pattern);
  // Cut to 10, then write one byte at the old end: the gap must read as zeros, not as the pattern
  // bytes it held before the cut.
  second.SetSize(10);
  second.SetPosition(kBytes);
  WriteText(second, "y");
  EXPECT_EQ(ReadAll(second), pattern.substr(0, 10) + std::string(kBytes - 10, '\0') + "y");
}

}  // namespace
}  // namespace orv
