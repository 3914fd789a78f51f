// gatectl status|devices|browse|read|watch|reload|enable|disable|shutdown-clients|shutdown.
//
// Output is one record per line, fields separated by tabs, so scripts can cut and awk it; --json
// gives the same as JSON where a script wants structure. Item lines are
//   ITEM-ID <tab> VALUE <tab> QUALITY-NAME <tab> QUALITY-NUMBER <tab> TIME (ISO 8601, local)
// where VALUE has its control characters escaped (see ItemLines.h).
#include "tools/gatectl/OnlineCommands.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/Client.h"
#include "common/DateTime.h"
#include "platform/com/FileTime.h"
#include "platform/com/Text.h"
#include "tools/gatectl/ItemLines.h"

namespace vanta::gatectl {

const std::string_view kStatusUsage = "  gatectl status [--json]         server figures\n";
const std::string_view kDevicesUsage = "  gatectl devices [--json]        one line per device\n";
const std::string_view kBrowseUsage =
    "  gatectl browse [--flat]         the address space as a tree, or item IDs\n";
const std::string_view kReadUsage =
    "  gatectl read [--json] ITEM...   read items from the devices\n";
const std::string_view kWatchUsage =
    "  gatectl watch [--rate MS] [--count N] [--json] ITEM...   print every change\n";
const std::string_view kReloadUsage = "  gatectl reload                  reload the configuration\n";
const std::string_view kEnableUsage = "  gatectl enable DEVICE           poll a device (index or address)\n";
const std::string_view kDisableUsage = "  gatectl disable DEVICE          stop polling a device\n";
const std::string_view kShutdownClientsUsage =
    "  gatectl shutdown-clients        ask every OPC client to disconnect\n";
const std::string_view kShutdownUsage = "  gatectl shutdown                stop the gateway\n";

namespace {

using Json = nlohmann::ordered_json;
using client::Bstr;
using client::ComPtr;
using client::TaskMem;

// Options of the form --name or --name VALUE, the rest positional.
struct Options {
  bool json = false;
  bool flat = false;
  long rate = 1000;
  long count = 0;  // 0 = until interrupted
  std::vector<std::string> rest;
  std::string error;
};

bool ParseNumber(const std::string& text, long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

Options Parse(const Args& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "--flat") {
      o.flat = true;
    } else if (a == "--rate" || a == "--count") {
      long& target = a == "--rate" ? o.rate : o.count;
      if (i + 1 >= args.size() || !ParseNumber(args[i + 1], target)) o.error = a + " needs a number";
      ++i;
    } else if (a.starts_with("--")) {
      o.error = "unknown option " + a;
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

int Unreachable(HRESULT hr) {
  if (hr == E_ACCESSDENIED) {
    std::cerr << "gatectl: access denied: the gateway does not admit this user, or its runtime "
                 "directory is not one this user can trust\n";
  } else {
    std::cerr << "gatectl: cannot reach the gateway (" << com::HResultName(hr)
              << "); is it registered and can it start?\n";
  }
  return kUnreachable;
}

int Failed(const char* what, HRESULT hr) {
  std::cerr << "gatectl: " << what << " failed (" << com::HResultName(hr) << ")\n";
  return hr == RPC_E_DISCONNECTED || hr == RPC_E_TIMEOUT ? kUnreachable : kFailed;
}

// --- the command interface ---------------------------------------------------------------------

struct DeviceLine {
  std::string address, description, refresh, response, items;
  bool enabled = false;
};

HRESULT Device(ISNMPServerCommand& command, LONG index, DeviceLine& d) {
  Bstr a, b, c, e, f;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  const HRESULT hr = command.GetDeviceStatusByIndex(
      index, a.ReleaseAndGetAddressOf(), b.ReleaseAndGetAddressOf(), c.ReleaseAndGetAddressOf(),
      e.ReleaseAndGetAddressOf(), f.ReleaseAndGetAddressOf(), &enabled);
  if (FAILED(hr)) return hr;
  d = {a.Utf8(), b.Utf8(), c.Utf8(), e.Utf8(), f.Utf8(), enabled != VARIANT_FALSE};
  return hr;
}

HRESULT DeviceCount(ISNMPServerCommand& command, LONG& count) {
  LONG active, items, idle, servers, groups;
  VARIANT_BOOL busy;
  Bstr load;
  return command.GetStatus(&count, &active, &items, &idle, &busy, load.ReleaseAndGetAddressOf(),
                           &servers, &groups);
}

int WithCommand(const Args& args, const std::function<int(ISNMPServerCommand&, const Options&)>& run) {
  const Options o = Parse(args);
  if (!o.error.empty()) {
    std::cerr << "gatectl: " << o.error << "\n";
    return kUsage;
  }
  ComPtr<ISNMPServerCommand> command;
  if (const HRESULT hr = client::Connect(CLSID_SNMPServerCommand, command); FAILED(hr)) {
    return Unreachable(hr);
  }
  return run(*command, o);
}

// A device given by its index or its address; -1 when there is none.
LONG FindDevice(ISNMPServerCommand& command, const std::string& text) {
  LONG count = 0;
  if (FAILED(DeviceCount(command, count))) return -1;
  long index = 0;
  if (ParseNumber(text, index)) return index < count ? static_cast<LONG>(index) : -1;
  for (LONG i = 0; i < count; ++i) {
    DeviceLine d;
    if (SUCCEEDED(Device(command, i, d)) && d.address == text) return i;
  }
  return -1;
}

int SetState(const Args& args, bool state) {
  return WithCommand(args, [state](ISNMPServerCommand& command, const Options& o) {
    if (o.rest.size() != 1) {
      std::cerr << "gatectl: name one device (index or address)\n";
      return kUsage;
    }
    const LONG index = FindDevice(command, o.rest[0]);
    if (index < 0) {
      std::cerr << "gatectl: no device " << o.rest[0] << "\n";
      return kFailed;
    }
    const HRESULT hr = command.SetDeviceState(index, state ? VARIANT_TRUE : VARIANT_FALSE);
    return FAILED(hr) ? Failed("SetDeviceState", hr) : kOk;
  });
}

// --- OPC ------------------------------------------------------------------------------------------

// A client connection with one group holding the named items.
struct Session {
  ComPtr<IOPCServer> server;
  ComPtr<IOPCItemMgt> items;
  OPCHANDLE group = 0;
  std::vector<OPCHANDLE> handles;  // server handles of the items that were added
  std::vector<std::string> ids;    // their IDs, by client handle (the position)

  ~Session() {
    items = nullptr;
    if (server && group != 0) server->RemoveGroup(group, TRUE);
  }
};

// A configuration reload discards every client's groups, and the gateway's objects then answer
// RPC_E_DISCONNECTED as disconnected objects do, while the connection to the gateway holds. The
// gateway is running: the command failed and may simply run again.
bool DiscardedByReload(const Session& s, HRESULT hr) {
  return hr == RPC_E_DISCONNECTED && s.server &&
         SUCCEEDED(client::ConnectionStatus(s.server.Get()));
}

int ServerReloaded() {
  std::cerr << "gatectl: the server reloaded its configuration and discarded this command's "
               "group; run the command again\n";
  return kFailed;
}

// A call of the session failed.
int SessionFailed(const Session& s, const char* what, HRESULT hr) {
  return DiscardedByReload(s, hr) ? ServerReloaded() : Failed(what, hr);
}

// Whether a reload discarded the session's group, asked of the group itself.
bool GroupDiscarded(const Session& s, IOPCAsyncIO2& group) {
  BOOL enabled = FALSE;
  return DiscardedByReload(s, group.GetEnable(&enabled));
}

// Connects, adds an inactive group and the items; prints one line per refused item. The group
// stays inactive until its user is ready for reports: no subscription pass runs before.
int Open(Session& s, const std::vector<std::string>& ids, DWORD rate) {
  if (const HRESULT hr = client::Connect(CLSID_OPCDataAccess20, s.server); FAILED(hr)) {
    return Unreachable(hr);
  }
  IUnknown* unknown = nullptr;
  DWORD revised = 0;
  HRESULT hr = s.server->AddGroup(L"gatectl", FALSE, rate, 0, nullptr, nullptr, 0, &s.group,
                                  &revised, IID_IOPCItemMgt, &unknown);
  if (FAILED(hr)) return SessionFailed(s, "AddGroup", hr);
  s.items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  std::vector<std::wstring> wide;
  for (const std::string& id : ids) wide.push_back(com::Utf8ToWide(id));
  std::vector<OPCITEMDEF> defs(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    defs[i] = {nullptr, wide[i].data(), TRUE, static_cast<OPCHANDLE>(i), 0, nullptr, VT_EMPTY, 0};
  }
  TaskMem<OPCITEMRESULT> results(defs.size());
  TaskMem<HRESULT> errors;
  hr = s.items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), results.Out(), errors.Out());
  if (FAILED(hr)) return SessionFailed(s, "AddItems", hr);
  int status = kOk;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (SUCCEEDED(errors[i])) {
      s.handles.push_back(results[i].hServer);
    } else {
      std::cerr << "gatectl: " << ids[i] << ": " << com::HResultName(errors[i]) << "\n";
      status = kFailed;
    }
  }
  s.ids = ids;
  return status;
}

void BrowseTree(IOPCBrowseServerAddressSpace& browse, int depth) {
  for (OPCBROWSETYPE type : {OPC_BRANCH, OPC_LEAF}) {
    ComPtr<IEnumString> names;
    if (browse.BrowseOPCItemIDs(type, L"", VT_EMPTY, 0, names.ReleaseAndGetAddressOf()) != S_OK ||
        !names) {
      continue;
    }
    TaskMem<wchar_t> name;
    ULONG fetched = 0;
    std::vector<std::wstring> found;
    while (names->Next(1, name.Out(), &fetched) == S_OK && fetched == 1) found.emplace_back(name.Get());
    for (const std::wstring& n : found) {
      std::cout << std::string(2 * depth, ' ') << com::WideToUtf8(n)
                << (type == OPC_BRANCH ? "/" : "") << "\n";
      if (type == OPC_BRANCH && SUCCEEDED(browse.ChangeBrowsePosition(OPC_BROWSE_DOWN, n.c_str()))) {
        BrowseTree(browse, depth + 1);
        browse.ChangeBrowsePosition(OPC_BROWSE_UP, L"");
      }
    }
  }
}

// The trap listener's counts, from a gateway that offers them.
void AddTrapCounts(ISNMPServerCommand& command, Json& status) {
  ComPtr<IServerDiagnostics> diagnostics;
  if (FAILED(command.QueryInterface(IID_IServerDiagnostics,
                                    reinterpret_cast<void**>(diagnostics.ReleaseAndGetAddressOf())))) {
    return;
  }
  ULONGLONG received = 0, malformed = 0, overBounds = 0;
  if (FAILED(diagnostics->GetTrapCounts(&received, &malformed, &overBounds))) return;
  status["trapsReceived"] = received;
  status["trapsMalformed"] = malformed;
  status["trapsOverBounds"] = overBounds;
}

// Why the gateway's latest load of its configuration failed; empty when it loaded, or when the
// gateway cannot tell.
std::string ConfigurationError(ISNMPServerCommand& command) {
  ComPtr<IServerDiagnostics> diagnostics;
  if (FAILED(command.QueryInterface(IID_IServerDiagnostics,
                                    reinterpret_cast<void**>(diagnostics.ReleaseAndGetAddressOf())))) {
    return {};
  }
  Bstr reason;
  if (FAILED(diagnostics->GetConfigurationError(reason.ReleaseAndGetAddressOf()))) return {};
  return reason.Utf8();
}

}  // namespace

