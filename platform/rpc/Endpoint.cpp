// The server's endpoint socket, its class-object table as seen from other processes, and the
// client's way in.
#include <grp.h>
#include <kj/async-io.h>
#include <kj/debug.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/RuntimeDir.h"
#include "common/Settings.h"
#include "platform/com/ClassFactory.h"
#include "platform/rpc/Marshaling.h"

namespace vanta::rpc {

void Serve(Runtime& runtime, kj::Own<kj::AsyncIoStream> stream, capnp::Capability::Client bootstrap,
           std::shared_ptr<Link> link, kj::Promise<void> end);

namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The bootstrap of an admitted peer: instances come from the process's class-object table.
class ClassTableStub final : public wire::ClassTable::Server {
 public:
  ClassTableStub(std::shared_ptr<Runtime> runtime, std::shared_ptr<Link> link)
      : runtime_(std::move(runtime)), link_(std::move(link)) {}

 protected:
  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    const CLSID clsid = FromWire(context.getParams().getClsid());
    const IID iid = FromWire(context.getParams().getIid());
    auto pair = kj::newPromiseAndCrossThreadFulfiller<com::ComPtr<IUnknown>>();
    auto fulfiller = std::make_shared<kj::Own<kj::CrossThreadPromiseFulfiller<com::ComPtr<IUnknown>>>>(
        kj::mv(pair.fulfiller));
    auto hr = std::make_shared<HRESULT>(E_FAIL);
    // The connection is in use while the object is being made, however long that takes.
    ++link_->openCalls;
    // Creating a server object may wait for the host to become ready: not on the RPC thread.
    runtime_->Workers().Post([clsid, iid, fulfiller, hr] {
      IUnknown* object = nullptr;
      *hr = com::CreateInstance(clsid, nullptr, iid, reinterpret_cast<void**>(&object));
      HandOverRelease(hr.get());
      (*fulfiller)->fulfill(com::Adopt(object));
    });
    return pair.promise
        .then([context, iid, hr, link = link_](com::ComPtr<IUnknown> object) mutable {
          HandOverAcquire(hr.get());
          auto results = context.getResults();
          results.setHr(*hr);
          const ExportingOver over(link);
          if (object) results.setObject(Export(iid, object.Get()));
        })
        .attach(kj::defer([link = link_] { --link->openCalls; }));
  }

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Link> link_;
};

// The bootstrap of a refused peer: it learns nothing but the refusal.
class DeniedTable final : public wire::ClassTable::Server {
 protected:
  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    context.getResults().setHr(E_ACCESSDENIED);
    return kj::READY_NOW;
  }
};

bool Admitted(int fd, const std::optional<gid_t>& group) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
  return group.has_value() && peer.gid == *group;
}

// How long the endpoint waits after a failed accept before it tries again: a process out of
// descriptors (EMFILE, ENFILE) would otherwise spin on the waiting connection, and a tenth of a
// second is soon enough for a client once one is free again.
constexpr auto kAcceptBackOff = 100 * kj::MILLISECONDS;

// Accepts connections for as long as the endpoint is open. A failed accept never ends it: the
// connection waits in the listen queue and is taken on the next try. The first failure of a run
// of them is reported on stderr.
class Acceptor {
 public:
  Acceptor(Runtime& runtime, kj::Own<kj::ConnectionReceiver> listener, std::string path,
           std::optional<gid_t> group)
      : runtime_(runtime), listener_(kj::mv(listener)), path_(std::move(path)), group_(group) {}

  kj::Promise<void> Run() {
    // kj reports some failures by throwing from accept() itself.
    return kj::evalNow([this] { return listener_->accept(); })
        .then([this](kj::Own<kj::AsyncIoStream> stream) -> kj::Promise<void> {
                failing_ = false;
                Admit(kj::mv(stream));
                return kj::READY_NOW;
              },
              [this](kj::Exception&& e) -> kj::Promise<void> {
                if (!failing_) {
                  std::cerr << "endpoint " << path_ << ": cannot accept a connection ("
                            << e.getDescription().cStr() << "); trying again\n";
                }
                failing_ = true;
                return runtime_.Timer().afterDelay(kAcceptBackOff);
              })
        .then([this] { return Run(); });
  }

 private:
  void Admit(kj::Own<kj::AsyncIoStream> stream) {
    const int fd = KJ_ASSERT_NONNULL(stream->getFd());
    auto link = std::make_shared<Link>();
    capnp::Capability::Client bootstrap =
        Admitted(fd, group_) ? capnp::Capability::Client(kj::heap<ClassTableStub>(Runtime::Get(), link))
                             : capnp::Capability::Client(kj::heap<DeniedTable>());
    // A peer that comes to no object, or stops using the connection without holding one, is
    // closed after the idle time-out.
    auto idle = UntilIdle(runtime_, link);
    Serve(runtime_, kj::mv(stream), kj::mv(bootstrap), kj::mv(link), kj::mv(idle));
  }

