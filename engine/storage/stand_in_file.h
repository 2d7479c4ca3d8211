#pragma once

#include <cstdint>

#include "engine/files/abstract_file.h"

namespace orv {

// A file object that stands in a table's slot for a while over a real file, under its name:
// there is nothing of its own to open, close or flush, and it keeps its position over the
// size it says it has.
class TStandInFile : public TAbstractFile {
 public:
  explicit TStandInFile(const TAbstractFile& base) : TAbstractFile(base.Owner(), base.FileName()) {}

  bool IsOpen() const override { return true; }
  void Close() override {}
  void Flush() override {}
  void Open(bool) override {}
  int32_t Seek(int32_t offset, int origin) override {
    const int32_t target = SeekTarget(position_, GetSize(), offset, origin);
    if (target >= 0) position_ = target;
    return target;
  }

 protected:
  int32_t position_ = 0;
};

}  // namespace orv
