// Real SNMP peers for the tests: agents and trap senders started as child processes on loopback
// and stopped when the test is done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vanta::test {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
std::uint16_t FreeUdpPort();

// An agent address that takes requests and never answers: a UDP socket bound on a loopback
// address (port 0: a free one), read only by the test, which sees when a request has arrived.
class SilentAgent {
 public:
  explicit SilentAgent(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~SilentAgent();
  SilentAgent(const SilentAgent&) = delete;
  SilentAgent& operator=(const SilentAgent&) = delete;

  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }
  // Waits up to `ms` for a request and takes it off the socket; false when none came.
  bool WaitForRequest(int ms);
  // Whether a request has arrived and not been taken yet, without waiting. A request sent to
  // this loopback socket is queued by the time its sender's send call returns.
  bool RequestWaiting() const;

 private:
  std::string address_;
  std::uint16_t port_ = 0;
  int fd_ = -1;
};

// A child process whose output goes to logFile; terminated and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its standard output, or nothing usable when it failed.
std::string RunAndCapture(const std::vector<std::string>& argv, int* exitCode = nullptr);

// Calls ready every 20 ms until it returns true or about deadlineMs passed; its last answer.
// Used to wait for a peer to come up or a datagram to be handled, never to judge speed.
bool WaitUntil(const std::function<bool()>& ready, int deadlineMs = 15000);

// Environment for Net-SNMP's own programs: no MIB loading and persistent files under dir.
std::vector<std::string> QuietNetSnmpEnv(const std::filesystem::path& dir);

}  // namespace vanta::test