  Runtime& runtime_;
  kj::Own<kj::ConnectionReceiver> listener_;
  const std::string path_;
  const std::optional<gid_t> group_;
  bool failing_ = false;
};

}  // namespace

// Lives on the RPC thread: the listener and its accept loop.
struct Endpoint::Impl {
  kj::Own<Acceptor> acceptor;
  kj::Promise<void> loop = nullptr;
};

HRESULT Endpoint::Open(const Options& options, std::unique_ptr<Endpoint>& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options.path.size() >= sizeof(address.sun_path)) return E_INVALIDARG;
  std::memcpy(address.sun_path, options.path.c_str(), options.path.size() + 1);

  // The runtime directory is the owner's alone (with the admitted group: theirs to enter too);
  // one that is not is never used, whoever made it.
  const std::string dir = DirectoryOf(options.path);
  if (!dir.empty()) {
    if (const std::string refused = MakeRuntimeDir(dir, options.allowedGroup ? 0750 : 0700);
        !refused.empty()) {
      std::cerr << "endpoint " << options.path << ": " << refused << "\n";
      return E_ACCESSDENIED;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return E_FAIL;
  ::unlink(options.path.c_str());
  // The socket is born without access for others: nobody can connect between bind and chmod.
  const mode_t old = ::umask(options.allowedGroup ? 0117 : 0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::umask(old);
  if (bound != 0) {
    const int error = errno;
    ::close(fd);
    return error == EACCES || error == EPERM ? E_ACCESSDENIED : E_FAIL;
  }
  if (options.allowedGroup && ::chown(options.path.c_str(), static_cast<uid_t>(-1), *options.allowedGroup) != 0) {
    ::close(fd);
    ::unlink(options.path.c_str());
    return E_ACCESSDENIED;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    ::unlink(options.path.c_str());
    return E_FAIL;
  }
  std::shared_ptr<Runtime> runtime = Runtime::Get();
  auto impl = std::make_shared<Impl>();
  runtime->Sync([&] {
    impl->acceptor = kj::heap<Acceptor>(
        *runtime, runtime->LowLevelIo().wrapListenSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP),
        options.path, options.allowedGroup);
    impl->loop = impl->acceptor->Run().eagerlyEvaluate([](kj::Exception&&) {});
  });
  endpoint.reset(new Endpoint(options, std::move(impl)));
  return S_OK;
}

Endpoint::~Endpoint() {
  // New clients are turned away; connections already made stay until their clients leave.
  Runtime::Get()->Sync([this] {
    impl_->loop = nullptr;
    impl_->acceptor = nullptr;
  });
  ::unlink(options_.path.c_str());
}

std::string EndpointPath(REFGUID appId) {
  return settings::RuntimeDir() + "/" + com::GuidToString(appId) + ".sock";
}

HRESULT CreateRemoteInstance(const std::string& path, REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // An endpoint in a directory that another user could have filled may be anybody's.
  if (!CheckRuntimeDirForClient(DirectoryOf(path)).empty()) return E_ACCESSDENIED;
  HRESULT hr = RPC_E_DISCONNECTED;
  const int fd = ConnectSocket(path, hr);
  if (fd < 0) return hr;
  std::shared_ptr<Runtime> runtime = Runtime::Get();
  IUnknown* proxy = nullptr;
  try {
    hr = runtime->Sync([&]() -> kj::Promise<HRESULT> {
      Outgoing outgoing = Connect(*runtime, fd);
      auto request = outgoing.table.createInstanceRequest();
      ToWire(clsid, request.initClsid());
      ToWire(iid, request.initIid());
      auto call = request.send()
                      .then([&, link = outgoing.link](auto response) -> HRESULT {
                        if (response.getHr() >= 0 && response.hasObject()) {
                          proxy = Import(Peer{runtime, link}, iid, response.getObject());
                        }
                        return response.getHr();
                      })
                      .catch_([](kj::Exception&& e) { return HResultOf(e); });
      return Bounded(*runtime, kj::mv(call), runtime->CallTimeout());
    });
  } catch (...) {
    hr = RPC_E_DISCONNECTED;
  }
  *object = proxy;
  if (SUCCEEDED(hr) && proxy == nullptr) hr = E_NOINTERFACE;
  return hr;
}

}  // namespace vanta::rpc
