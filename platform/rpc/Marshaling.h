// The machinery behind the proxies and stubs: the process's RPC thread, the worker pool that runs
// incoming calls, conversions between the wire structures and the C++ types, and the tables that
// make a stub or a proxy for an interface ID. The remoting layer's own sources include this, and
// so do the libraries that marshal further interfaces on top of it (remote/ for the OPC and
// command interfaces); clients and servers never do.
#pragma once

#include <capnp/any.h>
#include <capnp/capability.h>
#include <kj/async.h>
#include <kj/async-unix.h>
#include <kj/function.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/com/Interfaces.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "platform/com/Variant.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Remoting.capnp.h"

namespace kj {
class AsyncIoProvider;
class AsyncIoStream;
class LowLevelAsyncIoProvider;
class Timer;
}

namespace vanta::rpc {

// kj hands work between threads with its own futex-based locks, which a thread-sanitizer build
// cannot see (the system's libkj is not instrumented); these marks tell it where the hand-overs are.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void HandOverRelease(void* address) { __tsan_release(address); }
inline void HandOverAcquire(void* address) { __tsan_acquire(address); }
#else
inline void HandOverRelease(void*) {}
inline void HandOverAcquire(void*) {}
#endif

// Threads that run incoming calls. A call that blocks (waiting for a callback, a reload) never
// holds up others: when every thread is busy a new one is started. Idle workers sleep: a worker
// that watched the queue instead would burn a core for every wake-up it saved.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  void Post(std::function<void()> task);
  // Returns once no task is queued and every worker is idle.
  void WaitIdle();

 private:
  void Run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idleChanged_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// A call handed to the loop thread by Runtime::Sync. It lives on the caller's stack; the caller
// sleeps on `done_` until the loop thread has run it and its promise has settled.
class HandedCall {
 public:
  // Loop thread: runs the call; the promise ends when its result is stored (it never fails).
  virtual kj::Promise<void> Start() = 0;
  // Caller: sleeps until Finish.
  void Wait() noexcept;

 protected:
  ~HandedCall() = default;
  // Loop thread, the call's last step: wakes the caller, which may then end the call at once.
  void Finish() noexcept;

 private:
  std::atomic<std::uint32_t> done_{0};
};

template <class F>
class SyncCall final : public HandedCall {
  template <class T>
  struct ValueOf {
    using Type = T;
  };
  template <class T>
  struct ValueOf<kj::Promise<T>> {
    using Type = T;
  };

 public:
  // What `f` returns, or what the promise it returns brings.
  using Value = typename ValueOf<std::invoke_result_t<F&>>::Type;

  explicit SyncCall(F& f) : f_(f) {}

  kj::Promise<void> Start() override {
    auto failed = [this](kj::Exception&& e) {
      error_ = kj::mv(e);
      Finish();
    };
    auto run = kj::evalNow([this] {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f_();
        return kj::Promise<void>(kj::READY_NOW);
      } else {
        return f_();
      }
    });
    if constexpr (std::is_void_v<Value>) {
      return run.then([this] { Finish(); }, kj::mv(failed));
    } else {
      return run.then(
          [this](Value&& value) {
            value_.emplace(kj::mv(value));
            Finish();
          },
          kj::mv(failed));
    }
  }

  // Caller, after Wait: the call's result, or its exception thrown again.
  Value Take() {
    KJ_IF_MAYBE(e, error_) { kj::throwFatalException(kj::mv(*e)); }
    if constexpr (!std::is_void_v<Value>) return std::move(*value_);
  }

 private:
  F& f_;
  std::optional<std::conditional_t<std::is_void_v<Value>, char, Value>> value_;
  kj::Maybe<kj::Exception> error_;
};

// The process's RPC thread: runs the event loop of every connection, incoming and outgoing.
class Runtime {
 public:
  static std::shared_ptr<Runtime> Get();

  bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_; }
  WorkerPool& Workers() { return workers_; }
  // Loop thread only.
  kj::AsyncIoProvider& Io() { return *io_; }
  kj::LowLevelAsyncIoProvider& LowLevelIo() { return *lowLevel_; }
  kj::Timer& Timer() { return *timer_; }
  // How long a call may wait for its answer: the setting, until the program sets its own.
  std::chrono::milliseconds CallTimeout() const {
    return std::chrono::milliseconds(callTimeoutMs_.load(std::memory_order_relaxed));
  }
  void SetCallTimeout(std::chrono::milliseconds timeout) {
    callTimeoutMs_.store(timeout.count(), std::memory_order_relaxed);
  }
  // How long a connection may go unused, or a message take to arrive whole (the setting).
  std::chrono::milliseconds IdleTimeout() const { return idleTimeout_; }
  // Objects of this process held by other processes (see CountExport).
  struct Exports {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t count = 0;
    bool ever = false;
  };
  Exports& ExportCount() { return exports_; }

  // Tells this process's objects apart from those of others in object identities.
  std::uint64_t ProcessKey() const { return processKey_; }

  // Loop thread only: keeps `task` running until it ends or the runtime stops.
  void AddTask(kj::Promise<void> task);
  // Loop thread only: keeps a connection's task like AddTask, until Drain ends it.
  void AddConnection(kj::Promise<void> connection);
  // Ends every connection and waits for the calls they brought in (see rpc::Drain).
  void Drain();

  // Runs `f` on the loop thread and waits for it (and for the promise it returns); an exception
  // of `f` or of its promise is thrown here again. Never on the loop thread, which would wait for
  // itself.
  template <class F>
  auto Sync(F&& f) {
    SyncCall<F> call(f);
    Hand(call);
    return call.Take();
  }

  Runtime();

 private:
  void Main(std::promise<void>& started);
  // Queues `call` for the loop thread, wakes it if it may sleep, and waits for the call's end.
  void Hand(HandedCall& call);
  // Loop thread: starts the calls handed over, each time the hand-over's event counter is set.
  kj::Promise<void> TakeHandedCalls();

  std::thread thread_;
  std::thread::id loopThread_;
  // Calls handed to the loop thread, and the event counter that wakes it for them. Callers let
  // go of the lock before they wake the loop thread, so it never wakes only to wait for the
  // lock (kj's executor wakes its loop with its lock still held).
  std::mutex handedLock_;
  std::vector<HandedCall*> handed_;
  int handedEvent_ = -1;
  kj::Own<kj::UnixEventPort::FdObserver> handedWatch_;
  kj::AsyncIoProvider* io_ = nullptr;
  kj::LowLevelAsyncIoProvider* lowLevel_ = nullptr;
  kj::Timer* timer_ = nullptr;
  std::atomic<std::chrono::milliseconds::rep> callTimeoutMs_;
  const std::chrono::milliseconds idleTimeout_;
  kj::Own<kj::TaskSet> tasks_;
  kj::Own<kj::Canceler> connections_;
  WorkerPool workers_;
  Exports exports_;
  std::uint64_t processKey_;
};

// One connection to another process as the objects that travel over it see it. Shared by the
// proxies of the objects that came over it and the stubs of the objects that went out over it.
struct Link {
  // Set once the connection is gone (the peer ended or broke it, or it was closed here).
  std::atomic<bool> broken{false};
  // Stubs of this process's objects that the peer holds.
  std::atomic<std::size_t> exports{0};
  // Whole messages received, and calls to the class table still open (on an endpoint's side): with
  // `exports`, what tells a connection in use from an idle one. Loop thread only.
  std::uint64_t messages = 0;
  std::size_t openCalls = 0;
};

// Watches over connections --------------------------------------------------------------------

// A connection's stream as its RPC system reads it, watched for messages that stop half-way: once
// the first byte of a message has come, the rest must follow within the idle time-out, or the read
// fails and the connection ends. Counts the whole messages in `link`. Loop thread only.
kj::Own<kj::AsyncIoStream> WatchMessages(Runtime& runtime, kj::Own<kj::AsyncIoStream> stream,
                                         std::shared_ptr<Link> link);
// Resolves once the connection of `link` has gone unused for a whole idle time-out: no object of
// this process held over it, no call to the class table open and no message received. An
// endpoint closes its connections then: a client must come to an object within that time, and
// may stay as long as it holds one. Loop thread only.
kj::Promise<void> UntilIdle(Runtime& runtime, std::shared_ptr<Link> link);

// What a proxy needs of its peer: the runtime that carries its calls and the connection its
// capability came over.
struct Peer {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<Link> link;
};

