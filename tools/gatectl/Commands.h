// gatectl's command groups. Each group lives in a source file of its own and gets the arguments
// after its name; main.cpp only dispatches. A new group is one more entry in the table there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanta::gatectl {

// Exit statuses shared by every command.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the command ran and the answer is "no" or it failed
inline constexpr int kUsage = 2;   // the command line was wrong

using Args = std::vector<std::string>;

struct CommandGroup {
  std::string_view name;
  std::string_view usage;  // one line per subcommand, "gatectl <group> ..." form
  int (*run)(const Args& args);
};

// Offline work on configuration files: dump, build, check.
int RunConfig(const Args& args);
extern const std::string_view kConfigUsage;

}  // namespace vanta::gatectl
