#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <random>

#include "common/Futex.h"
#include "common/Settings.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Interfaces.h"
#include "platform/rpc/Marshaling.h"

namespace vanta::rpc {

// Worker pool ------------------------------------------------------------------------------------

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> task) {
  std::lock_guard lock(lock_);
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size()) {
    threads_.emplace_back([this] { Run(); });
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(lock_);
  idleChanged_.wait(lock, [this] { return tasks_.empty() && idle_ == threads_.size(); });
}

void WorkerPool::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_;
    if (tasks_.empty() && idle_ == threads_.size()) idleChanged_.notify_all();
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping and nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; nothing may end the worker.
    }
    task = nullptr;
    lock.lock();
  }
}

// Runtime ----------------------------------------------------------------------------------------

namespace {

class TaskErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}
};
TaskErrors taskErrors;
}  // namespace

std::shared_ptr<Runtime> Runtime::Get() {
  // The RPC thread lives as long as the process: capabilities may be dropped on it at any time,
  // so the loop is never torn down under them, and nothing ends it on the way out.
  static const auto* const runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>());
  return *runtime;
}

namespace {
std::uint64_t RandomKey() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}
}  // namespace

Runtime::Runtime()
    : callTimeoutMs_(settings::CallTimeout().count()),
      idleTimeout_(settings::IdleTimeout()),
      processKey_(RandomKey()) {
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  thread_ = std::thread([this, &started] { Main(started); });
  thread_.detach();
  ready.wait();
}

void Runtime::Main(std::promise<void>& started) {
  kj::AsyncIoContext io = kj::setupAsyncIo();
  io_ = io.provider.get();
  lowLevel_ = io.lowLevelProvider.get();
  timer_ = &io.provider->getTimer();
  tasks_ = kj::heap<kj::TaskSet>(taskErrors);
  connections_ = kj::heap<kj::Canceler>();
  handedEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  KJ_SYSCALL(handedEvent_);
  handedWatch_ = kj::heap<kj::UnixEventPort::FdObserver>(
      io.unixEventPort, handedEvent_, kj::UnixEventPort::FdObserver::OBSERVE_READ);
  tasks_->add(TakeHandedCalls());
  loopThread_ = std::this_thread::get_id();
  started.set_value();
  kj::NEVER_DONE.wait(io.waitScope);
}

// Handing calls to the loop thread ------------------------------------------------------------

void HandedCall::Wait() noexcept {
  while (done_.load(std::memory_order_acquire) == 0) FutexWait(done_, 0);
}

void HandedCall::Finish() noexcept {
  // Once the word is set the caller may return at once: only its address is used after that.
  const std::atomic<std::uint32_t>* const word = &done_;
  done_.store(1, std::memory_order_release);
  FutexWakeOne(word);
}

void Runtime::Hand(HandedCall& call) {
  KJ_REQUIRE(!OnLoopThread(), "a call handed to the RPC thread from itself would wait for itself");
  bool wasEmpty = false;
  {
    std::lock_guard lock(handedLock_);
    wasEmpty = handed_.empty();
    handed_.push_back(&call);
  }
  // The loop thread takes all that is queued when it wakes: only the first call needs to wake it.
  if (wasEmpty) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(handedEvent_, &one, sizeof one);
  }
  call.Wait();
}

kj::Promise<void> Runtime::TakeHandedCalls() {
  return handedWatch_->whenBecomesReadable().then([this] {
    // One read takes the counter's whole count and leaves it empty, as an edge-triggered watch
    // must be before it waits again; a call queued after that wakes the loop afresh.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(handedEvent_, &count, sizeof count);
    std::vector<HandedCall*> calls;
    {
      std::lock_guard lock(handedLock_);
      calls.swap(handed_);
    }
    for (HandedCall* call : calls) tasks_->add(call->Start());
    return TakeHandedCalls();
  });
}

void Runtime::AddTask(kj::Promise<void> task) { tasks_->add(kj::mv(task)); }