// The link that objects exported while it is set go out over: set on the loop thread while a call
// over that link is made or answered, so the stubs made for it count towards it.
class ExportingOver {
 public:
  explicit ExportingOver(std::shared_ptr<Link> link);
  ~ExportingOver();
  ExportingOver(const ExportingOver&) = delete;
  ExportingOver& operator=(const ExportingOver&) = delete;
  static std::shared_ptr<Link> Current();

 private:
  std::shared_ptr<Link> previous_;
};

// A socket connected to the endpoint at `path`, or -1 with the reason in `refused`:
// E_ACCESSDENIED when this user may not connect there, else RPC_E_DISCONNECTED (nobody listens).
int ConnectSocket(const std::string& path, HRESULT& refused);
// An outgoing connection over a connected socket: its bootstrap capability and its link (loop
// thread only).
struct Outgoing {
  wire::ClassTable::Client table;
  std::shared_ptr<Link> link;
};
Outgoing Connect(Runtime& runtime, int fd);

// `call` (a promise of a call's HRESULT) bounded by `timeout`: RPC_E_TIMEOUT when no answer has
// come by then, and the call is abandoned. Loop thread only.
kj::Promise<HRESULT> Bounded(Runtime& runtime, kj::Promise<HRESULT> call,
                             std::chrono::milliseconds timeout);

// Wire conversions ------------------------------------------------------------------------------

void ToWire(REFGUID guid, wire::Guid::Builder out);
GUID FromWire(wire::Guid::Reader in);
// VARIANTs on the wire: `Builder` and `Reader` are those of a Variant, of an item's value group or
// of an entry of VariantColumns. Inline, as long lists of items are converted one value at a time.
// VARIANT types that cannot cross (interfaces, arrays, references) become DISP_E_BADVARTYPE.
template <class Builder>
HRESULT ToWire(const VARIANT& v, Builder out) {
  out.setVt(v.vt);
  switch (v.vt) {
    case VT_EMPTY: case VT_NULL: return S_OK;
    case VT_I1: out.setInt(v.cVal); return S_OK;
    case VT_I2: out.setInt(v.iVal); return S_OK;
    case VT_I4: out.setInt(v.lVal); return S_OK;
    case VT_INT: out.setInt(v.intVal); return S_OK;
    case VT_I8: out.setInt(v.llVal); return S_OK;
    case VT_UI1: out.setInt(v.bVal); return S_OK;
    case VT_UI2: out.setInt(v.uiVal); return S_OK;
    case VT_UI4: out.setInt(v.ulVal); return S_OK;
    case VT_UINT: out.setInt(v.uintVal); return S_OK;
    case VT_UI8: out.setInt(static_cast<std::int64_t>(v.ullVal)); return S_OK;
    case VT_BOOL: out.setInt(v.boolVal); return S_OK;
    case VT_ERROR: out.setInt(v.scode); return S_OK;
    case VT_R4: out.setReal(v.fltVal); return S_OK;
    case VT_R8: out.setReal(v.dblVal); return S_OK;
    case VT_DATE: out.setReal(v.date); return S_OK;
    case VT_BSTR: {
      // The whole string by its length: a BSTR may hold NUL characters (a served value is any
      // bytes), and a text handed over as a C string would end at the first of them.
      const std::string text = com::WideToUtf8(
          std::wstring_view(v.bstrVal == nullptr ? L"" : v.bstrVal, SysStringLen(v.bstrVal)));
      out.setText(capnp::Text::Reader(text.data(), text.size()));
      return S_OK;
    }
    default:
      out.setVt(VT_EMPTY);
      return DISP_E_BADVARTYPE;
  }
}

