// Runs the simulated agent as a child process for tests and benchmarks: starts bin/simagent with
// the given arguments, waits until it reports its sockets bound, and stops it (SIGTERM, then wait)
// when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vanta::sim {

struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
};

class SimAgentProcess {
 public:
  SimAgentProcess() = default;
  SimAgentProcess(const SimAgentProcess&) = delete;
  SimAgentProcess& operator=(const SimAgentProcess&) = delete;
  ~SimAgentProcess() { Stop(); }

  // Starts `program` (normally $VANTA_BIN_DIR/simagent) with `args` plus a ready file of its own,
  // and waits (at most 20 s) until it is ready. False when it exited or never became ready.
  // The agent ends by itself when the thread that started it ends (--exit-with-parent), so a
  // crashed test leaves no agent behind: call Start from a thread that outlives the agent.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  void Stop();

  // The endpoints in the order of the command line (--endpoint ones first, then the --count range).
  const std::vector<Endpoint>& Endpoints() const { return endpoints_; }

  // $VANTA_BIN_DIR/simagent, or "simagent" when the variable is unset.
  static std::string DefaultProgram();

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::vector<Endpoint> endpoints_;
};

}  // namespace vanta::sim
