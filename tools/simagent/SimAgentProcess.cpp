/*
 * Runs the agent as a child in its own temporary directory and waits for the agent to report its
 * sockets through a ready file in that directory. Start calls Stop first, so one object runs at
 * most one agent. Stop kills and reaps the child, removes the directory and forgets the endpoints.
 */
#include "tools/simagent/SimAgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace vanta::sim {

namespace {

// Leaves `out` untouched and returns false until a "ready" line is present, so a listing read half
// written is never used; an address is split at its last colon.
bool ReadListing(const std::string& path, std::vector<Endpoint>& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::vector<Endpoint> endpoints;
  while (std::getline(in, line)) {
    if (line == "ready") {
      out = std::move(endpoints);
      return true;
    }
    const std::string prefix = "listening ";
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string addr = line.substr(prefix.size());
    const auto colon = addr.rfind(':');
    endpoints.push_back({addr.substr(0, colon),
                         static_cast<std::uint16_t>(std::stoul(addr.substr(colon + 1)))});
  }
  return false;
}

}  // namespace

std::string SimAgentProcess::DefaultProgram() {
  const char* bin = std::getenv("VANTA_BIN_DIR");
  return bin != nullptr ? std::string(bin) + "/simagent" : "simagent";
}

bool SimAgentProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  Stop();
  // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the directory name.
  char pattern[] = "/tmp/vanta-simagent-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  dir_ = pattern;
  const std::string ready = dir_ + "/ready";

  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--ready-file", ready, "--exit-with-parent"});
  std::vector<char*> argv;
  // The pointers point into `all`, which must stay alive until posix_spawn returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The agent's own output would only clutter test logs; its listing goes to the ready file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes to /dev/null; stderr stays shared, so bind errors still reach the caller.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadListing(ready, endpoints_)) return true;
    int status = 0;
    // The child exited before becoming ready: it has been reaped here, and pid_ is reset so that
    // Stop does not signal it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop();
  return false;
}

void SimAgentProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
  endpoints_.clear();
}

}  // namespace vanta::sim
