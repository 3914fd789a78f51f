// snmpgate: the gateway daemon. One program, four ways to run:
//   snmpgate /INSTALL     writes the systemd unit and the service values of the class's AppID
//   snmpgate /UNINSTALL   removes them again
//   snmpgate              as the service when systemd runs it (NOTIFY_SOCKET set) and the unit is
//                         installed, else stand-alone; started by hand while the unit is installed
//                         it says so and ends
//   snmpgate /REGSERVER   registers the classes, /UNREGSERVER removes them (any position, any case)
// Only the first parameter selects the service modes, without regard to case. "-Embedding" (a
// client's activation started the program) adds one thing: the gateway ends once the last client
// object is released.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Constants.h"
#include "common/Settings.h"
#include "gateway/CommandObject.h"
#include "gateway/Core.h"
#include "gateway/Registration.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "opc/uRegister.h"
#include "platform/com/ClassFactory.h"
#include "platform/rpc/Rpc.h"
#include "platform/service/Service.h"
#include "snmp/SNMPTraps.h"
#include "snmp/SnmpClient.h"

extern char** environ;

namespace vanta {
namespace {

constexpr auto kStandalonePoll = std::chrono::milliseconds(3000);
constexpr auto kServicePoll = std::chrono::milliseconds(100);

enum class Mode { Install, Uninstall, Service, Standalone };

std::string ProgramPath() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The settings of this process, so the service sees the same ones as its installer.
std::vector<std::string> SettingsEnvironment() {
  std::vector<std::string> lines;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("VANTA_")) lines.emplace_back(*e);
  }
  return lines;
}

int Install() {
  const com::Registry registry;
  std::string clsid, error, skipped;
  if (!LookUpServerClsid(registry, clsid, error)) {
    std::cerr << "snmpgate: " << error << "\n";
    return 1;
  }
  if (!SetServiceValues(registry, clsid, skipped, error)) {
    std::cerr << "snmpgate: " << error << "\n";
    return 1;
  }
  if (!skipped.empty()) std::cerr << "snmpgate: not registered, left alone: " << skipped << "\n";
  const std::string unit = service::UnitPath();
  // What the service writes: its sockets and instance lock, and the registry it updates at start.
  const std::vector<std::string> writable = {
      settings::RuntimeDir(),
      std::filesystem::path(settings::RegistryFile()).parent_path().string()};
  if (!service::WriteUnit(unit, service::UnitText(ProgramPath(), SettingsEnvironment(), writable),
                          error) ||
      !service::LinkUnitAlias(unit, service::UnitAliasPath(), error)) {
    std::cerr << "snmpgate: " << error << "\n";
    return 1;
  }
  std::cout << "Installed the service " << service::kUnitFileName << " (" << unit
            << "); it starts on demand: systemctl daemon-reload; systemctl start "
            << service::kUnitFileName << "\n";
  return 0;
}

int Uninstall() {
  const com::Registry registry;
  std::string clsid, error;
  if (!LookUpServerClsid(registry, clsid, error) ||
      !RemoveServiceValues(registry, clsid, error) ||
      !service::RemoveUnit(service::UnitAliasPath(), error) ||
      !service::RemoveUnit(service::UnitPath(), error)) {
    std::cerr << "snmpgate: " << error << "\n";
    return 1;
  }
  std::cout << "Removed the service " << service::kUnitFileName << "\n";
  return 0;
}

// Signals are taken by one thread: SIGTERM and SIGINT stop the gateway, SIGHUP reloads its
// configuration. The thread looks at its stop flag between waits, so no signal of its own is
// needed to end it.
class SignalThread {
 public:
  explicit SignalThread(TSNMPOPCServer& core) : thread_([this, &core] { Run(core); }) {}
  ~SignalThread() {
    stop_ = true;
    thread_.join();
  }

  // Called first thing in main, so that every thread the gateway starts inherits the mask and
  // only this thread receives the signals.
  static void BlockSignals() {
    sigset_t set = Set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  static sigset_t Set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    return set;
  }

