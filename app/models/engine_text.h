#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace orv::app {

// The engine keeps 8-bit text in code page 1251; these are the only crossings to Qt's text.
QString EngineText(std::string_view cp1251);
std::string ToEngineText(const QString& text);

}  // namespace orv::app
