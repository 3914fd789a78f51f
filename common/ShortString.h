// Counted single-byte text, at most 255 characters: every text field of the suite. Files hold it
// as a 256-byte field (a length byte, the characters, unused bytes); in memory it holds just the
// characters, so that a large device database costs memory in proportion to its texts. Longer
// texts are cut to 255 characters on assignment, so a value in memory always fits its field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vanta {

inline constexpr std::size_t kShortStringMax = 255;
// Size of a counted text field in a file.
inline constexpr std::size_t kShortStringField = 256;

// The part of a text that fits a counted field.
constexpr std::string_view TruncateShort(std::string_view text) {
  return text.substr(0, std::min(text.size(), kShortStringMax));
}

class ShortString {
 public:
  ShortString() = default;
  ShortString(std::string_view text) : text_(TruncateShort(text)) {}  // NOLINT: any text converts
  ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(text);
    return *this;
  }

  // Keeps the first 255 characters.
  void Assign(std::string_view text) { text_.assign(TruncateShort(text)); }

  std::string_view View() const { return text_; }
  const std::string& Str() const { return text_; }
  std::size_t Size() const { return text_.size(); }
  bool Empty() const { return text_.empty(); }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const ShortString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// Writes the 256-byte field of a text (cut to 255 characters): the length byte, the characters,
// then zeros, so that no stale memory reaches a file.
inline void PutShortStringField(std::uint8_t* field, std::string_view text) {
  text = TruncateShort(text);
  field[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(field + 1, text.data(), text.size());
  std::memset(field + 1 + text.size(), 0, kShortStringMax - text.size());
}

// The text of a 256-byte field; the bytes past its length carry no meaning.
inline std::string_view GetShortStringField(const std::uint8_t* field) {
  return {reinterpret_cast<const char*>(field + 1), field[0]};
}

}  // namespace vanta
