// Fuzzes TDevices::LoadFromFile. The first input byte picks what the rest is:
//   0     the file's bytes as they are (exercises the decompression and every early rejection);
//   other a payload, which gets a correct checksum in its last four bytes and is compressed
//         before loading, so the fuzzer reaches the record parser instead of the checksum.
// A load must never crash, hang or allocate much more than the payload holds; a list that loads
// must be self-consistent.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CRC.h"
#include "common/MainStructures.h"

namespace {

int FileDescriptor() {
  static const int fd = ::memfd_create("config", 0);
  return fd;
}

std::vector<std::uint8_t> SealAndCompress(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> payload(data, data + size);
  if (payload.size() >= 4) {
    const std::uint32_t crc = vanta::Crc32(payload.data(), payload.size() - 4);
    for (int i = 0; i < 4; ++i) payload[payload.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
  uLongf length = compressBound(static_cast<uLong>(payload.size()));
  std::vector<std::uint8_t> file(length);
  compress2(file.data(), &length, payload.data(), static_cast<uLong>(payload.size()), 1);
  file.resize(length);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::uint8_t> file =
      data[0] == 0 ? std::vector<std::uint8_t>(data + 1, data + size) : SealAndCompress(data + 1, size - 1);
  const int fd = FileDescriptor();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    std::abort();
  }
  vanta::TDevices devices;
  if (devices.LoadFromFile("/proc/self/fd/" + std::to_string(fd))) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(devices.Count()); ++i) {
      const vanta::TDeviceInfo* d = devices.ByIndex(i);
      if (d == nullptr || d->GroupReads == 0 || d->OIDByIndex(static_cast<std::uint32_t>(d->OIDCount())) != nullptr) {
        std::abort();
      }
    }
  }
  return 0;
}
