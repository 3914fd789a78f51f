/*
 * Converts between UTF-8 and 32-bit wide strings one code point at a time: DecodeOne reads a
 * sequence and EncodeOne writes one, each turning anything that is not a Unicode scalar value into
 * U+FFFD, while the Latin-1 pair maps each byte to the character of the same value without
 * decoding.
 */
#include "platform/com/Text.h"

#include <algorithm>
#include <cwchar>

namespace vanta::com {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 code units on this platform");

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Decodes one UTF-8 sequence at `pos`, advancing it; malformed input consumes one byte.
char32_t DecodeOne(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    return kReplacement;
  }
  // A sequence cut off by the end of the text yields the replacement with only its lead byte
  // consumed, so decoding resumes at the next byte.
  if (pos + extra > s.size()) return kReplacement;
  for (int i = 0; i < extra; ++i) {
    const auto next = static_cast<unsigned char>(s[pos + i]);
    // A byte that is not a continuation is not consumed, so it is read again as the lead of the
    // next sequence.
    if ((next & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (next & 0x3F);
  }
  // kMinimum[extra] is the smallest value that needs that many continuation bytes; C0 80 decodes
  // to 0 with extra 1, below 0x80, so it is overlong and becomes U+FFFD.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[extra] || !IsScalarValue(c)) return kReplacement;  // overlong or not Unicode
  pos += extra;
  return c;
}

void EncodeOne(char32_t c, std::string& out) {
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  // Each byte yields at most one character, so the byte count bounds the wide length.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out += static_cast<wchar_t>(DecodeOne(utf8, pos));
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) EncodeOne(static_cast<char32_t>(c), out);
  return out;
}

std::string WideToUtf8(LPCWSTR wide) {
  return wide == nullptr ? std::string() : WideToUtf8(std::wstring_view(wide));
}

std::wstring Latin1ToWide(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  std::transform(bytes.begin(), bytes.end(), out.begin(),
                 [](char b) { return static_cast<wchar_t>(static_cast<unsigned char>(b)); });
  return out;
}

bool IsLatin1Text(std::wstring_view wide, std::string_view bytes) noexcept {
  return std::equal(wide.begin(), wide.end(), bytes.begin(), bytes.end(), [](wchar_t w, char b) {
    return w == static_cast<wchar_t>(static_cast<unsigned char>(b));
  });
}

}  // namespace vanta::com
