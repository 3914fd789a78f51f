// Remoting of COM-style objects between processes of the suite.
//
// A server process opens an Endpoint (a Unix domain socket in the runtime directory) and registers
// its class objects in the process's class-object table (platform/com/ClassFactory.h); a client
// creates instances through the endpoint and gets proxies that implement the same C++ interfaces
// as the objects themselves, so code does not change whether an object is local or remote. A
// transport failure turns into RPC_E_DISCONNECTED (the peer is gone) or RPC_E_SERVERFAULT at the
// proxy; it never throws, and a call whose answer does not come within the call time-out
// (CallTimeout below) gives RPC_E_TIMEOUT.
//
// Threads: one process-wide RPC thread runs every connection. Incoming calls run on worker
// threads, so a slow call never stalls other clients and an object may call back into the other
// process from inside a call. A proxy may be called from any thread except the RPC thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/Unknown.h"

// A proxy called on the RPC thread itself (it would wait for itself).
inline constexpr HRESULT RPC_E_WRONG_THREAD = vanta::com::MakeHResult(0x8001010Eu);

// Contexts of CoCreateInstance.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Creates an instance of `clsid`: from the process's own class-object table when `context` allows
// in-process objects and the class is registered there; otherwise from the class's local server
// (platform/rpc/Activation.cpp), which is started when it is not running. REGDB_E_CLASSNOTREG when
// the registry knows no server for the class, CO_E_SERVER_EXEC_FAILURE when it cannot be started
// or does not come up.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

namespace vanta::rpc {

class Endpoint {
 public:
  struct Options {
    std::string path;                 // socket path; an old socket file there is replaced
    std::optional<gid_t> allowedGroup;  // callers whose group this is are admitted too
  };

  // Binds and listens. The socket is made accessible to its owner only (or to owner and
  // `allowedGroup`). E_ACCESSDENIED / E_FAIL when the socket cannot be made.
  static HRESULT Open(const Options& options, std::unique_ptr<Endpoint>& endpoint);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& Path() const { return options_.path; }

  struct Impl;

 private:
  Endpoint(Options options, std::shared_ptr<Impl> impl)
      : options_(std::move(options)), impl_(std::move(impl)) {}
  Options options_;
  std::shared_ptr<Impl> impl_;
};

// The socket path of the server process that serves `appId` (or the class itself when it has no
// AppID): "<runtime directory>/{GUID}.sock".
std::string EndpointPath(REFGUID appId);

// A new instance of `clsid` from the server listening at `path` (its class-object table), as the
// interface `iid`. RPC_E_DISCONNECTED when nobody listens there or the connection breaks;
// E_ACCESSDENIED when the server refuses this process; RPC_E_TIMEOUT when it does not answer.
HRESULT CreateRemoteInstance(const std::string& path, REFCLSID clsid, REFIID iid, void** object);

// Whether the process that serves `object` can still be reached: RPC_E_DISCONNECTED once the
// connection its proxy came over is gone (the server ended or broke it), S_OK otherwise and for
// objects of this process. Asks nothing of the server, so a client may look as often as it likes.
HRESULT ConnectionStatus(IUnknown* object);

// How long every call this process makes from now on may wait for its answer before it gives
// RPC_E_TIMEOUT (a configuration reload gets four times as long); calls already waiting keep the
// bound they started with. The first value is the setting VANTA_CALL_TIMEOUT_MS. E_INVALIDARG for
// a time-out that is not positive (nothing changes).
HRESULT SetCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds CallTimeout();

// For a process that ends: closes every connection to other processes, which releases the objects
// they held here and fails the calls still waiting on them with RPC_E_DISCONNECTED, and returns
// once the calls they had brought in have returned. Open endpoints keep accepting: close them
// first. Proxies held afterwards answer RPC_E_DISCONNECTED.
void Drain();

// Objects this process serves that other processes hold (capabilities not yet released). The
// callback sinks it hands to servers as a client do not count.
std::size_t ExportedObjectCount();
// For a server started by activation: returns once another process has held at least one object
// and the last one has been released (and no LockServer lock remains).
void WaitForLastRelease();

}  // namespace vanta::rpc
