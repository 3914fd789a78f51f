// Feeds arbitrary datagrams to the agent's request decoder and response writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/simagent/Responder.h"

namespace {

// Built once, on first use, with a counting TimeTicks, a Counter32 near its limit, a maximal
// Counter64 (hidden from v1) and an IpAddress. The parse result is not checked.
const vanta::sim::Recording& FuzzRecording() {
  static const vanta::sim::Recording rec = [] {
    vanta::sim::Recording r;
    std::string error;
    r.Parse(
        "1.3.6.1.2.1.1.1.0|4|fuzz agent\n"
        "1.3.6.1.2.1.1.3.0|67:numeric|rate=100,initial=5\n"
        "1.3.6.1.2.1.2.2.1.10.1|65|4294967000\n"
        "1.3.6.1.2.1.31.1.1.1.6.1|70|18446744073709551615\n"
        "1.3.6.1.2.1.4.20.1.1.127.0.0.1|64|127.0.0.1\n",
        error);
    return r;
  }();
  return rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Statics reuse the responder and writer across inputs; the fixed age of 1.5 s keeps the
  // counting value at 155.
  static vanta::sim::Responder responder(FuzzRecording(), "public");
  static vanta::sim::BerWriter writer(vanta::sim::Responder::kMaxMessage);
  responder.Respond({data, size}, 1.5, writer);
  return 0;
}
