// Test helper: raw access to the zlib files with a trailing checksum (the configuration file, the
// viewer profile), independent of the readers and writers under test, so tests can inspect the
// payload byte by byte and build damaged files.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vanta::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes Inflate(const Bytes& compressed) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit");
  Bytes out;
  std::uint8_t chunk[65536];
  zs.next_in = const_cast<std::uint8_t*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("not a complete zlib stream");
    }
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  }
  inflateEnd(&zs);
  return out;
}

inline Bytes Deflate(const Bytes& payload, int level = 1) {
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, payload.data(), static_cast<uLong>(payload.size()), level) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

inline Bytes ReadPayload(const std::string& path) { return Inflate(ReadFileBytes(path)); }
inline void WritePayload(const std::string& path, const Bytes& payload) {
  WriteFileBytes(path, Deflate(payload));
}

inline std::uint32_t GetLe32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The checksum stored in the last four bytes, most significant byte first.
inline std::uint32_t StoredCrc(const Bytes& payload) {
  const std::size_t n = payload.size();
  return static_cast<std::uint32_t>(payload.at(n - 4)) << 24 | payload.at(n - 3) << 16 |
         payload.at(n - 2) << 8 | payload.at(n - 1);
}

// Recomputes the checksum over everything before the last four bytes (with zlib's crc32, an
// implementation independent of ours) and stores it.
inline void Reseal(Bytes& payload) {
  const std::size_t n = payload.size() - 4;
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, payload.data(), static_cast<uInt>(n)));
  for (int i = 0; i < 4; ++i) payload.at(n + i) = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

}  // namespace vanta::testing
