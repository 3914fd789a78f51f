// What the remoting tests that talk to a server process share: starting the suite's programs, a
// private runtime directory and registry per test, and creating objects through the endpoint.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "opc/OpcDa.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/TaskMem.h"
#include "platform/rpc/Rpc.h"

namespace vanta {

inline std::string BinDir() {
  const char* dir = std::getenv("VANTA_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

// Waits (bounded, as a guard against a hang) until `done` holds.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Starts a program; its stdout goes to a pipe (*out) and its stderr to `errorFile` when given.
inline pid_t Start(const std::vector<std::string>& args, int* out = nullptr,
                   const std::string& errorFile = "") {
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (out != nullptr) dup2(pipeFds[1], 1);
    if (!errorFile.empty()) {
      const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

// A connection to the endpoint that says nothing: it only takes one of the server's descriptors.
inline int SilentConnection(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A new object of `clsid` from the server of the runtime directory, as interface I.
template <class I>
com::ComPtr<I> Create(REFCLSID clsid, HRESULT* result = nullptr) {
  IUnknown* unknown = nullptr;
  const HRESULT hr = rpc::CreateRemoteInstance(rpc::EndpointPath(CLSID_OPCDataAccess20), clsid,
                                               com::IidOf<I>(), reinterpret_cast<void**>(&unknown));
  if (result != nullptr) *result = hr;
  return com::Adopt(static_cast<I*>(unknown));
}

// Each test in a directory of its own (runtime directory, registry, the server's log), with the
// test server (rpc_test_server) started on demand and killed at the end.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rpc-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The runtime directory itself is made by the endpoint.
    setenv("VANTA_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("VANTA_REGISTRY", (dir_ + "/registry").c_str(), 1);
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  void StartServer(const std::vector<std::string>& options = {}, int* out = nullptr) {
    std::vector<std::string> args = {BinDir() + "/rpc_test_server"};
    args.insert(args.end(), options.begin(), options.end());
    server_ = Start(args, out, ServerLog());
    ASSERT_TRUE(Eventually([] { return Create<IOPCServer>(CLSID_OPCDataAccess20) != nullptr; }));
  }

  std::string ServerLog() const { return dir_ + "/server.log"; }
  std::string ServerErrors() const {
    std::ifstream in(ServerLog());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
  pid_t server_ = -1;
};

}  // namespace vanta
