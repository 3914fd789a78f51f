// Counted single-byte text as every file of the suite stores it: a 256-byte field holding a length
// byte and up to 255 characters. Longer texts are cut to 255 characters on assignment, so a value
// held in memory always fits its field in a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vanta {

inline constexpr std::size_t kShortStringMax = 255;

// The part of a text that fits a counted field.
constexpr std::string_view TruncateShort(std::string_view text) {
  return text.substr(0, std::min(text.size(), kShortStringMax));
}

class ShortString {
 public:
  static constexpr std::size_t kImageSize = 256;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: assignable from any text
  ShortString(const char* text) { Assign(text); }       // NOLINT

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(text);
    return *this;
  }

  // Keeps the first 255 characters; the unused character bytes are zero so that the field's image
  // never carries stale bytes into a file.
  void Assign(std::string_view text) {
    const std::string_view kept = TruncateShort(text);
    image_[0] = static_cast<std::uint8_t>(kept.size());
    std::memcpy(image_ + 1, kept.data(), kept.size());
    std::memset(image_ + 1 + kept.size(), 0, kShortStringMax - kept.size());
  }

  std::string_view View() const {
    return {reinterpret_cast<const char*>(image_ + 1), image_[0]};
  }
  std::string Str() const { return std::string(View()); }
  std::size_t Size() const { return image_[0]; }
  bool Empty() const { return image_[0] == 0; }

  // The 256-byte field image: length byte, characters, zeros.
  const std::uint8_t* Image() const { return image_; }
  // Takes the text of a 256-byte field image; bytes past the length are not copied.
  void SetImage(const std::uint8_t* image) {
    Assign({reinterpret_cast<const char*>(image + 1), image[0]});
  }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.View() == b.View();
  }

 private:
  std::uint8_t image_[kImageSize] = {};
};

static_assert(sizeof(ShortString) == ShortString::kImageSize);

}  // namespace vanta
