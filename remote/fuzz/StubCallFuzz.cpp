// Feeds raw call messages to the server side of the remoting layer, as a client that writes its own
// messages would. The first input byte picks a method of the interfaces a server object, a group
// and their enumerators offer; the rest is a Cap'n Proto message whose root is sent as that
// method's parameters. The call crosses a real endpoint socket to the stubs and the OPC framework
// behind them, and its reply is awaited.
//
// A call may fail; it must not crash, must answer within a bound, and must not allocate much more
// than its message holds: an input is at most a few kilobytes, so any single allocation of 64 MB
// is a finding (libFuzzer's -malloc_limit_mb, set below unless given).
#include <capnp/schema.h>
#include <capnp/serialize.h>
#include <kj/timer.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "opc/OpcDa.h"
#include "opc/tests/FixtureHost.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/ClassFactory.h"
#include "remote/Marshalers.h"

namespace vanta::rpc {
namespace {

// The objects calls go to, each as the interface that answers it.
enum Object { kServer, kGroup, kNames, kItems, kPoint };

struct Interface {
  Object object;
  const IID* iid;
  capnp::InterfaceSchema schema;
};

const std::vector<Interface>& Interfaces() {
  static const std::vector<Interface> all = {
      {kServer, &IID_IOPCServer, capnp::Schema::from<wire::OpcServer>()},
      {kServer, &IID_IOPCCommon, capnp::Schema::from<wire::OpcCommon>()},
      {kServer, &IID_IOPCServerPublicGroups, capnp::Schema::from<wire::OpcServerPublicGroups>()},
      {kServer, &IID_IOPCBrowseServerAddressSpace, capnp::Schema::from<wire::OpcBrowseServerAddressSpace>()},
      {kServer, &IID_IOPCItemProperties, capnp::Schema::from<wire::OpcItemProperties>()},
      {kServer, &IID_IConnectionPointContainer, capnp::Schema::from<wire::ConnectionPointContainer>()},
      {kServer, &IID_IPersistFile, capnp::Schema::from<wire::PersistFile>()},
      {kServer, &IID_IUnknown, capnp::Schema::from<wire::Unknown>()},
      {kGroup, &IID_IOPCItemMgt, capnp::Schema::from<wire::OpcItemMgt>()},
      {kGroup, &IID_IOPCGroupStateMgt, capnp::Schema::from<wire::OpcGroupStateMgt>()},
      {kGroup, &IID_IOPCPublicGroupStateMgt, capnp::Schema::from<wire::OpcPublicGroupStateMgt>()},
      {kGroup, &IID_IOPCSyncIO, capnp::Schema::from<wire::OpcSyncIO>()},
      {kGroup, &IID_IOPCAsyncIO2, capnp::Schema::from<wire::OpcAsyncIO2>()},
      {kGroup, &IID_IConnectionPointContainer, capnp::Schema::from<wire::ConnectionPointContainer>()},
      {kNames, &IID_IEnumString, capnp::Schema::from<wire::EnumString>()},
      {kItems, &IID_IEnumOPCItemAttributes, capnp::Schema::from<wire::EnumOpcItemAttributes>()},
      {kPoint, &IID_IConnectionPoint, capnp::Schema::from<wire::ConnectionPoint>()},
  };
  return all;
}

// Every method of every interface, in a fixed order: the first input byte picks one.
struct Method {
  std::size_t interface;
  std::uint64_t interfaceId;
  std::uint16_t ordinal;
};

std::vector<Method> Methods() {
  std::vector<Method> methods;
  for (std::size_t i = 0; i < Interfaces().size(); ++i) {
    const auto schema = Interfaces()[i].schema;
    for (auto method : schema.getMethods()) {
      methods.push_back({i, schema.getProto().getId(), static_cast<std::uint16_t>(method.getIndex())});
    }
  }
  return methods;
}

// How many inputs share one set of objects: the calls change them (items added, groups removed),
// and a fresh set keeps each input's cost small.
constexpr int kInputsPerSession = 200;

// A client connection to the endpoint and the objects its calls go to. Loop thread only: made,
// used and ended there.
struct Session {
  wire::ClassTable::Client table = nullptr;
  std::vector<wire::Unknown::Client> caps;  // one per entry of Interfaces()
};

kj::Promise<wire::Unknown::Client> Query(wire::Unknown::Client object, REFIID iid) {
  auto request = object.queryInterfaceRequest();
  ToWire(iid, request.initIid());
  return request.send().then([](auto reply) { return reply.getObject(); });
}

kj::Promise<wire::Unknown::Client> Created(wire::ClassTable::Client table) {
  auto request = table.createInstanceRequest();
  ToWire(CLSID_OPCDataAccess20, request.initClsid());
  ToWire(IID_IOPCServer, request.initIid());
  return request.send().then([](auto reply) { return reply.getObject(); });
}

kj::Promise<wire::Unknown::Client> GroupOf(wire::Unknown::Client server) {
  auto request = server.castAs<wire::OpcServer>().addGroupRequest();
  request.setName("fuzz");
  request.setRequestedRate(1000);
  ToWire(IID_IOPCItemMgt, request.initIid());
  return request.send().then([](auto reply) {
    wire::Unknown::Client group = reply.getObject();
    auto add = group.castAs<wire::OpcItemMgt>().addItemsRequest();
    add.setCount(2);
    auto items = add.initItems(2);
    items[0].setItemId("Uptime");
    items[1].setItemId("Switch.ifAlias");
    return add.send().then([group](auto) mutable { return kj::mv(group); });
  });
}

kj::Promise<wire::Unknown::Client> NamesOf(wire::Unknown::Client server) {
  return Query(server, IID_IOPCBrowseServerAddressSpace).then([](wire::Unknown::Client browse) {
    auto request = browse.castAs<wire::OpcBrowseServerAddressSpace>().browseOpcItemIdsRequest();
    request.setType(OPC_FLAT);
    request.setFilter("");
    return request.send().then([](auto reply) { return reply.getObject(); });
  });
}

kj::Promise<wire::Unknown::Client> ItemsOf(wire::Unknown::Client group) {
  auto request = group.castAs<wire::OpcItemMgt>().createEnumeratorRequest();
  ToWire(IID_IEnumOPCItemAttributes, request.initIid());
  return request.send().then([](auto reply) { return reply.getObject(); });
}

kj::Promise<wire::Unknown::Client> PointOf(wire::Unknown::Client server) {
  return Query(server, IID_IConnectionPointContainer).then([](wire::Unknown::Client container) {
    auto request = container.castAs<wire::ConnectionPointContainer>().findConnectionPointRequest();
    ToWire(IID_IOPCShutdown, request.initIid());
    return request.send().then([](auto reply) { return reply.getPoint(); });
  });
}

// Fills the session's capabilities, one interface after the other.
kj::Promise<void> Fill(Session& session, std::vector<wire::Unknown::Client> objects, std::size_t i) {
  if (i == Interfaces().size()) return kj::READY_NOW;
  const Interface& interface = Interfaces()[i];
  return Query(objects[interface.object], *interface.iid)
      .then([&session, objects = kj::mv(objects), i](wire::Unknown::Client cap) mutable {
        session.caps.push_back(kj::mv(cap));
        return Fill(session, kj::mv(objects), i + 1);
      });
}

kj::Promise<void> Open(Session& session) {
  return Created(session.table).then([&session](wire::Unknown::Client server) {
    return GroupOf(server).then([&session, server](wire::Unknown::Client group) mutable {
      return kj::joinPromises(kj::arr(NamesOf(server), ItemsOf(group), PointOf(server)))
          .then([&session, server, group](kj::Array<wire::Unknown::Client> more) mutable {
            std::vector<wire::Unknown::Client> objects;
            objects.push_back(kj::mv(server));
            objects.push_back(kj::mv(group));
            for (auto& object : more) objects.push_back(kj::mv(object));
            return Fill(session, kj::mv(objects), 0);
          });
    });
  });
}

class Harness {
 public:
  Harness() : methods_(Methods()) {
    char pattern[] = "/tmp/rpc-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    // The directory goes with the process (libFuzzer ends it with exit()).
    static std::string made;
    made = dir_;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("VANTA_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    space_ = std::make_unique<testing::FixtureAddressSpace>(engine_);
    auto factory = com::ClassFactory::Create([this](REFIID iid, void** object) {
      return sOPCDataAccess::Create(engine_)->QueryInterface(iid, object);
    });
    DWORD cookie = 0;
    com::RegisterClassObject(CLSID_OPCDataAccess20, factory->UnknownOf(), &cookie);
    const std::string path = EndpointPath(CLSID_OPCDataAccess20);
    if (FAILED(Endpoint::Open({path, {}}, endpoint_))) std::abort();
    HRESULT refused = S_OK;
    fd_ = ConnectSocket(path, refused);
    if (fd_ < 0) std::abort();
  }

  void Call(const std::uint8_t* data, std::size_t size) {
    if (inputs_++ % kInputsPerSession == 0) Renew();
    const Method& method = methods_[data[0] % methods_.size()];
    // The message, word-aligned as a reader needs it; a trailing part word is dropped.
    kj::Array<capnp::word> words = kj::heapArray<capnp::word>((size - 1) / sizeof(capnp::word));
    std::memcpy(words.begin(), data + 1, words.asBytes().size());
    runtime_->Sync([&]() -> kj::Promise<int> {
      auto call = kj::evalNow([&] {
        capnp::FlatArrayMessageReader message(words);
        auto request = session_->caps[method.interface].typelessRequest(method.interfaceId, method.ordinal, nullptr);
        request.set(message.getRoot<capnp::AnyPointer>());
        return request.send().ignoreResult();
      });
      auto answered = call.then([] { return 0; }, [](kj::Exception&&) { return 0; });
      return answered.exclusiveJoin(runtime_->Timer().afterDelay(10 * kj::SECONDS).then([]() -> int {
        std::fprintf(stderr, "a call was not answered within 10 s\n");
        std::abort();
      }));
    });
  }

 private:
  // A new connection's worth of objects; the old ones go with their capabilities.
  void Renew() {
    runtime_->Sync([&]() -> kj::Promise<int> {
      session_ = nullptr;
      if (!table_) table_ = std::make_unique<Outgoing>(Connect(*runtime_, fd_));
      session_ = std::make_unique<Session>();
      session_->table = table_->table;
      return Open(*session_).then([] { return 0; });
    });
  }

  sOPC engine_;
  const std::vector<Method> methods_;
  std::string dir_;
  std::unique_ptr<testing::FixtureAddressSpace> space_;
  std::unique_ptr<Endpoint> endpoint_;
  std::shared_ptr<Runtime> runtime_ = Runtime::Get();
  int fd_ = -1;
  std::unique_ptr<Outgoing> table_;     // loop thread only
  std::unique_ptr<Session> session_;    // loop thread only
  unsigned inputs_ = 0;
};

}  // namespace
}  // namespace vanta::rpc

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A call's allocations are bounded by its message, which is a few kilobytes here.
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0) return 0;
  }
  static std::vector<char*> args((*argv), (*argv) + *argc);
  static char limit[] = "-malloc_limit_mb=64";
  args.insert(args.begin() + 1, limit);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The harness, its endpoint and the process's RPC thread live as long as the process.
  static auto* harness = new vanta::rpc::Harness();
  if (size == 0) return 0;
  harness->Call(data, size);
  return 0;
}