void Runtime::AddConnection(kj::Promise<void> connection) {
  tasks_->add(connections_->wrap(kj::mv(connection)));
}

void Runtime::Drain() {
  // Every connection goes: its RPC system with it, which releases the stubs the peer held (and so
  // the objects, some on workers) and ends the questions waiting on it, so calls that wait for a
  // peer return. The loop itself stays: the process may still drop a capability on it.
  Sync([this] { connections_->cancel("the process is ending"); });
  workers_.WaitIdle();
}

namespace {

// What a message from a peer may cost its reader. The traversal limit bounds the words a message
// may hold and the words read from it (a pointer read twice counts twice), so a message cannot make
// its reader allocate or walk more than this, whatever its counts say: 64 MiB leaves room for a read
// or a data change of some hundred thousand items with their texts. The deepest message of the
// schema (a data change's texts) lies less than ten pointers below the root of the call.
capnp::ReaderOptions PeerMessageLimits() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 8 * 1024 * 1024;
  options.nestingLimit = 16;
  return options;
}

// One connection with its RPC system; lives until the peer goes away. With a bootstrap capability
// it is the server's side of the connection. Its messages are watched (see WatchMessages).
struct Connection {
  using Side = capnp::rpc::twoparty::Side;
  Connection(Runtime& runtime, kj::Own<kj::AsyncIoStream> s, const std::shared_ptr<Link>& link,
             kj::Maybe<capnp::Capability::Client> bootstrap)
      : stream(WatchMessages(runtime, kj::mv(s), link)),
        network(*stream, bootstrap == nullptr ? Side::CLIENT : Side::SERVER, PeerMessageLimits()),
        rpc(bootstrap == nullptr ? capnp::makeRpcClient(network)
                                 : capnp::makeRpcServer(network, KJ_ASSERT_NONNULL(kj::mv(bootstrap)))) {}
  // The other side's bootstrap capability.
  capnp::Capability::Client Bootstrap() {
    capnp::MallocMessageBuilder message(8);
    auto vat = message.getRoot<capnp::rpc::twoparty::VatId>();
    vat.setSide(network.getSide() == Side::CLIENT ? Side::SERVER : Side::CLIENT);
    return rpc.bootstrap(vat);
  }
  kj::Own<kj::AsyncIoStream> stream;
  capnp::TwoPartyVatNetwork network;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc;
};

// Keeps the connection until it breaks (or `end` comes first, which closes it); then its link
// says so, which every proxy of an object that came over it sees at once.
void Keep(Runtime& runtime, kj::Own<Connection> connection, std::shared_ptr<Link> link,
          kj::Promise<void> end) {
  auto done = connection->network.onDisconnect().exclusiveJoin(kj::mv(end));
  runtime.AddConnection(done.attach(kj::mv(connection), kj::defer([link] { link->broken = true; })));
}

}  // namespace

// Shared with the endpoint's accept loop.
void Serve(Runtime& runtime, kj::Own<kj::AsyncIoStream> stream, capnp::Capability::Client bootstrap,
           std::shared_ptr<Link> link, kj::Promise<void> end) {
  auto connection = kj::heap<Connection>(runtime, kj::mv(stream), link, kj::mv(bootstrap));
  Keep(runtime, kj::mv(connection), kj::mv(link), kj::mv(end));
}

int ConnectSocket(const std::string& path, HRESULT& refused) {
  refused = RPC_E_DISCONNECTED;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A local connect completes at once, or fails at once: nobody listens, or the socket's or its
  // directory's permissions keep this user out.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == EACCES || errno == EPERM) refused = E_ACCESSDENIED;
    ::close(fd);
    return -1;
  }
  return fd;
}

Outgoing Connect(Runtime& runtime, int fd) {
  auto link = std::make_shared<Link>();
  auto connection = kj::heap<Connection>(
      runtime, runtime.LowLevelIo().wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP),
      link, nullptr);
  Outgoing outgoing{connection->Bootstrap().castAs<wire::ClassTable>(), link};
  Keep(runtime, kj::mv(connection), outgoing.link, kj::NEVER_DONE);
  return outgoing;
}