// The result is owned by the caller (VariantClear). Written in place: a VARIANT built field by
// field and then copied costs a stalled load.
template <class Reader>
void FromWire(Reader in, VARIANT& v) {
  VariantInit(&v);
  const std::int64_t i = in.getInt();
  switch (in.getVt()) {
    case VT_NULL: v.vt = VT_NULL; break;
    case VT_I1: v.vt = VT_I1; v.cVal = static_cast<CHAR>(i); break;
    case VT_I2: v.vt = VT_I2; v.iVal = static_cast<SHORT>(i); break;
    case VT_I4: v.vt = VT_I4; v.lVal = static_cast<LONG>(i); break;
    case VT_INT: v.vt = VT_INT; v.intVal = static_cast<INT>(i); break;
    case VT_I8: v.vt = VT_I8; v.llVal = i; break;
    case VT_UI1: v.vt = VT_UI1; v.bVal = static_cast<BYTE>(i); break;
    case VT_UI2: v.vt = VT_UI2; v.uiVal = static_cast<USHORT>(i); break;
    case VT_UI4: v.vt = VT_UI4; v.ulVal = static_cast<ULONG>(i); break;
    case VT_UINT: v.vt = VT_UINT; v.uintVal = static_cast<UINT>(i); break;
    case VT_UI8: v.vt = VT_UI8; v.ullVal = static_cast<ULONGLONG>(i); break;
    case VT_BOOL: v.vt = VT_BOOL; v.boolVal = static_cast<VARIANT_BOOL>(i); break;
    case VT_ERROR: v.vt = VT_ERROR; v.scode = static_cast<SCODE>(i); break;
    case VT_R4: v.vt = VT_R4; v.fltVal = static_cast<FLOAT>(in.getReal()); break;
    case VT_R8: v.vt = VT_R8; v.dblVal = in.getReal(); break;
    case VT_DATE: v.vt = VT_DATE; v.date = in.getReal(); break;
    case VT_BSTR: {
      const std::wstring text = com::Utf8ToWide(std::string_view(in.getText().cStr(), in.getText().size()));
      v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (v.bstrVal != nullptr) v.vt = VT_BSTR;
      break;
    }
    default: break;
  }
}
template <class Reader>
VARIANT FromWire(Reader in) {
  VARIANT v;
  FromWire(in, v);
  return v;
}
std::wstring WideText(capnp::Text::Reader text);
// A task-memory wide string for an out-parameter, or null for an unset text.
LPWSTR TaskTextOf(bool present, capnp::Text::Reader text);

// Result arrays of texts and values in the caller's task memory (null when the list is unset).
LPWSTR* TextsOf(bool present, capnp::List<wire::NullableText>::Reader list);
// A caller's array of wide texts (null elements stay unset).
void TextsToWire(const LPWSTR* texts, std::size_t count, capnp::List<wire::NullableText>::Builder list);
VARIANT* VariantsOf(bool present, capnp::List<wire::Variant>::Reader list);

// In-arrays: the elements of a wire list (the caller's array; empty when it was null).
template <class T, class L>
std::vector<T> VectorOf(L list) {
  std::vector<T> v;
  v.reserve(list.size());
  for (auto x : list) v.push_back(static_cast<T>(x));
  return v;
}
// A caller's array of `count` elements into a wire list (left unset for a null array).
template <class T, class InitFn>
void ListOf(const T* array, std::size_t count, InitFn init) {
  if (array == nullptr) return;
  auto list = init(static_cast<unsigned>(count));
  for (std::size_t i = 0; i < count; ++i) list.set(i, array[i]);
}
// A result array in the caller's task memory (null when the list is unset).
template <class T, class L>
T* TaskArrayOf(bool present, L list) {
  if (!present) return nullptr;
  T* array = static_cast<T*>(com::TaskMemAllocZeroed(list.size() == 0 ? 1 : list.size(), sizeof(T)));
  if (array == nullptr) return nullptr;
  for (unsigned i = 0; i < list.size(); ++i) array[i] = static_cast<T>(list[i]);
  return array;
}
// Counts a peer sends --------------------------------------------------------------------------
//
// A count that arrives in a message is believed only as far as the message backs it: it is checked
// against the list it counts before anything is allocated for it, in both directions. A caller may
// hand over any number; what it costs the other side is then bounded by the bytes it sent.

// Whether a message's list backs a caller's in-array of `count` elements: it holds exactly that
// many, or, for an array the caller passed as null (`isNull`), none at all and the count is 0.
// A null array with a count would have the object take a number nothing backs (GetItemProperties
// sizes its results by the count alone); the caller gets E_INVALIDARG, the answer of the methods
// that look at the array first.
template <class List>
bool Backs(List list, std::uint32_t count, bool isNull) {
  return isNull ? count == 0 && list.size() == 0 : list.size() == count;
}

