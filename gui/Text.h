// The suite's texts are single-byte (counted strings of at most 255 characters in memory and in
// every file); on screen they are Latin-1, so every byte shows as one character and comes back
// unchanged, and comparing two texts as QStrings orders them as their bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vanta::gui {

inline QString FromBytes(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters beyond Latin-1 cannot be stored; Qt turns them into '?'.
inline std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace vanta::gui