kj::Promise<HRESULT> Bounded(Runtime& runtime, kj::Promise<HRESULT> call,
                             std::chrono::milliseconds timeout) {
  return call.exclusiveJoin(runtime.Timer()
                                .afterDelay(timeout.count() * kj::MILLISECONDS)
                                .then([]() -> HRESULT { return RPC_E_TIMEOUT; }));
}

namespace {
// Loop thread only.
std::shared_ptr<Link> exportLink;
}  // namespace

ExportingOver::ExportingOver(std::shared_ptr<Link> link) : previous_(std::move(exportLink)) {
  exportLink = std::move(link);
}

ExportingOver::~ExportingOver() { exportLink = std::move(previous_); }

std::shared_ptr<Link> ExportingOver::Current() { return exportLink; }

// Conversions ------------------------------------------------------------------------------------

void ToWire(REFGUID g, wire::Guid::Builder out) {
  std::uint64_t hi = (std::uint64_t{g.Data1} << 32) | (std::uint64_t{g.Data2} << 16) | g.Data3;
  std::uint64_t lo = 0;
  for (int i = 0; i < 8; ++i) lo = (lo << 8) | g.Data4[i];
  out.setHi(hi);
  out.setLo(lo);
}

GUID FromWire(wire::Guid::Reader in) {
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(in.getHi() >> 32);
  g.Data2 = static_cast<std::uint16_t>(in.getHi() >> 16);
  g.Data3 = static_cast<std::uint16_t>(in.getHi());
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(in.getLo() >> (56 - 8 * i));
  return g;
}

std::wstring WideText(capnp::Text::Reader text) {
  return com::Utf8ToWide(std::string_view(text.cStr(), text.size()));
}

LPWSTR TaskTextOf(bool present, capnp::Text::Reader text) {
  return present ? com::TaskMemStringFromUtf8(std::string_view(text.cStr(), text.size())) : nullptr;
}

void ExpectEntries(bool present, std::size_t size, std::size_t count) {
  if (present && size != count) {
    kj::throwFatalException(
        KJ_EXCEPTION(FAILED, "a reply holds ", size, " entries where the call asked for ", count));
  }
}

void ExpectAtMost(std::size_t size, std::size_t count) {
  if (size > count) {
    kj::throwFatalException(
        KJ_EXCEPTION(FAILED, "a reply holds ", size, " entries where the call asked for ", count));
  }
}

HRESULT HResultOf(const kj::Exception& e) {
  return e.getType() == kj::Exception::Type::DISCONNECTED ? RPC_E_DISCONNECTED : RPC_E_SERVERFAULT;
}

Owned::~Owned() {
  for (auto [values, count] : variants_) {
    for (std::size_t i = 0; i < count; ++i) VariantClear(&values[i]);
  }
  for (void* p : blocks_) CoTaskMemFree(p);
}

void Owned::Variants(VARIANT* values, std::size_t count) {
  if (values != nullptr) variants_.emplace_back(values, count);
}

// Exported objects -------------------------------------------------------------------------------

// The count lives with the RPC thread, which outlives everything that changes it (stubs go on
// that thread, also while the process exits).
void CountExport(int delta) {
  Runtime::Exports& e = Runtime::Get()->ExportCount();
  {
    std::lock_guard lock(e.lock);
    e.count += delta;
    if (delta > 0) e.ever = true;
  }
  e.changed.notify_all();
}

std::size_t ExportedObjectCount() {
  Runtime::Exports& e = Runtime::Get()->ExportCount();
  std::lock_guard lock(e.lock);
  return e.count;
}

void WaitForLastRelease() {
  Runtime::Exports& e = Runtime::Get()->ExportCount();
  std::unique_lock lock(e.lock);
  for (;;) {
    e.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return e.ever && e.count == 0; });
    if (e.ever && e.count == 0 && com::ServerLockCount() == 0) return;
  }
}

// Stubs ------------------------------------------------------------------------------------------

