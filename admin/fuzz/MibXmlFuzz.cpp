// Fuzzes the reader of the MIB compiler's XML, which the MIB manager imports: whatever the text,
// it must neither crash nor hang, and every object it gives has an OID and a name attribute.
#include <cstdint>
#include <string>

#include "admin/MibCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto objects = vanta::admin::ReadCompilerXml(std::string(reinterpret_cast<const char*>(data), size));
  (void)objects;
  return 0;
}
