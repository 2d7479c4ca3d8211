/*
 * Converts text between the engine's code page 1251 bytes and QString by way of UTF-16, using the
 * platform's codepage functions in each direction.
 */
#include "app/models/engine_text.h"

#include "platform/codepage.h"

namespace orv::app {

QString EngineText(std::string_view cp1251) {
  const std::u16string wide = Cp1251ToUtf16(cp1251);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string ToEngineText(const QString& text) {
  return Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<size_t>(text.size())));
}

}  // namespace orv::app