  void Run(TSNMPOPCServer& core) {
    const sigset_t set = Set();
    const timespec step{0, 100'000'000};
    while (!stop_) {
      const int signal = sigtimedwait(&set, nullptr, &step);
      if (signal == SIGHUP) {
        core.ReloadNamespace();
      } else if (signal == SIGTERM || signal == SIGINT) {
        core.ShutdownServer();
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Class objects in the process's table and the endpoints that serve them. The command class gets
// an endpoint of its own as well, so clients find it whether or not it shares the server's AppID
// in the registry.
class Publication {
 public:
  Publication(sOPC& engine, const std::shared_ptr<CoreAccess>& core, std::string& error) {
    Register(CLSID_OPCDataAccess20, com::ClassFactory::Create([&engine](REFIID iid, void** object) {
               return sOPCDataAccess::Create(engine)->QueryInterface(iid, object);
             }));
    Register(CLSID_SNMPServerCommand, com::ClassFactory::Create([core](REFIID iid, void** object) {
               return TSNMPOPCServerCommand::Create(core)->QueryInterface(iid, object);
             }));
    for (const GUID& id : {CLSID_OPCDataAccess20, CLSID_SNMPServerCommand}) {
      std::unique_ptr<rpc::Endpoint> endpoint;
      const HRESULT hr = rpc::Endpoint::Open({rpc::EndpointPath(id), {}}, endpoint);
      if (FAILED(hr)) {
        error = "cannot open the endpoint " + rpc::EndpointPath(id) + " (" +
                com::HResultName(hr) + ")";
        return;
      }
      endpoints_.push_back(std::move(endpoint));
    }
  }
  ~Publication() {
    endpoints_.clear();
    for (DWORD cookie : cookies_) com::RevokeClassObject(cookie);
  }

 private:
  void Register(REFCLSID clsid, const com::ComPtr<com::ClassFactory>& factory) {
    DWORD cookie = 0;
    if (SUCCEEDED(com::RegisterClassObject(clsid, factory->UnknownOf(), &cookie))) {
      cookies_.push_back(cookie);
    }
  }

  std::vector<DWORD> cookies_;
  std::vector<std::unique_ptr<rpc::Endpoint>> endpoints_;
};

int Run(sOPC& engine, Mode mode, bool embedding) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));  // generated group names
  NetSnmpClient client;
  auto core = std::make_unique<TSNMPOPCServer>(engine, client, SystemClock(),
                                               std::make_unique<TSNMPTraps>(SystemClock()),
                                               std::string(kConfigFile));
  core->InstallHandlers();
  engine.SetReady();

  std::string error;
  const auto access = std::make_shared<CoreAccess>(*core);
  auto publication = std::make_unique<Publication>(engine, access, error);
  if (!error.empty()) {
    std::cerr << "snmpgate: " << error << "\n";
    return 1;
  }
  if (embedding) {
    // Started for a client: end when the last object a client held is released.
    std::thread([access] {
      rpc::WaitForLastRelease();
      if (CoreAccess::Use core(*access); core) core->ShutdownServer();
    }).detach();
  }
  const std::string notify = mode == Mode::Service ? service::NotifySocket() : std::string();
  service::Notify(notify, "READY=1");
  {
    SignalThread signals(*core);
    const auto poll = mode == Mode::Service ? kServicePoll : kStandalonePoll;
    while (!core->WaitForShutdown(poll)) {
    }
  }
  service::Notify(notify, "STOPPING=1");
  publication.reset();       // no new clients
  rpc::Drain();              // the clients' objects go, and their calls end, while the engine lives
  engine.ClearAllGroups();   // group threads stop before the core they read from goes
  access->Close();           // commands in progress end before the core goes
  core.reset();
  return 0;
}

// The class registry at start-up: written again at every start (so activation finds the program
// where it is now), or registered / unregistered as a whole, which ends the program.
std::optional<int> UpdateRegistry(const sOPC& engine, TStartMode startMode) {
  const com::Registry registry;
  if (startMode == TStartMode::UnregServer) UnRegisterOPCServer(registry);
  const HRESULT hr = UpdateComServerRegistry(
      registry, startMode, GatewayEntries(engine.ProgID(), engine.Description(), ProgramPath()));
  if (startMode != TStartMode::RegServer && startMode != TStartMode::UnregServer) return {};
  if (FAILED(hr)) std::cerr << "snmpgate: registry update failed (" << com::HResultName(hr) << ")\n";
  return FAILED(hr) ? 1 : 0;
}

int Main(int argc, char** argv) {
  SignalThread::BlockSignals();
  // Every value time stamp goes through the local time zone. Without TZ the C library looks at
  // /etc/localtime again on every conversion (a file-system call per item and update); naming
  // the file once lets it keep what it read. A changed zone file takes effect at the next start.
  setenv("TZ", ":/etc/localtime", 0);
  const TStartMode startMode = StartModeOf(argc, argv);
  if (startMode == TStartMode::RegServer && !RegisterGateway(com::Registry())) {
    std::cerr << "snmpgate: registering the OPC server failed\n";
    return 1;
  }
  std::string error;
  const auto lock = service::InstanceLock::Acquire(service::InstanceLockPath(), error);
  if (!lock) {
    if (error == "held by another process") {
      std::cerr << "Another server instance is already running.\n";
    } else {
      std::cerr << "snmpgate: " << error << "\n";
    }
    return 1;
  }
  const bool installed = service::UnitInstalled(service::UnitPath());

  sOPC engine;
  engine.Setup(kOPCServerProgID, "Vanta SNMP Tools OPC Server", true, settings::GatewayLog());

  const std::string first = argc > 1 ? Upper(argv[1]) : std::string();
  if (first == "/INSTALL") return Install();
  if (first == "/UNINSTALL") return Uninstall();
  if (const std::optional<int> ended = UpdateRegistry(engine, startMode)) return *ended;
  const bool embedding =
      startMode == TStartMode::Embedding || startMode == TStartMode::Automation;
  if (installed) {
    if (service::NotifySocket().empty()) {
      std::cerr << "snmpgate: installed as the service " << service::kUnitFileName
                << "; start it with systemctl start " << service::kUnitFileName << "\n";
      return 1;
    }
    return Run(engine, Mode::Service, embedding);
  }
  return Run(engine, Mode::Standalone, embedding);
}

}  // namespace
}  // namespace vanta

int main(int argc, char** argv) { return vanta::Main(argc, argv); }
