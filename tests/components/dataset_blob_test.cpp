/*
 * Tests the blob stream a dataset hands out for the memo field NOTE: values are written through a
 * write stream, read through a read stream, and checked across posts, cancels, reopens, deletes
 * and read-only datasets. ReadAll, WriteNote and ReadNote wrap the stream calls so each test reads
 * as dataset steps. Several tests hold a stream while the dataset moves, edits or closes, to show
 * what a held stream still reads and when it refuses writes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/orvel_blob_stream.h"
#include "tests/components/dataset_fixture.h"

namespace orv::testing {
namespace {

using DatasetBlobTest = DatasetTest;

std::string ReadAll(TStream& stream) {
  // Sized from the stream and rewound first, so it returns the whole value even if the stream was
  // read before.
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  // An empty value skips the read, so ReadBuffer is never asked for zero bytes.
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void WriteNote(TestDataset& dataset, const std::string& text) {
  // The stream is released when the function returns; an empty text writes nothing, which
  // EmptyValueReadsBackEmptyAndNull shows leaves the field null.
  auto stream = dataset.CreateBlobStream(dataset.FieldByName("NOTE"), bmWrite);
  if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string ReadNote(TestDataset& dataset) {
  auto stream = dataset.CreateBlobStream(dataset.FieldByName("NOTE"), bmRead);
  return ReadAll(*stream);
}

TEST_F(DatasetBlobTest, ValuesOfAnySizeGoThroughTheStream) {
  // Values of 1, 600 and 5000 bytes; NAME holds each size as text so Locate can find its record
  // after the reopen.
  const std::string sizes[] = {std::string(1, 'x'), std::string(600, 'y'), std::string(5000, 'z')};
  auto dataset = NewDataset();
  dataset->Open();
  for (const std::string& value : sizes) {
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString(std::to_string(value.size()));
    WriteNote(*dataset, value);
    EXPECT_FALSE(dataset->FieldByName("NOTE")->IsNull());
    dataset->Post();
  }
  dataset->Close();
  // Closing and opening again makes the reads come from the stored table, not from values still
  // held in memory.
  dataset->Open();
  for (const std::string& value : sizes) {
    SCOPED_TRACE(value.size());
    ASSERT_TRUE(dataset->Locate("NAME", Variant(std::to_string(value.size())), 0));
    EXPECT_FALSE(dataset->FieldByName("NOTE")->IsNull());
    // The values are compared with == so a mismatch prints only the size, not up to 5000
    // characters.
    EXPECT_TRUE(ReadNote(*dataset) == value) << ReadNote(*dataset).size();
  }
}

TEST_F(DatasetBlobTest, EmptyValueReadsBackEmptyAndNull) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->Append();
  WriteNote(*dataset, "first");
  dataset->Post();
  dataset->Edit();
  // Writing nothing over "first" during an edit makes the field null before and after Post.
  WriteNote(*dataset, "");
  EXPECT_TRUE(dataset->FieldByName("NOTE")->IsNull());
  dataset->Post();
  EXPECT_TRUE(dataset->FieldByName("NOTE")->IsNull());
  EXPECT_EQ(ReadNote(*dataset), "");
}

TEST_F(DatasetBlobTest, CancelForgetsTheWrittenValue) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->Append();
  WriteNote(*dataset, "kept");
  dataset->Post();
  dataset->Edit();
  WriteNote(*dataset, "dropped");
  // Cancel drops the value written during the edit, and the stored "kept" reads back.
  dataset->Cancel();
  EXPECT_EQ(ReadNote(*dataset), "kept");
}

TEST_F(DatasetBlobTest, ReadStreamRefusesWritesAndReadOnlyDatasetRefusesWriteStreams) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->Append();
  WriteNote(*dataset, "v");
  dataset->Post();
  auto stream = dataset->CreateBlobStream(dataset->FieldByName("NOTE"), bmRead);
  EXPECT_EQ(MessageOf([&] { stream->Write("x", 1); }),
            "Error in TOrvelBlobStream.Write - blob stream is read only!");
  stream.reset();
  dataset->Close();
  // Read-only is set while closed and takes effect on the next Open; reading the note still works
  // there.
  dataset->SetReadOnly(true);
  dataset->Open();
  EXPECT_EQ(MessageOf([&] { dataset->CreateBlobStream(dataset->FieldByName("NOTE"), bmWrite); }),
            "Error in TOrvelDataset.CreateBlobStream - Dataset is read only!");
  EXPECT_EQ(ReadNote(*dataset), "v");
}

TEST_F(DatasetBlobTest, AnOpenStreamOutlivesTheFieldsNextReadsAndTheDataset) {
  auto dataset = NewDataset();
  dataset->Open();
  const std::string first(3000, 'f');
  AddPeople(*dataset, {{"one", 1}, {"two", 2}});
  dataset->First();
  dataset->Edit();
  WriteNote(*dataset, first);
  dataset->Post();
  dataset->Last();
  dataset->Edit();
  WriteNote(*dataset, "second");
  dataset->Post();
  dataset->First();

  // The stream is opened on the first record's 3000-byte value and only 10 bytes are read before
  // the dataset moves on.
  auto stream = dataset->CreateBlobStream(dataset->FieldByName("NOTE"), bmRead);
  std::string head(10, '\0');
  stream->ReadBuffer(head.data(), 10);
  // Each of these opens the field's value again while the stream is held.
  EXPECT_EQ(dataset->FieldByName("NOTE")->AsString(), first);
  dataset->Next();
  EXPECT_EQ(dataset->FieldByName("NOTE")->AsString(), "second");
  std::string rest(first.size() - 10, '\0');
  // Although the field was read again and the cursor moved to "second", the held stream still
  // yields the rest of the first value.
  stream->ReadBuffer(rest.data(), static_cast<int64_t>(rest.size()));
  EXPECT_EQ(head + rest, first);
  EXPECT_EQ(stream->Size(), static_cast<int64_t>(first.size()));

  dataset->Close();
  // Even after the dataset closes, the stream rewinds and returns the whole first value.
  EXPECT_EQ(ReadAll(*stream), first);
  stream.reset();
}

TEST_F(DatasetBlobTest, AWriteStreamWhoseEditEndedRefusesWrites) {
  auto dataset = NewDataset();
  dataset->Open();
  dataset->Append();
  WriteNote(*dataset, "kept");
  dataset->Post();
  struct Case {
    const char* name;
    std::function<void(TestDataset&)> end_edit;
  };
  const Case cases[] = {
      {"cancel", [](TestDataset& d) { d.Cancel(); }},
      {"post", [](TestDataset& d) { d.Post(); }},
      {"close", [](TestDataset& d) { d.Close(); }},
  };
  // Each case writes "new" through a held stream and then ends the edit its own way; afterwards
  // the stream refuses writes, and only Post keeps "new".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The close case closes the dataset, so the dataset is opened again before the next use.
    if (!dataset->Active()) dataset->Open();
    dataset->First();
    dataset->Edit();
    auto stream = dataset->CreateBlobStream(dataset->FieldByName("NOTE"), bmWrite);
    stream->WriteBuffer("new", 3);
    stream->SetPosition(0);
    c.end_edit(*dataset);
    EXPECT_EQ(MessageOf([&] { stream->Write("late", 4); }),
              "Error in TOrvelBlobStream.Write - blob stream is closed!");
    stream.reset();
    if (!dataset->Active()) dataset->Open();
    dataset->First();
    EXPECT_EQ(ReadNote(*dataset), std::string(c.name) == "post" ? "new" : "kept");
    if (std::string(c.name) == "post") {
      // The post case stored "new", so "kept" is written back to give the later cases the same
      // starting value.
      dataset->Edit();
      WriteNote(*dataset, "kept");
      dataset->Post();
    }
  }
}

TEST_F(DatasetBlobTest, DeletingARecordKeepsTheOthersValues) {
  auto dataset = NewDataset();
  dataset->Open();
  for (const char* text : {"one", "two", "three"}) {
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString(text);
    WriteNote(*dataset, text);
    dataset->Post();
  }
  dataset->First();
  // Deleting the first record moves another record into its number; each remaining record must
  // still carry its own note.
  dataset->Delete();
  ASSERT_TRUE(dataset->Locate("NAME", Variant("three"), 0));
  EXPECT_EQ(ReadNote(*dataset), "three");
  ASSERT_TRUE(dataset->Locate("NAME", Variant("two"), 0));
  EXPECT_EQ(ReadNote(*dataset), "two");
}

// A value read while browsing stays with its record: an edit or insert that follows reads and
// extends its own record's value.
TEST_F(DatasetBlobTest, AnEditOrInsertDoesNotTakeTheValueReadBeforeIt) {
  auto dataset = NewDataset();
  dataset->Open();
  for (const char* text : {"alpha", "beta"}) {
    dataset->Append();
    dataset->FieldByName("NAME")->SetAsString(text);
    WriteNote(*dataset, text);
    dataset->Post();
  }
  // Opens the note for reading and writing, seeks to the end and appends one "!" to whatever value
  // the current record holds.
  auto extend = [&] {
    auto stream = dataset->CreateBlobStream(dataset->FieldByName("NOTE"), bmReadWrite);
    stream->Seek(0, soEnd);
    stream->WriteBuffer("!", 1);
  };
  dataset->First();
  // "alpha" is read while browsing the first record; the edit of the next record must not take it
  // over.
  EXPECT_EQ(ReadNote(*dataset), "alpha");
  dataset->Next();
  dataset->Edit();
  EXPECT_EQ(ReadNote(*dataset), "beta");
  extend();
  dataset->Post();
  EXPECT_EQ(ReadNote(*dataset), "beta!");

  dataset->Append();
  dataset->FieldByName("NAME")->SetAsString("gamma");
  // A newly appended record starts with an empty note, so extending it gives just "!".
  EXPECT_EQ(ReadNote(*dataset), "");
  extend();
  dataset->Post();
  EXPECT_EQ(ReadNote(*dataset), "!");
  dataset->First();
  EXPECT_EQ(ReadNote(*dataset), "alpha");
}
}  // namespace
}  // namespace orv::testing