namespace {

// Only a sink is asked: it is an object its program hands out as a client. A served object may
// be a proxy, whose answer would take a call (and a proxy never says it never waits).
bool NeverWaits(IUnknown* object, ExportRole role) {
  if (role != ExportRole::kSink || object == nullptr) return false;
  IUnknown* marker = nullptr;
  if (FAILED(object->QueryInterface(IID_INeverWaits, reinterpret_cast<void**>(&marker))) || marker == nullptr)
    return false;
  marker->Release();
  return true;
}

}  // namespace

StubBase::StubBase(com::ComPtr<IUnknown> object, ExportRole role)
    : object_(std::move(object)),
      runtime_(Runtime::Get()),
      link_(ExportingOver::Current()),
      role_(role),
      neverWaits_(NeverWaits(object_.Get(), role)) {
  if (role_ == ExportRole::kServed) CountExport(1);
  if (link_) ++link_->exports;
}

StubBase::~StubBase() {
  // Releasing the last reference may end the object, and ending a group waits for its update
  // thread, which may itself be waiting for this thread to carry a callback. So the release is
  // made here only when others still hold the object, and otherwise handed to a worker.
  IUnknown* object = object_.Detach();
  if (!com::ReleaseUnlessLast(object)) runtime_->Workers().Post([object] { object->Release(); });
  if (role_ == ExportRole::kServed) CountExport(-1);
  if (link_) --link_->exports;
}

namespace {

// One incoming call between the RPC thread and the worker that runs it. The worker stores its
// result here and fulfils the promise the RPC thread waits on; the RPC thread then writes the
// results. `fill` and `failed` are written by the worker before it fulfils and read by the RPC
// thread after, never at the same time.
struct PendingCall {
  explicit PendingCall(std::shared_ptr<Link> over) : link(std::move(over)) {}
  const std::shared_ptr<Link> link;  // the objects the results bring go out over it
  StubBase::Filler fill;  // the worker's result
  bool failed = false;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> fulfiller;  // set before the worker gets the call

  // Runs the object's part of the call and keeps its filler, or notes that it failed.
  void Run(const std::function<StubBase::Filler()>& work) {
    try {
      fill = work();
    } catch (...) {
      failed = true;
    }
  }
  // RPC thread: writes the results (the filler and what it holds end on this thread).
  kj::Promise<void> Complete() {
    if (failed) return KJ_EXCEPTION(FAILED, "the call failed in the server");
    StubBase::Filler done = kj::mv(fill);
    const ExportingOver over(link);
    done();
    return kj::READY_NOW;
  }
};

}  // namespace

kj::Promise<void> StubBase::Serve(std::function<Filler()> work) {
  if (neverWaits_) return ServeHere(std::move(work));
  auto call = std::make_shared<PendingCall>(link_);
  auto pair = kj::newPromiseAndCrossThreadFulfiller<void>();
  call->fulfiller = kj::mv(pair.fulfiller);
  runtime_->Workers().Post([work = std::move(work), call] {
    call->Run(work);
    HandOverRelease(call.get());
    call->fulfiller->fulfill();
  });
  return pair.promise.then([call] {
    HandOverAcquire(call.get());
    return call->Complete();
  });
}

kj::Promise<void> StubBase::ServeHere(std::function<Filler()> work) {
  PendingCall call(link_);
  call.Run(work);
  return call.Complete();
}

kj::Promise<void> StubBase::queryInterface(QueryInterfaceContext context) {
  const IID iid = FromWire(context.getParams().getIid());
  return Serve([object = object_, iid, context, role = role_]() mutable -> Filler {
    IUnknown* found = nullptr;
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&found));
    auto owned = com::Adopt(found);
    return [context, hr, iid, role, owned = std::move(owned)]() mutable {
      auto results = context.getResults();
      results.setHr(hr);
      if (owned) results.setObject(Export(iid, owned.Get(), role));
    };
  });
}

