// Wide text. Interfaces carry texts as wchar_t strings (32-bit code points on Linux), so that
// client code written with L"..." literals compiles; everything stored in files or sent between
// processes is UTF-8. These are the only conversions between the two.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Types.h"

namespace vanta::com {

// Malformed UTF-8 sequences (and encoded surrogates or values above U+10FFFF) become U+FFFD, so a
// damaged text stays visible as damaged instead of being cut short.
std::wstring Utf8ToWide(std::string_view utf8);
// Characters that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// Null is the empty text.
std::string WideToUtf8(LPCWSTR wide);

}  // namespace vanta::com
