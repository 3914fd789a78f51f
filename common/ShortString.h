// Counted single-byte text, at most 255 characters: every text field of the suite. Files hold it
// as a 256-byte field (a length byte, the characters, unused bytes); in memory it holds just the
// characters. Texts up to kShortStringInline characters (OIDs, names, addresses, typical values)
// are stored inside the object, so building a large device database costs no allocation per
// text; only longer ones go to the heap. Longer texts than 255 characters are cut on assignment,
// so a value in memory always fits its field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vanta {

inline constexpr std::size_t kShortStringMax = 255;
// Size of a counted text field in a file.
inline constexpr std::size_t kShortStringField = 256;
// Texts up to this length live inside the object (which is then 56 bytes in all).
inline constexpr std::size_t kShortStringInline = 47;

// The part of a text that fits a counted field.
constexpr std::string_view TruncateShort(std::string_view text) {
  return text.substr(0, std::min(text.size(), kShortStringMax));
}

class ShortString {
 public:
  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: any text converts
  ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT
  ShortString(const ShortString& other) { Assign(other.View()); }

  ShortString& operator=(const ShortString& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(text);
    return *this;
  }

  // Keeps the first 255 characters. The text may overlap this object's own characters.
  void Assign(std::string_view text) {
    text = TruncateShort(text);
    if (text.size() <= kShortStringInline) {
      // An empty view may carry a null pointer, which memmove must not be given even for 0 bytes.
      if (!text.empty()) std::memmove(inline_, text.data(), text.size());
      heap_.reset();
    } else {
      auto copy = std::make_unique_for_overwrite<char[]>(text.size());
      std::memcpy(copy.get(), text.data(), text.size());
      heap_ = std::move(copy);
    }
    size_ = static_cast<std::uint8_t>(text.size());
  }

  std::string_view View() const { return {heap_ ? heap_.get() : inline_, size_}; }
  std::string Str() const { return std::string(View()); }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }

 private:
  std::unique_ptr<char[]> heap_;  // the characters when longer than the inline room
  std::uint8_t size_ = 0;
  char inline_[kShortStringInline];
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