// A caller's in-array as a stub hands it to the object: null for a null array, else the elements
// of the message's list. Valid() only when the list backs the count (see Backs); otherwise nothing
// was copied and the call is refused.
template <class T>
class InArray {
 public:
  template <class List>
  InArray(List list, std::uint32_t count, bool isNull) : null_(isNull), valid_(Backs(list, count, isNull)) {
    if (valid_ && !null_) {
      elements_.reserve(list.size());
      for (auto x : list) elements_.push_back(static_cast<T>(x));
    }
  }
  bool Valid() const { return valid_; }
  T* Get() { return null_ ? nullptr : elements_.data(); }

 private:
  bool null_;
  bool valid_;
  std::vector<T> elements_;
};

// A reply's list that the caller receives as an array of `count` entries must hold exactly that
// many when it is there at all: a shorter one would have the caller read past the end of what it
// got. Otherwise the call fails (RPC_E_SERVERFAULT) before any out-parameter is written, so these
// checks come first in a reply's handler.
void ExpectEntries(bool present, std::size_t size, std::size_t count);
// The same for a list of at most `count` entries (an enumerator's Next).
void ExpectAtMost(std::size_t size, std::size_t count);

inline bool Bit(std::uint32_t mask, int bit) { return (mask >> bit) & 1u; }
template <class T>
std::uint32_t NullBit(const T* p, int bit) {
  return p == nullptr ? (1u << bit) : 0u;
}
HRESULT HResultOf(const kj::Exception& e);

// The elements of a list of numbers being built, as an array to write in bulk: a list of numbers
// is laid out as a little-endian array of its element type, the host's own layout here.
template <class ListBuilder>
auto* NumbersOf(ListBuilder list) {
  using T = decltype(list[0]);
  static_assert(std::endian::native == std::endian::little);
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  const auto bytes = capnp::AnyList::Builder(kj::mv(list)).asReader().getRawBytes();
  return reinterpret_cast<T*>(const_cast<kj::byte*>(bytes.begin()));
}

// Message sizes. A message that carries many items is built in one segment when its size is
// hinted: a reader follows every pointer into a further segment through a locked lookup, which
// costs more than the item itself.
template <class T>
constexpr std::uint64_t StructWords() {
  return T::_capnpPrivate::dataWordSize + T::_capnpPrivate::pointerCount;
}
// The words of a value's text (at most 3 bytes a character), 0 for other types.
inline std::uint64_t TextWords(const VARIANT& value) {
  return value.vt == VT_BSTR ? (3 * SysStringLen(value.bstrVal) + 8) / 8 : 0;
}
// The words of an item of struct T holding `value` in place.
template <class T>
std::uint64_t ItemWords(const VARIANT& value) {
  return StructWords<T>() + TextWords(value);
}
// Room for a call's own fields and the list's tag next to its items.
inline constexpr std::uint64_t kMessageWords = 32;

// Task memory that a call's results still point into: freed when the last reference goes,
// whether the results reach the caller or the call is abandoned.
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned();
  void Block(void* p) { blocks_.push_back(p); }
  void Variants(VARIANT* values, std::size_t count);

 private:
  std::vector<void*> blocks_;
  std::vector<std::pair<VARIANT*, std::size_t>> variants_;
};

// Stubs ----------------------------------------------------------------------------------------

// Objects of this process held by other processes.
void CountExport(int delta);

// What an exported object is to the other side: an object this process serves (it counts towards
// ExportedObjectCount, whose end ends a server started by activation), or a callback sink this
// process hands to a server as a client (it does not count, and neither does what it answers
// to QueryInterface).
enum class ExportRole { kServed, kSink };

// The part of every stub that holds the object and answers QueryInterface. Incoming calls are run
// on a worker (those that never wait, and all those of a sink that answers INeverWaits, on the
// RPC thread itself); the results are written on the RPC thread by the returned filler.
class StubBase : public virtual wire::Unknown::Server {
 public:
  StubBase(com::ComPtr<IUnknown> object, ExportRole role);
  ~StubBase();

  // Writes a call's results; made by the worker, run on the RPC thread.
  using Filler = kj::Function<void()>;

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override;
  kj::Promise<void> identity(IdentityContext context) override;

