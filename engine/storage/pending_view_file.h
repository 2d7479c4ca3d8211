#pragma once

#include <cstdint>

#include "engine/files/abstract_file.h"
#include "engine/storage/pending_file_image.h"
#include "engine/storage/stand_in_file.h"

namespace orv {

// Stands in a table's slot for its file while journaled flushes wait to be applied to it:
// reads give the file's bytes with the flushes laid over them, as the file will hold them.
// Nothing may write to it: a flush writes through overlays above it, and applying the flushes
// writes to the file itself.
class TPendingViewFile : public TStandInFile {
 public:
  // Both must outlive the view; image.BaseSize() is what base holds.
  TPendingViewFile(TAbstractFile& base, const TPendingFileImage& image)
      : TStandInFile(base), base_(base), image_(image) {}

  TAbstractFile& Base() const { return base_; }

  void SetSize(int32_t) override { RefuseChange(); }
  int32_t GetSize() override { return image_.Size(); }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { RefuseChange(); }

 private:
  [[noreturn]] void RefuseChange() const;

  TAbstractFile& base_;
  const TPendingFileImage& image_;
};

}  // namespace orv
