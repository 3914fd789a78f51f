// snmpgate as a separate process in an installation tree of its own: <root>/bin/snmpgate (a copy,
// since the program finds its DATA directory beside its own directory), <root>/DATA, and a
// runtime directory, registry and unit directory under <root> that only this test uses.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vanta::test {

class GatewayTree {
 public:
  // Copies $VANTA_BIN_DIR/snmpgate into a fresh tree under `root`.
  explicit GatewayTree(const std::filesystem::path& root);

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Program() const { return root_ / "bin" / "snmpgate"; }
  std::filesystem::path ConfigFile() const { return root_ / "DATA" / "ServerCommData.dat"; }
  std::filesystem::path RuntimeDir() const { return root_ / "run"; }
  std::filesystem::path RegistryFile() const { return root_ / "registry"; }
  std::filesystem::path UnitDir() const { return root_ / "units"; }
  // The socket the gateway's OPC server class is served on.
  std::filesystem::path ServerSocket() const;

  // VANTA_* settings pointing into the tree, plus `extra` ("NAME=value").
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const;
  // Sets the same settings in this process (for clients created in the test itself).
  void ApplyToThisProcess() const;

 private:
  std::filesystem::path root_;
  std::uint16_t trapPort_;
};

// A started program with its output captured in a file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& output);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const;
  // The exit status once the process ended within `ms` (a hang guard), else nullopt.
  std::optional<int> WaitForExit(int ms);
  bool Running();
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// Runs a program to its end (at most `ms`): exit status and its output.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& output, int ms = 20000);

}  // namespace vanta::test