kj::Promise<void> StubBase::identity(IdentityContext context) {
  const std::uint64_t process = runtime_->ProcessKey();
  return Serve([object = object_, process, context]() mutable -> Filler {
    const auto key = reinterpret_cast<std::uintptr_t>(com::IdentityOf(object.Get()));
    return [context, process, key]() mutable {
      context.getResults().setProcess(process);
      context.getResults().setObject(key);
    };
  });
}

namespace {

class UnknownStub final : public StubBase {
 public:
  UnknownStub(IUnknown* object, ExportRole role) : StubBase(com::ComPtr<IUnknown>(object), role) {}
};

// A remote object's identity: the serving process and the object's identity pointer there.
struct IdentityKey {
  std::uint64_t process;
  std::uint64_t object;
  auto operator<=>(const IdentityKey&) const = default;
};

class UnknownProxy;
// The proxies that stand for remote objects' identities in this process. An entry goes with its
// proxy; a proxy that is ending is never handed out again.
std::mutex identitiesLock;
std::map<IdentityKey, UnknownProxy*>& Identities() {
  static auto* identities = new std::map<IdentityKey, UnknownProxy*>();
  return *identities;
}

// A proxy for an object's IUnknown. Made as the identity proxy of `key`, it answers IUnknown
// with itself; otherwise it answers with the identity proxy like any other proxy.
class UnknownProxy final : public com::ComObject<UnknownProxy, IUnknown>, public ProxyBase {
 public:
  UnknownProxy(Peer peer, wire::Unknown::Client cap, std::optional<IdentityKey> key = std::nullopt)
      : ProxyBase(std::move(peer), std::move(cap)), key_(key) {}
  ~UnknownProxy() {
    if (!key_) return;
    std::lock_guard lock(identitiesLock);
    const auto found = Identities().find(*key_);
    if (found != Identities().end() && found->second == this) Identities().erase(found);
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == com::IidOf<IUnknown>()) {
      return key_ ? ComObject::QueryInterface(iid, object) : IdentityQuery(UnknownOf(), object);
    }
    return RemoteQuery(iid, object);
  }

 private:
  const std::optional<IdentityKey> key_;
};

// The identity proxy of `key` (a new reference); `cap` (a capability of the object) serves a
// new one.
com::ComPtr<IUnknown> IdentityFor(const Peer& peer, const IdentityKey& key,
                                  wire::Unknown::Client cap) {
  std::lock_guard lock(identitiesLock);
  UnknownProxy*& entry = Identities()[key];
  if (entry != nullptr && com::AddRefUnlessEnded(entry->UnknownOf())) {
    return com::Adopt(entry->UnknownOf());
  }
  auto proxy = UnknownProxy::Create(peer, kj::mv(cap), key);
  entry = proxy.Get();
  return com::ComPtr<IUnknown>(proxy->UnknownOf());
}

std::mutex marshalLock;
std::map<IID, Marshaler>& Marshalers() {
  static std::map<IID, Marshaler> table;
  return table;
}

const Marshaler* FindMarshaler(REFIID iid) {
  static std::once_flag builtins;
  std::call_once(builtins, RegisterGenericMarshalers);
  std::lock_guard lock(marshalLock);
  const auto found = Marshalers().find(iid);
  return found == Marshalers().end() ? nullptr : &found->second;
}

}  // namespace

void RegisterMarshaler(REFIID iid, Marshaler marshaler) {
  std::lock_guard lock(marshalLock);
  Marshalers()[iid] = std::move(marshaler);
}

wire::Unknown::Client Export(REFIID iid, IUnknown* object, ExportRole role) {
  if (object == nullptr) return nullptr;
  if (const Marshaler* m = FindMarshaler(iid)) return m->stub(object, role);
  return kj::heap<UnknownStub>(object, role);
}

// Proxies ----------------------------------------------------------------------------------------

ProxyBase::ProxyBase(Peer peer, wire::Unknown::Client cap)
    : runtime_(std::move(peer.runtime)),
      link_(std::move(peer.link)),
      cap_(kj::heap<wire::Unknown::Client>(kj::mv(cap))) {}

