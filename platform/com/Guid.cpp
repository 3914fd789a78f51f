/*
 * Formats a GUID as braced upper-case text, and makes random version 4 GUIDs from two 64-bit draws
 * of a Mersenne Twister engine seeded from std::random_device.
 */
#include "platform/com/Guid.h"

#include <cstdio>
#include <random>

namespace vanta::com {

std::string GuidToString(REFGUID g) {
  // 38 characters plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

GUID NewGuid() {
  // thread_local: each thread seeds its own engine on first use, so threads share no engine state.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t a = engine();
  const std::uint64_t b = engine();
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(a >> 32);
  g.Data2 = static_cast<std::uint16_t>(a >> 16);
  g.Data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

}  // namespace vanta::com
