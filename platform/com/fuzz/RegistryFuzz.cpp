// The registry file reader on arbitrary input: it must not crash, and whatever it accepts must
// write back to a text that reads back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vanta::com::RegistryTree tree;
  if (!tree.Parse(text)) return 0;
  const std::string written = tree.Serialize();
  vanta::com::RegistryTree again;
  if (!again.Parse(written) || again.Serialize() != written) std::abort();
  return 0;
}