  // Runs `work` on a worker (for a sink that answers INeverWaits, here, as ServeHere does); the
  // filler it returns then runs on the RPC thread.
  kj::Promise<void> Serve(std::function<Filler()> work);
  // Runs `work` and its filler here, on the RPC thread: for calls that never wait (no lock held
  // across a wait, no call to another process, no wait for a thread that may itself be waiting
  // for the RPC thread), where the two hand-overs to and from a worker cost more than the call.
  // Every connection waits while it runs.
  kj::Promise<void> ServeHere(std::function<Filler()> work);
  // The peer this stub's capability went out to, for the objects its calls bring in.
  Peer peer() const { return {runtime_, link_}; }

 private:
  com::ComPtr<IUnknown> object_;
  std::shared_ptr<Runtime> runtime_;
  const std::shared_ptr<Link> link_;  // null for an object exported outside any call
  const ExportRole role_;
  // A sink that answers INeverWaits: every call it receives is served here (ServeHere).
  const bool neverWaits_;
};

// The filler of a call refused because its message does not back a count it sends (see Backs):
// E_INVALIDARG and no results; the object never sees the call.
template <class Context>
StubBase::Filler Refused(Context context) {
  return [context]() mutable { context.getResults().setHr(E_INVALIDARG); };
}

template <class I, class W>
class Stub : public W::Server, public StubBase {
 public:
  Stub(I* object, ExportRole role) : StubBase(com::ComPtr<IUnknown>(object), role), self_(object) {}

 protected:
  // Runs `work` with the object on a worker. The work holds its own reference and never touches
  // the stub, which may go (its client gone) while the call is still running.
  kj::Promise<void> Serve(std::function<Filler(I*)> work) {
    com::ComPtr<I> keep(self_);
    return StubBase::Serve([keep, work = std::move(work)] { return work(keep.Get()); });
  }
  // Serves a method described once (platform/rpc/Methods.h). The arguments are copied out of the
  // message here, on the RPC thread, so the worker never reads a message that a dropped connection
  // may already have freed; a call whose message does not back its counts is refused at once.
  // Otherwise the object is called on a worker and its results written back here.
  template <class M, class Context>
  kj::Promise<void> Answer(Context context) {
    return AnswerOn<M>(context, false);
  }
  // The same for a method of the object that never waits (see ServeHere): it is called here, on
  // the RPC thread. The stub's own reference keeps the object for the call.
  template <class M, class Context>
  kj::Promise<void> AnswerHere(Context context) {
    return AnswerOn<M>(context, true);
  }

 private:
  template <class M, class Context>
  kj::Promise<void> AnswerOn(Context context, bool here) {
    auto call = std::make_shared<typename M::Call>(context.getParams(), peer());
    context.releaseParams();
    if (!call->Valid()) {
      context.getResults().setHr(E_INVALIDARG);
      return kj::READY_NOW;
    }
    auto work = [context, call](I* self) mutable -> Filler {
      const HRESULT hr = call->Invoke(self);
      return [context, hr, call = std::move(call)]() mutable {
        auto results = context.getResults();
        results.setHr(hr);
        call->Fill(results);
      };
    };
    if (here) return ServeHere([work, self = self_]() mutable { return work(self); });
    return Serve(std::move(work));
  }

  I* self_;
};

// A capability for interface `iid` of `object` (a pointer to that interface); a null object
// gives a null capability. Interfaces without a stub of their own get one that answers only
// QueryInterface.
wire::Unknown::Client Export(REFIID iid, IUnknown* object, ExportRole role = ExportRole::kServed);

// Proxies --------------------------------------------------------------------------------------

class ProxyBase {
 public:
  ProxyBase(Peer peer, wire::Unknown::Client cap);
  ~ProxyBase() noexcept;
  ProxyBase(const ProxyBase&) = delete;
  ProxyBase& operator=(const ProxyBase&) = delete;

