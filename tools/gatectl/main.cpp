// gatectl: the command-line client of the gateway suite, for operators and scripts.
#include <iostream>

#include "tools/gatectl/Commands.h"
#include "tools/gatectl/OnlineCommands.h"

namespace vanta::gatectl {
namespace {

// Routes the first command-line word to the table entry whose name equals it and hands that
// entry's run function the words after it. No words, or an unknown first word, print every group's
// usage text to standard error and end with kUsage; help, --help or -h print it to standard output
// and end with kOk.
const CommandGroup kGroups[] = {
    {"config", kConfigUsage, RunConfig},
    {"status", kStatusUsage, RunStatus},
    {"devices", kDevicesUsage, RunDevices},
    {"browse", kBrowseUsage, RunBrowse},
    {"read", kReadUsage, RunRead},
    {"watch", kWatchUsage, RunWatch},
    {"reload", kReloadUsage, RunReload},
    {"enable", kEnableUsage, RunEnable},
    {"disable", kDisableUsage, RunDisable},
    {"shutdown-clients", kShutdownClientsUsage, RunShutdownClients},
    {"shutdown", kShutdownUsage, RunShutdown},
};

int Usage(std::ostream& out) {
  out << "usage:\n";
  for (const CommandGroup& g : kGroups) out << g.usage;
  return kUsage;
}

}  // namespace
}  // namespace vanta::gatectl

int main(int argc, char** argv) {
  using namespace vanta::gatectl;
  const Args args(argv + 1, argv + argc);
  if (args.empty()) return Usage(std::cerr);
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    Usage(std::cout);
    return kOk;
  }
  for (const CommandGroup& g : kGroups) {
    // Names must match exactly; the first match in table order wins.
    if (args[0] == g.name) return g.run(Args(args.begin() + 1, args.end()));
  }
  std::cerr << "gatectl: unknown command '" << args[0] << "'\n";
  return Usage(std::cerr);
}
