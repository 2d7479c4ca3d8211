/*
 * Lets a dataset's BLOB field be read and written as a stream. The stream works on the memory
 * stream of the dataset's BLOB slot for the field. Open gets that stream, plus a weak token, from
 * OpenBlobSlot. Reads, seeks and sizes go straight to the shared stream once it is opened. Writes
 * also need the token to be alive, so the slot must still hold the value. The destructor reports a
 * change to the dataset and closes the BLOB only while that is so.
 */
#include "engine/components/orvel_blob_stream.h"

#include "engine/components/orvel_dataset.h"
#include "platform/field.h"

namespace orv {

namespace {

void CheckWritable(TBlobStreamMode mode, bool attached) {
  if (mode == bmRead)
    throw Exception("Error in TOrvelBlobStream.Write - blob stream is read only!");
  if (!attached) throw Exception("Error in TOrvelBlobStream.Write - blob stream is closed!");
}

}  // namespace

TOrvelBlobStream::TOrvelBlobStream(TField* field, TBlobStreamMode mode)
    : field_(field), mode_(mode) {
  // The cast gives nil when the field's dataset is not a TOrvelDataset; dataset_ then stays nil,
  // Open returns at once, and the stream is never opened.
  if (field_ != nullptr) dataset_ = dynamic_cast<TOrvelDataset*>(field_->DataSet());
  Open();
}

TOrvelBlobStream::TOrvelBlobStream(TOrvelDataset* dataset, TField* field, TBlobStreamMode mode)
    : field_(field), mode_(mode), dataset_(dataset) {
  Open();
}

void TOrvelBlobStream::Open() {
  if (dataset_ == nullptr) return;
  if (mode_ != bmRead && dataset_->ReadOnly())
    throw Exception("Error in TOrvelBlobStream.Create - Dataset is read only!");
  // Without a current record the stream stays unopened: Read, Seek and Size give 0, and Write and
  // SetSize outside bmRead do nothing.
  if (!dataset_->HasCurrentRecord()) return;
  TOrvelDataset::TBlobSlotValue value = dataset_->OpenBlobSlot(field_, mode_);
  stream_ = std::move(value.stream);
  attached_ = std::move(value.attached);
  opened_ = true;
  if (mode_ == bmWrite) {
    // Cuts the value at the position the slot hands the stream out on. It also counts as a change,
    // so the destructor reports the field changed even when nothing was written.
    stream_->SetSize(stream_->Position());
    modified_ = true;
  }
}

TOrvelBlobStream::~TOrvelBlobStream() {
  // A value the slot let go belongs to no record any more; the dataset and the field may be
  // gone as well.
  if (!Attached()) return;
  try {
    if (modified_) {
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
      dataset_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    }
    dataset_->CloseBlob(field_);
  } catch (...) {
    // Nothing can be reported from a destructor; the value stays in the dataset's slot.
  }
}

int64_t TOrvelBlobStream::Read(void* buffer, int64_t count) {
  return opened_ ? stream_->Read(buffer, count) : 0;
}

int64_t TOrvelBlobStream::Write(const void* buffer, int64_t count) {
  // Only an unopened stream outside bmRead gives 0 silently. An unopened bmRead stream falls
  // through to CheckWritable and raises the read-only error.
  if (!opened_ && mode_ != bmRead) return 0;
  CheckWritable(mode_, Attached());
  modified_ = true;
  return stream_->Write(buffer, count);
}

int64_t TOrvelBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return opened_ ? stream_->Seek(offset, origin) : 0;
}

int64_t TOrvelBlobStream::Size() {
  return opened_ ? stream_->Size() : 0;
}

void TOrvelBlobStream::SetSize(int64_t size) {
  if (!opened_ && mode_ != bmRead) return;
  CheckWritable(mode_, Attached());
  stream_->SetSize(size);
  modified_ = true;
}

void TOrvelBlobStream::Truncate() {
  if (!opened_) return;
  // Goes through SetSize, so it raises in bmRead or once the slot has let the value go.
  SetSize(stream_->Position());
}

}  // namespace orv