int RunStatus(const Args& args) {
  return WithCommand(args, [](ISNMPServerCommand& command, const Options& o) {
    LONG total, active, items, idle, servers, groups;
    VARIANT_BOOL busy;
    Bstr load;
    const HRESULT hr = command.GetStatus(&total, &active, &items, &idle, &busy,
                                         load.ReleaseAndGetAddressOf(), &servers, &groups);
    if (FAILED(hr)) return Failed("GetStatus", hr);
    Json status = {{"devices", total},          {"activeDevices", active},
                   {"activeItems", items},      {"idlePasses", idle},
                   {"polling", busy != VARIANT_FALSE}, {"load", load.Utf8()},
                   {"clients", servers},        {"groups", groups}};
    AddTrapCounts(command, status);
    if (o.json) {
      std::cout << status.dump(2) << "\n";
    } else {
      for (const auto& [key, value] : status.items()) {
        std::cout << key << "\t" << (value.is_string() ? value.get<std::string>() : value.dump())
                  << "\n";
      }
    }
    return kOk;
  });
}

int RunDevices(const Args& args) {
  return WithCommand(args, [](ISNMPServerCommand& command, const Options& o) {
    LONG count = 0;
    if (const HRESULT hr = DeviceCount(command, count); FAILED(hr)) return Failed("GetStatus", hr);
    Json list = Json::array();
    for (LONG i = 0; i < count; ++i) {
      DeviceLine d;
      if (const HRESULT hr = Device(command, i, d); FAILED(hr)) {
        return Failed("GetDeviceStatusByIndex", hr);
      }
      if (o.json) {
        list.push_back({{"index", i}, {"address", d.address}, {"description", d.description},
                        {"refreshRate", d.refresh}, {"responseTime", d.response},
                        {"items", d.items}, {"enabled", d.enabled}});
      } else {
        std::cout << i << "\t" << d.address << "\t" << d.description << "\t" << d.refresh << "\t"
                  << d.response << "\t" << d.items << "\t" << (d.enabled ? "enabled" : "disabled")
                  << "\n";
      }
    }
    if (o.json) std::cout << list.dump(2) << "\n";
    return kOk;
  });
}

