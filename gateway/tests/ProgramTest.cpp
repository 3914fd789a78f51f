// snmpgate as a process: one instance at a time, service installation, service mode against a
// notification socket the test listens on, and stopping on signals.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "gateway/tests/GatewayProcess.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/Guid.h"
#include "platform/com/Registry.h"
#include "platform/service/Service.h"
#include "snmp/tests/Peers.h"

namespace vanta {
namespace {

using test::GatewayTree;
using test::Process;
using test::RunToEnd;
using test::TempDir;

constexpr int kHangGuardMs = 20000;  // only ends a hung test; never judges speed
constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";

const std::string kServer = com::GuidToString(CLSID_OPCDataAccess20);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class GatewayProgram : public ::testing::Test {
 protected:
  GatewayProgram() : tree_(dir_.path()) {}

  // A stand-alone gateway, waited for until it serves its classes.
  std::unique_ptr<Process> Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {tree_.Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<Process>(argv, tree_.Environment(),
                                             dir_.path() / ("gateway" + std::to_string(++runs_) + ".log"));
    EXPECT_TRUE(test::WaitUntil([&] {
      return std::filesystem::exists(tree_.ServerSocket()) || !process->Running();
    }, kHangGuardMs));
    EXPECT_TRUE(process->Running()) << process->Output();
    return process;
  }

  test::RunResult Run(const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {tree_.Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv, tree_.Environment(extraEnv),
                    dir_.path() / ("run" + std::to_string(++runs_) + ".log"), kHangGuardMs);
  }

  // The program's own registration, plus a stale RunAs that installing removes.
  void RegisterServer() {
    const test::RunResult registered = Run({"/RegServer"});
    ASSERT_EQ(registered.status, 0) << registered.output;
    const com::Registry registry(tree_.RegistryFile().string());
    ASSERT_EQ(registry.SetValue("AppID\\" + kServer, "RunAs", "Interactive User"), S_OK);
  }

  std::string Value(const std::string& key, const std::string& name) {
    std::string data;
    const HRESULT hr = com::Registry(tree_.RegistryFile().string()).GetValue(key, name, data);
    return SUCCEEDED(hr) ? data : "<none>";
  }

  TempDir dir_;
  GatewayTree tree_;
  int runs_ = 0;
};

TEST_F(GatewayProgram, SecondInstanceIsRefusedAndTheFirstGoesOn) {
  auto first = Start();
  const test::RunResult second = Run({});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.output.find("Another server instance is already running."), std::string::npos)
      << second.output;
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(std::filesystem::exists(tree_.ServerSocket()));

  first->Signal(SIGTERM);  // stops in order
  EXPECT_EQ(first->WaitForExit(kHangGuardMs), 0) << first->Output();
  // The lock went with it.
  auto third = Start();
  third->Signal(SIGINT);
  EXPECT_EQ(third->WaitForExit(kHangGuardMs), 0) << third->Output();
}

TEST_F(GatewayProgram, ARuntimeDirectoryOthersCouldHaveMadeKeepsItFromStarting) {
  namespace fs = std::filesystem;
  // What another user could have left at the runtime directory's place before the gateway came:
  // a directory open to everyone, or a link to a directory of his choice (here even a good one).
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"open to all", [&] {
         fs::create_directory(tree_.RuntimeDir());
         fs::permissions(tree_.RuntimeDir(), fs::perms::all);
       }},
      {"a symbolic link", [&] {
         fs::create_directory(dir_.path() / "elsewhere");
         fs::permissions(dir_.path() / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(dir_.path() / "elsewhere", tree_.RuntimeDir());
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    make();
    const test::RunResult run = Run({});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("runtime directory " + tree_.RuntimeDir().string() + " cannot be trusted"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(tree_.ServerSocket()));
    fs::remove_all(tree_.RuntimeDir());
    fs::remove_all(dir_.path() / "elsewhere");
  }
}

TEST_F(GatewayProgram, InstallAndUninstallTheService) {
  RegisterServer();
  const test::RunResult install = Run({"/install"});  // the switch is case-insensitive
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string unit = ReadFile(tree_.UnitDir() / "vantasnmpopc.service");
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + tree_.Program().string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"VANTA_REGISTRY=" + tree_.RegistryFile().string() + "\""),
            std::string::npos) << unit;
  // The name activation asks systemd for is another name of the same unit.
  EXPECT_EQ(std::filesystem::read_symlink(tree_.UnitDir() / "VantaSNMPOPC.service"),
            "vantasnmpopc.service");
  EXPECT_EQ(Value("AppID\\" + kServer, "LocalService"), "VantaSNMPOPC");
  EXPECT_EQ(Value("AppID\\" + kServer, "RunAs"), "<none>");
  EXPECT_EQ(Value("CLSID\\" + kServer, "AppID"), kServer);

