// Activation of local servers: the registry names the program (LocalServer32) or the service
// (AppID\LocalService) that serves a class; a server that is not running is started and waited for.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Registry.h"
#include "platform/rpc/Rpc.h"

extern char** environ;

namespace vanta::rpc {
namespace {

// How long a started server has to open its endpoint.
constexpr auto kStartTimeout = std::chrono::seconds(10);

// The command line of LocalServer32 split into words; a path with blanks is written in quotes.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

pid_t SpawnProcess(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// Starts a server program, which outlives this call: a thread reaps it when it ends so no zombie
// is left behind.
bool Spawn(std::vector<std::string> argv) {
  const pid_t pid = SpawnProcess(std::move(argv));
  if (pid < 0) return false;
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

// Runs a program to its end: true when it succeeded.
bool Run(std::vector<std::string> argv) {
  const pid_t pid = SpawnProcess(std::move(argv));
  int status = 0;
  return pid >= 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartServer(const com::Registry& registry, const std::string& clsid, const std::string& appId) {
  std::string service;
  if (!appId.empty() && SUCCEEDED(registry.GetValue("AppID\\" + appId, "LocalService", service)) &&
      !service.empty()) {
    // The start is only queued (--no-block): the wait for the endpoint follows. A service manager
    // that refuses (no such unit, no right to start it) fails at once.
    return Run({settings::ServiceManager(), "start", "--no-block", service + ".service"});
  }
  std::string command;
  if (FAILED(registry.GetValue("CLSID\\" + clsid + "\\LocalServer32", "", command))) return false;
  std::vector<std::string> argv = SplitCommandLine(command);
  if (argv.empty()) return false;
  argv.push_back("-Embedding");
  return Spawn(std::move(argv));
}

}  // namespace
}  // namespace vanta::rpc

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  using namespace vanta;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (context & CLSCTX_INPROC_SERVER) {
    const HRESULT hr = com::CreateInstance(clsid, outer, iid, object);
    if (hr != REGDB_E_CLASSNOTREG || !(context & CLSCTX_LOCAL_SERVER)) return hr;
  }
  if (!(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;

  const com::Registry registry;
  const std::string key = com::GuidToString(clsid);
  if (!registry.KeyExists("CLSID\\" + key + "\\LocalServer32")) return REGDB_E_CLASSNOTREG;
  std::string appId;
  if (FAILED(registry.GetValue("CLSID\\" + key, "AppID", appId))) appId.clear();
  const std::optional<GUID> appGuid = com::ParseGuid(appId);
  const std::string path = rpc::EndpointPath(appGuid ? *appGuid : clsid);

  HRESULT hr = rpc::CreateRemoteInstance(path, clsid, iid, object);
  if (hr != RPC_E_DISCONNECTED) return hr;
  if (!rpc::StartServer(registry, key, appGuid ? com::GuidToString(*appGuid) : "")) {
    return CO_E_SERVER_EXEC_FAILURE;
  }
  const auto deadline = std::chrono::steady_clock::now() + rpc::kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hr = rpc::CreateRemoteInstance(path, clsid, iid, object);
    if (hr != RPC_E_DISCONNECTED) return hr;
  }
  return CO_E_SERVER_EXEC_FAILURE;
}
