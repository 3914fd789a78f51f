#include "common/CRC.h"

#include <zlib.h>

namespace vanta {

// zlib's crc32 is this very function (table-driven, several bytes per step), and zlib is linked
// anyway for the configuration file; a checksum of its own would only have to keep up with it.
std::uint32_t UpdateCrc32(std::uint32_t crc, const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

}  // namespace vanta