 protected:
  // Runs `f` (which sends a request and returns a promise of the HRESULT) on the RPC thread and
  // waits for it, at most `timeout` (RPC_E_TIMEOUT). Transport failures become HRESULTs.
  template <class F>
  HRESULT Call(F&& f, std::chrono::milliseconds timeout) {
    if (runtime_->OnLoopThread()) return RPC_E_WRONG_THREAD;
    try {
      return runtime_->Sync([&]() -> kj::Promise<HRESULT> {
        const ExportingOver over(link_);
        return Bounded(*runtime_, kj::evalNow(f).catch_([this](kj::Exception&& e) { return Failed(e); }),
                       timeout);
      });
    } catch (...) {
      return RPC_E_DISCONNECTED;
    }
  }
  template <class F>
  HRESULT Call(F&& f) {
    return Call(std::forward<F>(f), runtime_->CallTimeout());
  }
  // The HRESULT of a call that ended in a transport failure. A lost connection is marked on the
  // link at once: the call may learn of it before the connection's own end is processed, and a
  // caller that then asks for the connection's status must not hear that it is still up.
  HRESULT Failed(const kj::Exception& e) {
    if (e.getType() == kj::Exception::Type::DISCONNECTED && link_) link_->broken = true;
    return HResultOf(e);
  }
  template <class W>
  typename W::Client Cap() {
    return cap_->castAs<W>();
  }
  // QueryInterface through the remote object; answers are kept, so asking again costs nothing.
  HRESULT RemoteQuery(REFIID iid, void** object);
  // QueryInterface for IUnknown: the one proxy in this process that stands for the remote object's
  // identity, shared by all proxies of the object and kept while any of them lives. `self`
  // answers when the identity cannot be learnt (the connection is gone).
  HRESULT IdentityQuery(IUnknown* self, void** object);
  Peer peer() const { return {runtime_, link_}; }

 public:
  // RPC_E_DISCONNECTED once the connection the capability came over is gone, else S_OK.
  HRESULT LinkStatus() const;

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Link> link_;
  kj::Own<wire::Unknown::Client> cap_;
  std::mutex cacheLock_;
  std::map<IID, com::ComPtr<IUnknown>> cache_;
  com::ComPtr<IUnknown> identity_;
};

template <class Derived, class I>
class Proxy : public com::ComObject<Derived, I>, public ProxyBase {
 public:
  Proxy(Peer peer, wire::Unknown::Client cap) : ProxyBase(std::move(peer), std::move(cap)) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == com::IidOf<IUnknown>()) return IdentityQuery(this->UnknownOf(), object);
    if (iid == com::IidOf<I>()) return com::ComObject<Derived, I>::QueryInterface(iid, object);
    return RemoteQuery(iid, object);
  }

 protected:
  // Calls a method described once (platform/rpc/Methods.h) with the caller's arguments.
  template <class M, class... A>
  HRESULT Forward(A... args) {
    return ForwardWithin<M>(peer().runtime->CallTimeout(), args...);
  }
  // The same with its own time-out.
  template <class M, class... A>
  HRESULT ForwardWithin(std::chrono::milliseconds timeout, A... args) {
    return M::Forward([this, timeout](auto&& send) { return Call(send, timeout); },
                      [this] { return Cap<typename M::Wire>(); }, peer(), args...);
  }
};

// A proxy answering interface `iid` for the capability (a new reference), or null for a null
// capability. Loop thread only.
IUnknown* Import(const Peer& peer, REFIID iid, wire::Unknown::Client cap);
// Import into an out-parameter: *out = proxy for `iid` or null. Returns `hr`, or E_NOINTERFACE
// when the object came but this side has no proxy for `iid`.
HRESULT ImportTo(const Peer& peer, REFIID iid, wire::Unknown::Client cap, bool present,
                 IUnknown** out, HRESULT hr);

// The stub and proxy makers of one interface.
struct Marshaler {
  std::function<wire::Unknown::Client(IUnknown* object, ExportRole role)> stub;
  std::function<IUnknown*(Peer, wire::Unknown::Client)> proxy;
};
// Adds an interface to the tables (before the first call that could carry it).
void RegisterMarshaler(REFIID iid, Marshaler marshaler);

template <class I, class StubT, class ProxyT>
void Register() {
  RegisterMarshaler(com::IidOf<I>(),
                    Marshaler{[](IUnknown* object, ExportRole role) -> wire::Unknown::Client {
                                return kj::heap<StubT>(static_cast<I*>(object), role);
                              },
                              [](Peer peer, wire::Unknown::Client cap) -> IUnknown* {
                                return static_cast<I*>(
                                    ProxyT::Create(std::move(peer), std::move(cap)).Detach());
                              }});
}

// The interfaces this layer marshals itself (string enumerators, connection points); called once,
// before the first use of the tables. Libraries above register theirs when their program starts.
void RegisterGenericMarshalers();

}  // namespace vanta::rpc