HRESULT ProxyBase::LinkStatus() const {
  return link_ && link_->broken ? RPC_E_DISCONNECTED : S_OK;
}

ProxyBase::~ProxyBase() noexcept {
  // The capability belongs to the RPC thread: it is dropped there.
  if (runtime_->OnLoopThread()) {
    cap_ = nullptr;
    return;
  }
  // Dropping a reference only queues a message: the wait is short, and the loop never waits for
  // this thread.
  try {
    runtime_->Sync([this] { cap_ = nullptr; });
  } catch (...) {
    // The RPC thread has ended (the process is going down); the capability goes with it.
  }
}

HRESULT ProxyBase::RemoteQuery(REFIID iid, void** object) {
  *object = nullptr;
  // A proxy can only answer interfaces it has a proxy for; the object may offer more, but a
  // caller could not use them across the process boundary.
  if (FindMarshaler(iid) == nullptr) return E_NOINTERFACE;
  {
    std::lock_guard lock(cacheLock_);
    const auto found = cache_.find(iid);
    if (found != cache_.end()) {
      found->second->AddRef();
      *object = found->second.Get();
      return S_OK;
    }
  }
  IUnknown* proxy = nullptr;
  const HRESULT hr = Call([&] {
    auto request = cap_->queryInterfaceRequest();
    ToWire(iid, request.initIid());
    return request.send().then([&](auto response) -> HRESULT {
      if (response.getHr() >= 0 && response.hasObject()) {
        proxy = Import(peer(), iid, response.getObject());
      }
      return response.getHr();
    });
  });
  if (proxy == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  std::lock_guard lock(cacheLock_);
  cache_[iid] = com::ComPtr<IUnknown>(proxy);
  *object = proxy;
  return hr;
}

HRESULT ProxyBase::IdentityQuery(IUnknown* self, void** object) {
  {
    std::lock_guard lock(cacheLock_);
    if (identity_) {
      identity_->AddRef();
      *object = identity_.Get();
      return S_OK;
    }
  }
  com::ComPtr<IUnknown> identity;
  const HRESULT hr = Call([&] {
    return cap_->identityRequest().send().then([&](auto response) -> HRESULT {
      identity = IdentityFor(peer(), {response.getProcess(), response.getObject()},
                             cap_->castAs<wire::Unknown>());
      return S_OK;
    });
  });
  if (FAILED(hr) || !identity) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  std::lock_guard lock(cacheLock_);
  if (!identity_) identity_ = identity;
  identity_->AddRef();
  *object = identity_.Get();
  return S_OK;
}

IUnknown* Import(const Peer& peer, REFIID iid, wire::Unknown::Client cap) {
  if (const Marshaler* m = FindMarshaler(iid)) return m->proxy(peer, kj::mv(cap));
  // Only IUnknown itself may stand for an object without a proxy of its interface: anything else
  // would hand the caller a pointer that does not implement what it asked for.
  if (iid != IID_IUnknown) return nullptr;
  return UnknownProxy::Create(peer, kj::mv(cap)).Detach()->UnknownOf();
}

HRESULT ImportTo(const Peer& peer, REFIID iid, wire::Unknown::Client cap, bool present,
                 IUnknown** out, HRESULT hr) {
  if (out == nullptr) return hr;
  *out = present ? Import(peer, iid, kj::mv(cap)) : nullptr;
  return present && *out == nullptr ? E_NOINTERFACE : hr;
}

HRESULT ConnectionStatus(IUnknown* object) {
  const auto* proxy = dynamic_cast<const ProxyBase*>(object);
  return proxy == nullptr ? S_OK : proxy->LinkStatus();
}

HRESULT SetCallTimeout(std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds::zero()) return E_INVALIDARG;
  Runtime::Get()->SetCallTimeout(timeout);
  return S_OK;
}

std::chrono::milliseconds CallTimeout() { return Runtime::Get()->CallTimeout(); }

void Drain() { Runtime::Get()->Drain(); }

}  // namespace vanta::rpc