  // Started by hand while installed: it says so and ends.
  const test::RunResult byHand = Run({});
  EXPECT_NE(byHand.status, 0);
  EXPECT_NE(byHand.output.find("installed as the service vantasnmpopc.service"), std::string::npos)
      << byHand.output;

  const test::RunResult uninstall = Run({"/UnInstall"});
  ASSERT_EQ(uninstall.status, 0) << uninstall.output;
  EXPECT_FALSE(std::filesystem::exists(tree_.UnitDir() / "vantasnmpopc.service"));
  EXPECT_TRUE(std::filesystem::is_empty(tree_.UnitDir()));
  EXPECT_EQ(Value("AppID\\" + kServer, "LocalService"), "<none>");
  EXPECT_EQ(Value("AppID\\" + kServer, "RunAs"), "<none>");
  EXPECT_EQ(Value("CLSID\\" + kServer, "AppID"), "<none>");
  EXPECT_EQ(Value("AppID\\" + kServer, ""), "Vanta SNMP Tools OPC Server") << "the key stays";
}

// systemd's own check of a unit file: what it prints is what it finds wrong (it ends with 0 even
// for lines it has to ignore).
test::RunResult VerifyUnit(const std::filesystem::path& unit, const std::filesystem::path& log) {
  return RunToEnd({kSystemdAnalyze, "verify", unit.string()}, {}, log, kHangGuardMs);
}

// The unit the installer writes passes systemd's check: for this tree (directories of its own,
// under /tmp) as written by /INSTALL, and for the default directories of a system installation.
// Both start the real program.
TEST_F(GatewayProgram, InstalledUnitPassesSystemdsCheck) {
  if (!std::filesystem::exists(kSystemdAnalyze)) GTEST_SKIP() << "no " << kSystemdAnalyze;
  RegisterServer();
  ASSERT_EQ(Run({"/INSTALL"}).status, 0);
  const std::filesystem::path installed = tree_.UnitDir() / "vantasnmpopc.service";
  const std::string text = ReadFile(installed);
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadWritePaths=-\"" + tree_.RuntimeDir().string() + "\"\n"),
            std::string::npos) << text;
  const test::RunResult tree = VerifyUnit(installed, dir_.path() / "verify-tree.log");
  EXPECT_EQ(tree.status, 0) << tree.output;
  EXPECT_EQ(tree.output, "") << text;

  const std::filesystem::path units = dir_.path() / "system-units";
  std::filesystem::create_directories(units);
  const std::filesystem::path system = units / "vantasnmpopc.service";
  std::ofstream(system) << service::UnitText(
      std::filesystem::path(std::getenv("VANTA_BIN_DIR")) / "snmpgate", {},
      {"/run/vanta-snmp", "/var/lib/vanta-snmp"});
  const test::RunResult defaults = VerifyUnit(system, dir_.path() / "verify-system.log");
  EXPECT_EQ(defaults.status, 0) << defaults.output;
  EXPECT_EQ(defaults.output, "") << ReadFile(system);
}

TEST_F(GatewayProgram, InstallWithoutRegisteredServerChangesNothing) {
  const test::RunResult install = Run({"/INSTALL"});
  EXPECT_NE(install.status, 0);
  EXPECT_NE(install.output.find("Vanta.OPC.SNMP is not registered"), std::string::npos)
      << install.output;
  EXPECT_FALSE(std::filesystem::exists(tree_.UnitDir() / "vantasnmpopc.service"));
  EXPECT_FALSE(std::filesystem::exists(tree_.RegistryFile()));
}

TEST_F(GatewayProgram, InstallSwitchCountsOnlyInFirstPosition) {
  RegisterServer();
  auto gateway = Start({"-x", "/INSTALL"});  // runs stand-alone instead
  EXPECT_FALSE(std::filesystem::exists(tree_.UnitDir() / "vantasnmpopc.service"));
  gateway->Signal(SIGTERM);
  EXPECT_EQ(gateway->WaitForExit(kHangGuardMs), 0);
}

// A datagram socket in place of the service manager's.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path)
      : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    timeval timeout{20, 0};  // hang guard
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~NotifySocket() { close(fd_); }
  std::string Receive() {
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::filesystem::path path_;
  int fd_;
};

TEST_F(GatewayProgram, ServiceModeSpeaksTheNotifyProtocol) {
  RegisterServer();
  ASSERT_EQ(Run({"/INSTALL"}).status, 0);
  const std::filesystem::path notifyPath = dir_.path() / "notify";
  NotifySocket manager(notifyPath);
  Process service({tree_.Program().string()},
                  tree_.Environment({"NOTIFY_SOCKET=" + notifyPath.string()}),
                  dir_.path() / "service.log");
  EXPECT_EQ(manager.Receive(), "READY=1") << service.Output();
  EXPECT_TRUE(std::filesystem::exists(tree_.ServerSocket()));
  service.Signal(SIGTERM);
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
  EXPECT_EQ(service.WaitForExit(kHangGuardMs), 0) << service.Output();
}

}  // namespace
}  // namespace vanta