int RunReload(const Args& args) {
  return WithCommand(args, [](ISNMPServerCommand& command, const Options&) {
    const HRESULT hr = command.ReloadNamespace();
    if (FAILED(hr)) return Failed("ReloadNamespace", hr);
    // The reload itself always succeeds; whether the file loaded is the gateway's state after it.
    const std::string reason = ConfigurationError(command);
    if (reason.empty()) return kOk;
    std::cerr << "gatectl: the gateway could not load its configuration: " << reason << "\n";
    return kFailed;
  });
}

int RunEnable(const Args& args) { return SetState(args, true); }
int RunDisable(const Args& args) { return SetState(args, false); }

int RunShutdownClients(const Args& args) {
  return WithCommand(args, [](ISNMPServerCommand& command, const Options&) {
    const HRESULT hr = command.ShutdownClients();
    return FAILED(hr) ? Failed("ShutdownClients", hr) : kOk;
  });
}

int RunShutdown(const Args& args) {
  return WithCommand(args, [](ISNMPServerCommand& command, const Options&) {
    const HRESULT hr = command.ShutdownServer();
    return FAILED(hr) ? Failed("ShutdownServer", hr) : kOk;
  });
}

int RunBrowse(const Args& args) {
  const Options o = Parse(args);
  if (!o.error.empty() || !o.rest.empty()) {
    std::cerr << "gatectl: browse takes only --flat\n";
    return kUsage;
  }
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  if (const HRESULT hr = client::Connect(CLSID_OPCDataAccess20, browse); FAILED(hr)) {
    return Unreachable(hr);
  }
  if (!o.flat) {
    BrowseTree(*browse, 0);
    return kOk;
  }
  ComPtr<IEnumString> names;
  const HRESULT hr = browse->BrowseOPCItemIDs(OPC_FLAT, L"", VT_EMPTY, 0,
                                              names.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return Failed("BrowseOPCItemIDs", hr);
  TaskMem<wchar_t> name;
  ULONG fetched = 0;
  while (names && names->Next(1, name.Out(), &fetched) == S_OK && fetched == 1) {
    std::cout << com::WideToUtf8(name.Get()) << "\n";
  }
  return kOk;
}

int RunRead(const Args& args) {
  const Options o = Parse(args);
  if (!o.error.empty() || o.rest.empty()) {
    std::cerr << "gatectl: " << (o.error.empty() ? "name at least one item" : o.error) << "\n";
    return kUsage;
  }
  Session s;
  int status = Open(s, o.rest, 0);
  if (status == kUnreachable || s.handles.empty()) return status == kOk ? kFailed : status;
  ComPtr<IOPCSyncIO> io;
  HRESULT hr = s.items->QueryInterface(IID_IOPCSyncIO,
                                       reinterpret_cast<void**>(io.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return SessionFailed(s, "QueryInterface(IOPCSyncIO)", hr);
  TaskMem<OPCITEMSTATE> states(s.handles.size());
  TaskMem<HRESULT> errors;
  hr = io->Read(OPC_DS_DEVICE, static_cast<DWORD>(s.handles.size()), s.handles.data(),
                states.Out(), errors.Out());
  if (FAILED(hr)) return SessionFailed(s, "Read", hr);
  ItemLineWriter writer(o.json);
  const TimeZoneHeld zone;
  for (std::size_t i = 0; i < s.handles.size(); ++i) {
    const std::string& id = s.ids[states[i].hClient];
    if (SUCCEEDED(errors[i])) {
      std::string line;
      writer.Append(line, id, states[i].vDataValue, states[i].wQuality, states[i].ftTimeStamp);
      std::cout << line;
    } else {
      std::cerr << "gatectl: " << id << ": " << com::HResultName(errors[i]) << "\n";
      status = kFailed;
    }
  }
  return status;
}

int RunWatch(const Args& args) {
  const Options o = Parse(args);
  if (!o.error.empty() || o.rest.empty()) {
    std::cerr << "gatectl: " << (o.error.empty() ? "name at least one item" : o.error) << "\n";
    return kUsage;
  }
  // Interrupts are taken here, so the group is removed before the program ends.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Session s;
  const int status = Open(s, o.rest, static_cast<DWORD>(o.rate));
  if (status == kUnreachable || s.handles.empty()) return status == kOk ? kFailed : status;
  // The callbacks are printed by this thread, which also watches for signals and the connection.
  auto queue = std::make_shared<client::QueuedExecutor>();
  long changes = 0;
  bool shutdownAsked = false;
  client::CallbackHandlers handlers;
  // A change's lines go out in one piece: thousands of lines a second written one by one cost a
  // system call every few lines.
  std::string lines;
  ItemLineWriter writer(o.json);
  // When the group last reported: a group that reports is still there.
  auto lastChange = std::chrono::steady_clock::now();
  handlers.dataChange = [&](const client::DataChange& change) {
    lastChange = std::chrono::steady_clock::now();
    lines.clear();
    const TimeZoneHeld zone;
    for (const client::ItemValue& item : change.items) {
      if (item.clientHandle >= s.ids.size()) continue;
      writer.Append(lines, s.ids[item.clientHandle], *item.value, item.quality, item.timeStamp);
      ++changes;
    }
    std::cout << lines;
    std::cout.flush();
  };
  handlers.shutdown = [&](const std::wstring& reason) {
    std::cerr << "gatectl: the gateway asks its clients to disconnect: " << com::WideToUtf8(reason)
              << "\n";
    shutdownAsked = true;
  };
  const ComPtr<IUnknown> sink = client::CreateCallbackSink(queue, handlers);
  client::Advice data, shutdown;
  ComPtr<IOPCAsyncIO2> group;
  if (const HRESULT hr = s.items->QueryInterface(
          IID_IOPCAsyncIO2, reinterpret_cast<void**>(group.ReleaseAndGetAddressOf()));
      FAILED(hr)) {
    return SessionFailed(s, "QueryInterface(IOPCAsyncIO2)", hr);
  }
  if (const HRESULT hr = data.Advise(s.items.Get(), IID_IOPCDataCallback, sink.Get()); FAILED(hr)) {
    if (GroupDiscarded(s, *group)) return ServerReloaded();
    std::cerr << "gatectl: the group takes no data callback\n";
    return kFailed;
  }
  shutdown.Advise(s.server.Get(), IID_IOPCShutdown, sink.Get());
  // Active only now: a pass before the advice would take the first values as reported, and an
  // item that does not change (a trap item, a switched-off device) would never be printed.
  ComPtr<IOPCGroupStateMgt> state;
  BOOL active = TRUE;
  DWORD revised = 0;
  HRESULT hr = s.items->QueryInterface(IID_IOPCGroupStateMgt,
                                       reinterpret_cast<void**>(state.ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr)) hr = state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return SessionFailed(s, "SetState", hr);
  // A gateway that ends or dies breaks the connection, which the runtime sees at once: checked
  // every step, it ends the watch within a step. A reload asks the watch to disconnect, unless it
  // took the clients' shutdown sinks just before this one was advised; the group is looked at too,
  // so that a watch whose group is gone never waits for changes that cannot come. That look is a
  // call that wakes the gateway, so it is made once a second, and only once the group has been
  // silent for two: a group that reports is still there.
  const timespec now{0, 0};
  constexpr auto kGroupLook = std::chrono::seconds(1);
  auto lastGroupLook = std::chrono::steady_clock::now() - kGroupLook;
  while (o.count == 0 || changes < o.count) {
    queue->RunPending(std::chrono::milliseconds(100));
    // A shutdown request is looked into at once: a reload's says the server reloaded.
    const auto time = std::chrono::steady_clock::now();
    const bool silent = time - lastChange >= 2 * kGroupLook;
    if (shutdownAsked || (silent && time - lastGroupLook >= kGroupLook)) {
      if (GroupDiscarded(s, *group)) return ServerReloaded();
      lastGroupLook = time;
    }
    if (shutdownAsked) return kFailed;
    if (const HRESULT hr = client::ConnectionStatus(s.server.Get()); FAILED(hr)) {
      return Failed("watch", hr);
    }
    // Ended by a signal: the conventional status of a program a signal ended.
    if (const int signal = sigtimedwait(&stopSignals, nullptr, &now); signal > 0) return 128 + signal;
  }
  return status;
}

}  // namespace vanta::gatectl
