/*
 * Implements the loopback test peers with POSIX calls: a temporary directory, a probe for a free
 * UDP port, a bound UDP socket that only notes incoming requests, and programs started with
 * posix_spawn. Each child gets the current environment plus extra entries. ChildProcess sends its
 * output to a log file and is stopped when destroyed, while RunAndCapture waits for its program to
 * end and collects its standard output through a pipe.
 */
#include "snmp/tests/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vanta::test {
namespace {

// The pointers point into the strings' own buffers and end with a null, as exec-style arrays
// require, so they are valid only while texts lives unchanged; callers therefore copy argv into a
// local vector first.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Extra entries are appended after the inherited ones, so a name that is already set appears twice
// in the array.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vanta-snmp-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the path of the created
  // directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free UDP port");
  }
  // The port is released before it is returned, so another socket can take it before the caller
  // binds it.
  close(fd);
  return ntohs(address.sin_port);
}

SilentAgent::SilentAgent(const std::string& address, std::uint16_t port)
    : address_(address), fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  socklen_t length = sizeof bound;
  if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    throw std::runtime_error("cannot bind a silent agent on " + address);
  }
  // With port 0 the kernel chooses the port, and getsockname reads it back into bound.
  port_ = ntohs(bound.sin_port);
}

SilentAgent::~SilentAgent() {
  if (fd_ >= 0) close(fd_);
}

bool SilentAgent::WaitForRequest(int ms) {
  pollfd waiting{fd_, POLLIN, 0};
  // A timeout (0) or an error (-1) both count as no request.
  if (poll(&waiting, 1, ms) != 1) return false;
  char datagram[65536];
  // MSG_DONTWAIT keeps recv from blocking, and each call takes exactly one datagram.
  return recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0;
}

bool SilentAgent::RequestWaiting() const {
  pollfd waiting{fd_, POLLIN, 0};
  // A zero timeout only checks readiness and leaves the datagram queued.
  return poll(&waiting, 1, 0) == 1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& logFile,
                           const std::vector<std::string>& extraEnv) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(extraEnv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is appended to the log and standard error is duplicated onto it, so both
  // streams end up in one file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Unlike posix_spawnp, posix_spawn does not search PATH, so args[0] must be a path to the
  // program.
  const int error = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, Pointers(args).data(),
                                Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn leaves pid_ at -1, so Running returns false and the destructor does nothing.
  if (error != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // A peer that ignores SIGTERM for 5 s is killed outright.
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

std::string RunAndCapture(const std::vector<std::string>& argv, int* exitCode) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment({"MIBS=", "MIBDIRS=/nonexistent"});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(),
                                 Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end of file once the child exits.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while (error == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  if (error == 0) waitpid(pid, &status, 0);
  // The exit code is -1 when the spawn failed or the child did not exit normally, for example when
  // a signal killed it.
  if (exitCode != nullptr) *exitCode = (error == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return output;
}

bool WaitUntil(const std::function<bool()>& ready, int deadlineMs) {
  for (int waited = 0; waited < deadlineMs; waited += 20) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With the default 15000 ms a predicate that stays false is called 751 times: 750 in the loop
  // plus this final call.
  return ready();
}

std::vector<std::string> QuietNetSnmpEnv(const std::filesystem::path& dir) {
  return {"MIBS=", "MIBDIRS=/nonexistent", "SNMP_PERSISTENT_DIR=" + dir.string(),
          "SNMPCONFPATH=" + dir.string()};
}

}  // namespace vanta::test
