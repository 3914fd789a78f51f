// CRC-32 as zlib and IEEE 802.3 define it (reflected polynomial 0xEDB88320, initial value all ones,
// final complement). Used by the configuration file and the viewer profile, both of which store it
// most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vanta {

// Continues a checksum over more bytes, so a caller can checksum data in pieces. Start with 0:
// UpdateCrc32(UpdateCrc32(0, a, n), b, m) equals Crc32 of a followed by b. Same convention as
// zlib's crc32().
std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size);

inline std::uint32_t Crc32(const void* data, std::size_t size) { return UpdateCrc32(0, data, size); }

}  // namespace vanta
