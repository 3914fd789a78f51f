// Fuzzes the MIB database reader (DATA/ServerMib.dat and .ADB files). The first input byte picks
// what the rest is:
//   0     the file's bytes as they are (decompression and its rejections);
//   other the decompressed content, so the fuzzer reaches the entry parser directly.
// A load must never crash, hang or hold more entries than the data has room for; OIDs stay unique.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "admin/MibList.h"

namespace {

int FileDescriptor() {
  static const int fd = ::memfd_create("mib", 0);
  return fd;
}

void Check(const vanta::admin::TMIBData& mib, std::size_t payloadSize) {
  if (static_cast<std::size_t>(mib.Count()) > payloadSize / 768 + 1) std::abort();
  std::set<std::string> oids;
  for (std::int32_t i = 0; i < mib.Count(); ++i) {
    if (!oids.insert(mib.ByIndex(i)->OID.Str()).second) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  vanta::admin::TMIBData mib;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    const int fd = FileDescriptor();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, rest.data(), rest.size(), 0) != static_cast<ssize_t>(rest.size())) {
      return 0;
    }
    try {
      mib.LoadFromFile("/proc/self/fd/" + std::to_string(fd));
    } catch (const vanta::admin::TMIBFileError&) {
      return 0;
    }
    Check(mib, vanta::admin::TMIBData::ReadPayload("/proc/self/fd/" + std::to_string(fd)).size());
  } else {
    mib.LoadFromPayload(rest);
    Check(mib, rest.size());
  }
  return 0;
}
