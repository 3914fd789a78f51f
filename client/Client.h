// The client API of the gateway: what a program needs to talk to snmpgate (gatectl, the monitor,
// the viewer), and nothing of the server.
//
//  - The objects: the OPC server object (CLSID_OPCDataAccess20, ProgID "Vanta.OPC.SNMP") with the
//    OPC DA 2.0 interfaces of opc/OpcDa.h, and the command object (CLSID_SNMPServerCommand, ProgID
//    "VantaOPC.SNMPServerCommand") with ISNMPServerCommand and IServerDiagnostics.
//  - Out-parameters: com::Bstr for BSTRs, com::Variant for VARIANTs, com::TaskMem for arrays and
//    strings in task memory (each element's own memory included), com::ComPtr for interfaces.
//  - Connect: creates an object in the gateway, which is started when it is not running.
//  - Time-outs: every call gives up after CallTimeout() with RPC_E_TIMEOUT; SetCallTimeout
//    changes it for the whole process.
//  - Threads: calls block their caller until the answer or the time-out. A program with a user
//    interface runs them on a CallExecutor and takes the results, and the server's callbacks
//    (CreateCallbackSink), on a thread it names through a CallbackExecutor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "opc/ClassIds.h"
#include "opc/OpcDa.h"
#include "platform/com/HResult.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "remote/ServerCommand.h"

namespace vanta::client {

using com::Bstr;
using com::ComPtr;
using com::TaskMem;
using com::Variant;

// --- connecting ---------------------------------------------------------------------------------

// A new object of the gateway's class `clsid` as the interface `iid`. The gateway is started when
// it is not running (the registered service, or the program itself). REGDB_E_CLASSNOTREG when the
// gateway is not registered, CO_E_SERVER_EXEC_FAILURE when it cannot be started, E_ACCESSDENIED
// when it does not admit this user, RPC_E_TIMEOUT when it does not answer.
HRESULT Connect(REFCLSID clsid, REFIID iid, IUnknown** object);

template <class I>
HRESULT Connect(REFCLSID clsid, ComPtr<I>& object) {
  IUnknown* unknown = nullptr;
  const HRESULT hr = Connect(clsid, com::IidOf<I>(), &unknown);
  object = com::Adopt(static_cast<I*>(SUCCEEDED(hr) ? unknown : nullptr));
  return hr;
}

// Whether the gateway that serves `object` can still be reached: RPC_E_DISCONNECTED once it has
// ended or broken the connection. Asks the gateway nothing, so it may be called as often as a
// program likes (a client that only waits for callbacks learns of a dead gateway this way).
HRESULT ConnectionStatus(IUnknown* object);

// --- time-outs ----------------------------------------------------------------------------------

// How long each call of this process waits for its answer before it gives RPC_E_TIMEOUT. Set for
// the whole process: calls already waiting keep the bound they started with. E_INVALIDARG for a
// time-out that is not positive.
HRESULT SetCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds CallTimeout();

// --- connection points ----------------------------------------------------------------------------

// A sink advised on one connection point of an object, unadvised when this ends.
class Advice {
 public:
  Advice() = default;
  Advice(const Advice&) = delete;
  Advice& operator=(const Advice&) = delete;
  Advice(Advice&& other) noexcept;
  Advice& operator=(Advice&& other) noexcept;
  ~Advice() { Reset(); }

