#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/value_text.h"

namespace orv {

// "List index out of bounds (5)" unless 0 <= index < count.
void CheckListIndex(int index, size_t count);

// Rules out at a glance most names SameText would refuse, without the call: another length, or
// first bytes that are two ASCII characters other than the two cases of a letter.
inline bool CouldBeSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  const auto x = static_cast<unsigned char>(a[0]);
  const auto y = static_cast<unsigned char>(b[0]);
  if (x == y || ((x | y) & 0x80) != 0) return true;
  return (x ^ y) == 0x20 && static_cast<unsigned char>((x | 0x20) - 'a') < 26;
}

// The position of the first item whose Name() equals name without regard to case; -1 if none.
template <typename T>
int IndexOfName(const std::vector<std::unique_ptr<T>>& items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (CouldBeSameText(items[i]->Name(), name) && SameText(items[i]->Name(), name))
      return static_cast<int>(i);
  return -1;
}

}  // namespace orv
