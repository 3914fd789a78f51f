/*
 * Builds a private installation tree for snmpgate and runs programs as child processes whose
 * output goes to a file. GatewayTree makes the bin, DATA and units directories, copies the program
 * into bin and produces VANTA_* settings that point into the tree. Its trap port is picked once,
 * so every environment it produces names the same port. Process starts a program with posix_spawn,
 * polls for its exit, and on destruction stops a still running child with SIGTERM, then SIGKILL.
 * RunToEnd starts a program, waits a bounded time and collects its output.
 */
#include "gateway/tests/GatewayProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "opc/uOPCDataAccess.h"
#include "platform/com/Guid.h"
#include "snmp/tests/Peers.h"

// The parent's environment, which ChildEnvironment copies.
extern char** environ;

namespace vanta::test {

GatewayTree::GatewayTree(const std::filesystem::path& root)
    : root_(root), trapPort_(FreeUdpPort()) {
  // The runtime directory is left to the gateway, which makes it its own.
  for (const char* dir : {"bin", "DATA", "units"}) std::filesystem::create_directories(root_ / dir);
  // Without VANTA_BIN_DIR, the program is copied from the current directory.
  const char* bin = std::getenv("VANTA_BIN_DIR");
  std::filesystem::copy_file(std::filesystem::path(bin != nullptr ? bin : ".") / "snmpgate",
                             Program());
}

std::filesystem::path GatewayTree::ServerSocket() const {
  // The socket is named after the OPC server class's GUID string plus ".sock".
  return RuntimeDir() / (com::GuidToString(CLSID_OPCDataAccess20) + ".sock");
}

std::vector<std::string> GatewayTree::Environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {
      "VANTA_RUNTIME_DIR=" + RuntimeDir().string(),
      "VANTA_REGISTRY=" + RegistryFile().string(),
      "VANTA_UNIT_DIR=" + UnitDir().string(),
      "VANTA_TRAP_ADDRESS=127.0.0.1",
      "VANTA_TRAP_PORT=" + std::to_string(trapPort_),
  };
  // Extra settings come after the tree's own.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

void GatewayTree::ApplyToThisProcess() const {
  for (const std::string& line : Environment()) {
    // Splits at the first '=', so "VANTA_TRAP_PORT=5162" sets VANTA_TRAP_PORT to 5162; the 1
    // replaces any existing value.
    const auto eq = line.find('=');
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

namespace {

// This process's environment without NOTIFY_SOCKET (a test run under systemd must not leak it)
// and with `extra` overriding.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string line = *e;
    const std::string name = line.substr(0, line.find('='));
    bool overridden = name == "NOTIFY_SOCKET";
    // An inherited line is dropped when any extra entry starts with its name and '=', e.g. PATH
    // when extra holds "PATH=/x".
    for (const std::string& x : extra) overridden = overridden || x.starts_with(name + "=");
    if (!overridden) env.push_back(line);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The null-terminated array posix_spawn expects; its pointers point into `texts`, which must
// outlive the call.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& output)
    : output_(output) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = ChildEnvironment(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the log as stdout first, so duplicating stdout onto stderr sends both to the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, Pointers(args).data(),
                  Pointers(environment).data()) != 0) {
    // Failure leaves no child, so Signal, WaitForExit, Running and the destructor do nothing.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  // A child that was never started or was already reaped needs no stopping.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!WaitForExit(10000)) {
    kill(pid_, SIGKILL);
    WaitForExit(10000);
  }
}

void Process::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> Process::WaitForExit(int ms) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Exit code, or 128 plus the signal number, so a child killed by SIGKILL (9) reports 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Polls every 10 ms; the do-while checks at least once, so WaitForExit(0) works as Running
    // needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool Process::Running() { return pid_ > 0 && !WaitForExit(0); }

std::string Process::Output() const {
  std::ifstream in(output_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& output, int ms) {
  Process process(argv, env, output);
  RunResult result;
  // -1 when the program has not ended in time; the destructor then terminates it.
  result.status = process.WaitForExit(ms).value_or(-1);
  result.output = process.Output();
  return result;
}

}  // namespace vanta::test
