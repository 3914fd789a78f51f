/*
 * Starts a separate rpc_test_server process in --fixture mode, in a fresh temporary runtime
 * directory, and offers it to the shared server tests as a ServerConnection. The constructor forks
 * and execs the server, then polls for its endpoint. RemoteHost forwards each host call to the
 * remote control object and expects S_OK from each. Connect makes a new remote server object on
 * the same endpoint. The destructor drops the host before killing the child and deleting the
 * directory.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "opc/uOPCDataAccess.h"
#include "platform/rpc/Rpc.h"
#include "remote/tests/RemoteFixture.h"
#include "remote/tests/TestHostRemote.h"

namespace vanta::testing {
namespace {

class RemoteHost final : public TestHost {
 public:
  explicit RemoteHost(com::ComPtr<ITestHostControl> control) : control_(std::move(control)) {}
  void SetValue(const std::string& itemId, int value, WORD quality, double timeStamp) override {
    EXPECT_EQ(control_->SetValue(itemId.c_str(), value, quality, timeStamp), S_OK);
  }
  int ReadCount(const std::string& itemId) override {
    // The -1 stays as the result if the call leaves count unwritten.
    LONG count = -1;
    EXPECT_EQ(control_->ReadCount(itemId.c_str(), &count), S_OK);
    return count;
  }
  void Reload() override { EXPECT_EQ(control_->Reload(), S_OK); }
  std::size_t GroupCount() override {
    ULONG count = 0;
    EXPECT_EQ(control_->GroupCount(&count), S_OK);
    return count;
  }

 private:
  com::ComPtr<ITestHostControl> control_;
};

class RemoteConnection final : public ServerConnection {
 public:
  RemoteConnection() {
    RegisterTestHostMarshaler();
    char pattern[] = "/tmp/rpc-fixture-XXXXXX";
    // Without a directory no server is started and host_ stays empty.
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    // This is set before fork so the child inherits the same runtime directory.
    setenv("VANTA_RUNTIME_DIR", dir_.c_str(), 1);
    const char* bin = std::getenv("VANTA_BIN_DIR");
    const std::string program = std::string(bin != nullptr ? bin : ".") + "/rpc_test_server";
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), "--fixture", static_cast<char*>(nullptr));
      // _exit keeps a failed exec from running the parent's atexit handlers in the child; 127 is
      // the shell's code for a program that could not run.
      _exit(127);
    }
    // Bounded wait for the endpoint (a guard against a hang, not a measurement).
    for (int i = 0; i < 500 && !host_; ++i) {
      ITestHostControl* control = nullptr;
      if (SUCCEEDED(rpc::CreateRemoteInstance(rpc::EndpointPath(CLSID_OPCDataAccess20), CLSID_TestHostControl,
                                              IID_ITestHostControl, reinterpret_cast<void**>(&control)))) {
        host_ = std::make_unique<RemoteHost>(com::Adopt(control));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~RemoteConnection() override {
    // The host is released first, so its remote reference goes while the server still lives.
    host_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  com::ComPtr<IOPCServer> Connect() override {
    IUnknown* unknown = nullptr;
    rpc::CreateRemoteInstance(rpc::EndpointPath(CLSID_OPCDataAccess20), CLSID_OPCDataAccess20,
                              IID_IOPCServer, reinterpret_cast<void**>(&unknown));
    // The result of CreateRemoteInstance is ignored; if unknown is never written it stays null,
    // and SetUp's ASSERT_TRUE catches the empty pointer.
    return com::Adopt(static_cast<IOPCServer*>(unknown));
  }
  TestHost& Host() override { return *host_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::unique_ptr<RemoteHost> host_;
};

}  // namespace

std::unique_ptr<ServerConnection> MakeRemoteConnection() { return std::make_unique<RemoteConnection>(); }

}  // namespace vanta::testing
