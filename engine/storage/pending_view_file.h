#pragma once

#include <cstdint>

#include "engine/files/abstract_file.h"
#include "engine/storage/pending_file_image.h"

namespace orv {

// Stands in a table's slot for its file while journaled flushes wait to be applied to it:
// reads give the file's bytes with the flushes laid over them, as the file will hold them.
// Nothing may write to it: a flush writes through overlays above it, and applying the flushes
// writes to the file itself.
class TPendingViewFile : public TAbstractFile {
 public:
  // Both must outlive the view; image.BaseSize() is what base holds.
  TPendingViewFile(TAbstractFile& base, const TPendingFileImage& image);

  TAbstractFile& Base() const { return base_; }

  bool IsOpen() const override { return base_.IsOpen(); }
  void SetSize(int32_t size) override;
  int32_t GetSize() override { return image_.Size(); }
  void Close() override {}
  void Flush() override {}
  void Open(bool) override {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  TAbstractFile& base_;
  const TPendingFileImage& image_;
  int32_t position_ = 0;
};

}  // namespace orv
