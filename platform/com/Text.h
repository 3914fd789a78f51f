// Wide text. Interfaces carry texts as wchar_t strings (32-bit code points on Linux), so that
// client code written with L"..." literals compiles; names and messages stored in files or sent
// between processes are UTF-8. The values the gateway serves are single-byte texts instead (an
// SNMP OCTET STRING is any bytes: a MAC address, a Latin-1 name, a counter's raw octets); they
// cross into wide text byte for byte, each byte the character of the same value (ISO 8859-1),
// so every byte, NUL included, reaches a client. These are the only conversions.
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

// Each byte becomes the character U+0000..U+00FF of the same value.
std::wstring Latin1ToWide(std::string_view bytes);
// Whether `wide` is `bytes` read as Latin1ToWide does, without building the wide text: the
// gateway compares every subscribed value with its new sample at every update.
bool IsLatin1Text(std::wstring_view wide, std::string_view bytes) noexcept;

}  // namespace vanta::com