  // Advises `sink` on the point of `object` for `iid` (IID_IOPCDataCallback on a group,
  // IID_IOPCShutdown on a server object). What was advised before is unadvised first.
  HRESULT Advise(IUnknown* object, REFIID iid, IUnknown* sink);
  void Reset();
  bool Active() const { return cookie_ != 0; }

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// --- threads ------------------------------------------------------------------------------------

// Runs tasks on a thread the program names. The desktop programs' one is gui/ClientCalls.h
// (QtThreadExecutor), which posts to an object of the GUI thread through its event queue.
//
// Post is called from threads of the remoting layer and of CallExecutor. It must hand the task
// over without waiting for it to run: the named thread may itself be waiting in a call whose
// answer needs the posting thread.
class CallbackExecutor {
 public:
  virtual ~CallbackExecutor() = default;
  virtual void Post(std::function<void()> task) = 0;
};

// A CallbackExecutor for a thread without an event loop of its own (a command-line program, a
// test): tasks wait in order until that thread runs them.
class QueuedExecutor final : public CallbackExecutor {
 public:
  void Post(std::function<void()> task) override;
  // Runs every task posted so far, in order, on the calling thread; when there is none, first
  // waits up to `wait` for one. The number of tasks run.
  std::size_t RunPending(std::chrono::milliseconds wait = std::chrono::milliseconds::zero());

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Runs calls off the caller's thread: one worker thread of its own takes them one at a time in
// the order given (so a program's calls to the gateway keep their order), and hands each result
// to the CallbackExecutor. When it ends, calls not yet started are dropped and the one running is
// waited for (it ends within the call time-out).
class CallExecutor {
 public:
  explicit CallExecutor(std::shared_ptr<CallbackExecutor> results);
  ~CallExecutor();
  CallExecutor(const CallExecutor&) = delete;
  CallExecutor& operator=(const CallExecutor&) = delete;

  // Runs `call` on the worker.
  void Run(std::function<void()> call);
  // Runs `call` on the worker and then `done(result)` (`done()` for a call without a result) on
  // the callback executor's thread.
  template <class Call, class Done>
  void Run(Call call, Done done) {
    Run([call = std::move(call), done = std::move(done), results = results_]() mutable {
      if constexpr (std::is_void_v<decltype(call())>) {
        call();
        results->Post(done);
      } else {
        auto result = std::make_shared<decltype(call())>(call());
        results->Post([done, result]() mutable { done(std::move(*result)); });
      }
    });
  }

 private:
  void Work();

  const std::shared_ptr<CallbackExecutor> results_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> calls_;
  bool stopping_ = false;
  std::thread worker_;
};

// --- callbacks ----------------------------------------------------------------------------------

// One item of a data change or read completion, owned (the server's arrays are gone once the
// callback returns).
struct ItemValue {
  OPCHANDLE clientHandle = 0;
  Variant value;
  WORD quality = 0;
  FILETIME timeStamp{};
  HRESULT error = S_OK;
};

// OnDataChange (transactionId 0) or OnReadComplete of a group.
struct DataChange {
  DWORD transactionId = 0;
  OPCHANDLE group = 0;
  HRESULT masterQuality = S_OK;
  HRESULT masterError = S_OK;
  std::vector<ItemValue> items;
};

struct ItemError {
  OPCHANDLE clientHandle = 0;
  HRESULT error = S_OK;
};

struct WriteComplete {
  DWORD transactionId = 0;
  OPCHANDLE group = 0;
  HRESULT masterError = S_OK;
  std::vector<ItemError> items;
};

// What a program does with the server's callbacks; a handler left empty ignores its callback.
struct CallbackHandlers {
  std::function<void(const DataChange&)> dataChange;
  std::function<void(const DataChange&)> readComplete;
  std::function<void(const WriteComplete&)> writeComplete;
  std::function<void(DWORD transactionId, OPCHANDLE group)> cancelComplete;
  // The gateway asks its clients to disconnect (a reload, a stop): release its objects.
  std::function<void(const std::wstring& reason)> shutdown;
};

// A callback object (IOPCDataCallback and IOPCShutdown) to advise on groups and server objects.
// It copies what each callback carries and runs the handler on the executor's thread, so the
// gateway never waits for that thread.
ComPtr<IUnknown> CreateCallbackSink(std::shared_ptr<CallbackExecutor> executor,
                                    CallbackHandlers handlers);

}  // namespace vanta::client
