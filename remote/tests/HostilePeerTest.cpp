// Peers that do not play by the rules: a client that writes its own messages with counts its
// message does not back, and a server whose replies hold fewer entries than the call asked for.
// Neither may make the other side allocate beyond what it sent, or read past what it received.
#include <capnp/ez-rpc.h>
#include <capnp/rpc.capnp.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/async-io.h>
#include <poll.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "opc/OpcDa.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/HResult.h"
#include "platform/com/TaskMem.h"
#include "remote/Marshalers.h"
#include "remote/tests/ServerProcess.h"

namespace vanta {
namespace {

namespace wire = rpc::wire;

// The peak resident memory of a process (VmHWM), in bytes.
std::size_t PeakMemory(pid_t pid) {
  // Reads the kernel's status text for the process; if the file cannot be opened the loop never
  // runs and the result is zero.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line looks like "VmHWM:   2048 kB": substr(6) keeps the spaces and number, stoull skips
    // the leading spaces and stops at " kB", and the kB figure times 1024 gives bytes, so 2048
    // becomes 2,097,152.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // Zero when no VmHWM line was found; a zero taken as the "before" figure leaves the later bound
  // at kSmallGrowth alone.
  return 0;
}

// What a server may take for a burst of small calls; an array for an unchecked count of
// 100,000,000 is hundreds of megabytes.
constexpr std::size_t kSmallGrowth = 64u << 20;
// The count each lying call announces, far beyond what any of these messages carries.
constexpr std::uint32_t kLie = 100'000'000;

// The objects of the test server a raw client talks to: one server object, one group with its
// I/O interfaces, and a name enumerator of the address space (ten names).
struct RawObjects {
  // Every capability starts null and is filled by Objects.
  wire::OpcServer::Client server = nullptr;
  wire::OpcItemProperties::Client properties = nullptr;
  wire::OpcItemMgt::Client items = nullptr;
  wire::OpcSyncIO::Client sync = nullptr;
  wire::OpcAsyncIO2::Client async = nullptr;
  wire::EnumString::Client names = nullptr;
};

// Sends queryInterface on a raw capability and casts what comes back to W; a failing HRESULT is
// recorded as a test failure, but the cast still happens.
template <class W>
typename W::Client Query(wire::Unknown::Client object, REFIID iid, kj::WaitScope& wait) {
  auto request = object.queryInterfaceRequest();
  rpc::ToWire(iid, request.initIid());
  // Blocks on the client's event loop until the reply arrives.
  auto reply = request.send().wait(wait);
  EXPECT_EQ(reply.getHr(), S_OK);
  return reply.getObject().castAs<W>();
}

// Each step waits for its reply before the next, since later steps use capabilities the earlier
// ones returned: server first, then its properties, the group, the group's two I/O interfaces, and
// finally the flat name enumerator with an empty filter.
RawObjects Objects(capnp::EzRpcClient& client) {
  kj::WaitScope& wait = client.getWaitScope();
  RawObjects o;
  auto create = client.getMain<wire::ClassTable>().createInstanceRequest();
  rpc::ToWire(CLSID_OPCDataAccess20, create.initClsid());
  rpc::ToWire(IID_IOPCServer, create.initIid());
  // The HRESULT of createInstance is not checked here; a failure would only surface when the
  // capability is first used.
  o.server = create.send().wait(wait).getObject().castAs<wire::OpcServer>();
  o.properties = Query<wire::OpcItemProperties>(o.server, IID_IOPCItemProperties, wait);
  auto group = o.server.addGroupRequest();
  group.setName("hostile");
  group.setRequestedRate(1000);
  rpc::ToWire(IID_IOPCItemMgt, group.initIid());
  o.items = group.send().wait(wait).getObject().castAs<wire::OpcItemMgt>();
  o.sync = Query<wire::OpcSyncIO>(o.items, IID_IOPCSyncIO, wait);
  o.async = Query<wire::OpcAsyncIO2>(o.items, IID_IOPCAsyncIO2, wait);
  // The browse interface is held only long enough to ask for the enumerator.
  auto browse = Query<wire::OpcBrowseServerAddressSpace>(o.server, IID_IOPCBrowseServerAddressSpace, wait)
                    .browseOpcItemIdsRequest();
  browse.setType(OPC_FLAT);
  browse.setFilter("");
  o.names = browse.send().wait(wait).getObject().castAs<wire::EnumString>();
  return o;
}

// One call a hostile client makes: sent, and its reply checked for what must not be in it. The
// result is the reply's HRESULT.
struct LyingCall {
  // Shown through SCOPED_TRACE so a failure names the call.
  const char* what;
  // Builds the request, sends it, waits, and returns the reply's HRESULT, adding its own
  // expectations on the reply where an entry has them.
  std::function<HRESULT(RawObjects&, kj::WaitScope&)> make;
  // The HRESULT the server must answer with.
  HRESULT expected;
};

// The entries lie in several ways: a count with no list, a count with a list flagged null, a count
// larger than its list, a count smaller than its list, and paired lists with one missing.
const LyingCall kLyingCalls[] = {
    {"RemoveItems: 100,000,000 handles announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.removeItemsRequest();
       // The count is set but the handles list is never initialized, so the message holds no
       // handles at all.
       r.setCount(kLie);
       auto reply = r.send().wait(wait);
       // No errors list in the reply: the server refused the call before building any per-item
       // results.
       EXPECT_FALSE(reply.hasErrors());
       return HRESULT{reply.getHr()};
     },
     E_INVALIDARG},
    {"RemoveItems: 100,000,000 handles announced as a null array",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.removeItemsRequest();
       r.setCount(kLie);
       // Per the entry's label, this bit marks the handles as a null array; a null array with a
       // nonzero count is refused too.
       r.setNulls(1);
       auto reply = r.send().wait(wait);
       EXPECT_FALSE(reply.hasErrors());
       return HRESULT{reply.getHr()};
     },
     E_INVALIDARG},
    {"RemoveItems: 100,000,000 handles announced, one sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.removeItemsRequest();
       r.setCount(kLie);
       r.initHandles(1).set(0, 1);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"RemoveItems: one handle announced, three sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.removeItemsRequest();
       r.setCount(1);
       // Three handles against a count of one: a list longer than its count is refused as well,
       // not cut to the count.
       r.initHandles(3);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"AddItems: 100,000,000 definitions announced, one sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.addItemsRequest();
       r.setCount(kLie);
       r.initItems(1)[0].setItemId("Dev.v0");
       auto reply = r.send().wait(wait);
       // Neither results nor errors may come back for a refused call.
       EXPECT_FALSE(reply.hasResults());
       EXPECT_FALSE(reply.hasErrors());
       return HRESULT{reply.getHr()};
     },
     E_INVALIDARG},
    {"ValidateItems: 100,000,000 definitions announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.validateItemsRequest();
       r.setCount(kLie);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"SetActiveState: 100,000,000 handles announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.setActiveStateRequest();
       r.setCount(kLie);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"SetClientHandles: two handles, no client handles",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.setClientHandlesRequest();
       r.setCount(2);
       // Handles are present, but the client-handles list that must pair with them is absent.
       r.initHandles(2);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"SetDatatypes: 100,000,000 handles and types announced as null arrays",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.items.setDatatypesRequest();
       r.setCount(kLie);
       // Two bits, one for the handles and one for the types, per the entry's label.
       r.setNulls(1 | 4);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"sync Read: 100,000,000 handles announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.sync.readRequest();
       r.setSource(OPC_DS_CACHE);
       r.setCount(kLie);
       auto reply = r.send().wait(wait);
       // A refused read returns no values and no errors.
       EXPECT_FALSE(reply.hasValues());
       EXPECT_FALSE(reply.hasErrors());
       return HRESULT{reply.getHr()};
     },
     E_INVALIDARG},
    {"sync Write: two handles, no values",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.sync.writeRequest();
       r.setCount(2);
       // Handles without the values that must accompany them.
       r.initHandles(2);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"async Read: 100,000,000 handles announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.async.readRequest();
       r.setCount(kLie);
       // The transaction ID is set so that only the count is wrong.
       r.setTransactionId(1);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"async Write: 100,000,000 handles and values announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.async.writeRequest();
       r.setCount(kLie);
       r.setTransactionId(1);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"GetItemProperties: 100,000,000 property IDs announced as a null array",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.properties.getItemPropertiesRequest();
       r.setItemId("Dev.v0");
       r.setCount(kLie);
       r.setNulls(1);
       auto reply = r.send().wait(wait);
       // The refusal comes before any property values are built.
       EXPECT_FALSE(reply.hasValues());
       return HRESULT{reply.getHr()};
     },
     E_INVALIDARG},
    {"LookupItemIDs: 100,000,000 property IDs announced, none sent",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.properties.lookupItemIdsRequest();
       r.setItemId("Dev.v0");
       r.setCount(kLie);
       return HRESULT{r.send().wait(wait).getHr()};
     },
     E_INVALIDARG},
    {"string enumerator: 100,000,000 names asked of ten",
     [](RawObjects& o, kj::WaitScope& wait) {
       auto r = o.names.nextRequest();
       r.setCount(kLie);
       auto reply = r.send().wait(wait);
       // An enumerator is the exception: asking for more than it has is no error, so it answers
       // with all ten names and S_FALSE, the fewer-than-asked result.
       EXPECT_EQ(reply.getItems().size(), 10u);
       return HRESULT{reply.getHr()};
     },
     S_FALSE},
};

// Clears the idle time-out variable after every test so that a value set by one test does not
// reach the server of the next.
class HostileClientTest : public ServerProcessTest {
 protected:
  void TearDown() override {
    unsetenv("VANTA_IDLE_TIMEOUT_MS");
    ServerProcessTest::TearDown();
  }
};

TEST_F(HostileClientTest, CountsTheMessageDoesNotBackAreRefusedBeforeAnythingIsAllocated) {
  StartServer();
  // VmHWM is a high-water mark, so any large allocation made while the calls run, even one freed
  // again, raises it above this figure.
  const std::size_t before = PeakMemory(server_);
  {
    // The raw client and all its capabilities are dropped when this block ends, before the honest
    // client connects.
    capnp::EzRpcClient client("unix:" + rpc::EndpointPath(CLSID_OPCDataAccess20));
    RawObjects objects = Objects(client);
    for (const LyingCall& call : kLyingCalls) {
      SCOPED_TRACE(call.what);
      EXPECT_EQ(call.make(objects, client.getWaitScope()), call.expected);
    }
  }
  // A 64 MiB allowance; an array built for kLie entries would be hundreds of megabytes and exceed
  // it.
  EXPECT_LT(PeakMemory(server_), before + kSmallGrowth)
      << "the server's peak memory grew from " << before << " to " << PeakMemory(server_);

  // An honest client is served as before.
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);
  OPCHANDLE group = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(server->AddGroup(L"honest", TRUE, 1000, 1, nullptr, nullptr, 0, &group, &revised,
                             IID_IOPCItemMgt, &unknown),
            S_OK);
  auto items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  // Item ID "Dev.v1", active, with client handle 1.
  OPCITEMDEF def{nullptr, const_cast<LPWSTR>(L"Dev.v1"), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
  // The second handle, 12345, is one the server never issued.
  OPCHANDLE handles[2] = {results[0].hServer, 12345};
  // The caller owns both returned arrays; hServer is copied out before they are freed.
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  // A partial success reports S_FALSE, with a result per item: the real handle is removed, the
  // made-up one is reported invalid.
  ASSERT_EQ(items->RemoveItems(2, handles, &errors), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  CoTaskMemFree(errors);
}


// Raw messages of the RPC protocol, as a client that writes its own bytes sends them.
std::string Frame(capnp::MessageBuilder& message) {
  // messageToFlatArray writes the segment table followed by the segments, the stream framing the
  // socket carries.
  const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  // A std::string keeps every byte, zeros included.
  return std::string(bytes.begin(), bytes.end());
}

std::string BootstrapMessage() {
  capnp::MallocMessageBuilder message;
  // Question 0 asks for the peer's main capability.
  message.initRoot<capnp::rpc::Message>().initBootstrap().setQuestionId(0);
  return Frame(message);
}

// Creates a server object through the bootstrap capability asked for by BootstrapMessage.
std::string CreateInstanceMessage() {
  capnp::MallocMessageBuilder message;
  auto call = message.initRoot<capnp::rpc::Message>().initCall();
  // The target is the promised answer to question 0, so this call can go out before the bootstrap
  // has been answered.
  call.setQuestionId(1);
  call.initTarget().initPromisedAnswer().setQuestionId(0);
  call.setInterfaceId(capnp::typeId<wire::ClassTable>());
  // The params are built as createInstance's, so this ID has to be that method's ordinal in the
  // schema.
  call.setMethodId(0);
  auto params = call.initParams().getContent().initAs<wire::ClassTable::CreateInstanceParams>();
  rpc::ToWire(CLSID_OPCDataAccess20, params.initClsid());
  rpc::ToWire(IID_IOPCServer, params.initIid());
  return Frame(message);
}

// Whether the server closes `fd` within a bound (a guard against a hang, not a measure): whatever
// it sent before is read and dropped.
bool ClosedByServer(int fd) {
  // A 20-second deadline guards against the test hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // On a poll timeout or error the loop goes back and re-checks the deadline.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    // Whatever the server sent, such as answers to a bootstrap or a call, is read and discarded;
    // any other read error keeps the loop waiting.
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // End of stream or a reset both mean the server closed the connection.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
}

// A connection that stalls: `first` is sent at once, `then` a moment later (once the server has
// answered what came first).
struct Stall {
  const char* what;
  std::string first;
  std::string then;
};

TEST_F(HostileClientTest, ConnectionsThatStallAreClosedAfterTheIdleTimeOut) {
  // Set before StartServer so the server process can pick it up; TearDown clears it.
  setenv("VANTA_IDLE_TIMEOUT_MS", "500", 1);
  StartServer();
  const std::size_t before = PeakMemory(server_);
  const std::string bootstrap = BootstrapMessage();
  const std::string create = CreateInstanceMessage();
  // Only the first word of a message: one segment of 0x10000000 words (2 GiB).
  const std::string huge("\0\0\0\0\0\0\0\x10", 8);
  // The stalls range from silence through a cut-off segment table and a cut-off message, a whole
  // bootstrap with nothing after it, a 2 GiB announcement, to a connection that holds a server
  // object and then stops mid-message.
  const Stall stalls[] = {
      {"connects and says nothing", "", ""},
      {"sends half a segment table", bootstrap.substr(0, 4), ""},
      {"sends part of a message", bootstrap.substr(0, bootstrap.size() - 8), ""},
      {"asks for the class table and goes no further", bootstrap, ""},
      {"announces a message of 2 GiB", huge, ""},
      {"holds a server object and stops half-way through its next message", bootstrap + create,
       bootstrap.substr(0, 12)},
  };
  // Each stall gets a fresh connection of its own.
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.what);
    const int fd = SilentConnection(rpc::EndpointPath(CLSID_OPCDataAccess20));
    ASSERT_GE(fd, 0);
    // An empty `first` writes zero bytes, and write then returns 0, which matches.
    ASSERT_EQ(write(fd, stall.first.data(), stall.first.size()), static_cast<ssize_t>(stall.first.size()));
    if (!stall.then.empty()) {
      // The pause lets the server answer the bootstrap and createInstance before the partial
      // message arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(write(fd, stall.then.data(), stall.then.size()), static_cast<ssize_t>(stall.then.size()));
    }
    // Even the connection holding a server object must be closed, because it stopped half-way
    // through a message.
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
  }
  // The 2 GiB announcement must not have been allocated.
  EXPECT_LT(PeakMemory(server_), before + kSmallGrowth);
  // The server still serves.
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  // The caller frees the vendor string as well as the status structure.
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
}

TEST_F(HostileClientTest, AClientHoldingObjectsMayStayQuietLongerThanTheIdleTimeOut) {
  // 300 ms, so the 1500 ms sleep below spans five time-outs.
  setenv("VANTA_IDLE_TIMEOUT_MS", "300", 1);
  StartServer();
  auto server = Create<IOPCServer>(CLSID_OPCDataAccess20);
  ASSERT_TRUE(server);
  OPCHANDLE group = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  // The group is added inactive (FALSE).
  ASSERT_EQ(server->AddGroup(L"quiet", FALSE, 1000, 1, nullptr, nullptr, 0, &group, &revised,
                             IID_IOPCItemMgt, &unknown),
            S_OK);
  auto items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  // Several idle time-outs without a word.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The connection is still up although it said nothing for longer than the time-out.
  EXPECT_EQ(rpc::ConnectionStatus(server.Get()), S_OK);
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
  OPCITEMDEF def{nullptr, const_cast<LPWSTR>(L"Dev.v0"), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  // The group obtained before the silence still serves calls.
  EXPECT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
}

// A server that answers every call with lists one entry short of what the call asked for (or, for
// an enumerator, one entry more): played by Cap'n Proto's own server on a thread of the test, in
// place of the endpoint, since no server of the suite would send such replies.
class ShortItems final : public wire::OpcItemMgt::Server {
 protected:
  kj::Promise<void> addItems(AddItemsContext context) override {
    const auto count = context.getParams().getCount();
    // Results are one entry short while errors match the count.
    context.getResults().initResults(count - 1);
    context.getResults().initErrors(count);
    return kj::READY_NOW;
  }
  kj::Promise<void> removeItems(RemoveItemsContext context) override {
    // One error fewer than the handles sent.
    context.getResults().initErrors(context.getParams().getCount() - 1);
    return kj::READY_NOW;
  }
};

class ShortReads final : public wire::OpcSyncIO::Server {
 protected:
  kj::Promise<void> read(ReadContext context) override {
    const auto count = context.getParams().getCount();
    // Values one short, errors full.
    context.getResults().initValues(count - 1);
    context.getResults().initErrors(count);
    return kj::READY_NOW;
  }
};

class ShortProperties final : public wire::OpcItemProperties::Server {
 protected:
  kj::Promise<void> queryAvailableProperties(QueryAvailablePropertiesContext context) override {
    // Three IDs and three descriptions, but only two types.
    context.getResults().initIds(3);
    context.getResults().initDescriptions(3);
    context.getResults().initTypes(2);
    return kj::READY_NOW;
  }
  kj::Promise<void> getItemProperties(GetItemPropertiesContext context) override {
    const auto count = context.getParams().getCount();
    context.getResults().initValues(count - 1);
    context.getResults().initErrors(count);
    return kj::READY_NOW;
  }
};

class LongAttributes final : public wire::EnumOpcItemAttributes::Server {
 protected:
  kj::Promise<void> next(NextContext context) override {
    // One item more than the call asked for.
    context.getResults().initItems(context.getParams().getCount() + 1);
    return kj::READY_NOW;
  }
};

class ShortTable final : public wire::ClassTable::Server {
 protected:
  // Sets an object only for these four IIDs; for any other the reply carries no object.
  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    const IID iid = rpc::FromWire(context.getParams().getIid());
    auto results = context.getResults();
    // Each createInstance hands out a fresh server object.
    if (iid == IID_IOPCItemMgt) results.setObject(kj::heap<ShortItems>());
    if (iid == IID_IOPCSyncIO) results.setObject(kj::heap<ShortReads>());
    if (iid == IID_IOPCItemProperties) results.setObject(kj::heap<ShortProperties>());
    if (iid == IID_IEnumOPCItemAttributes) results.setObject(kj::heap<LongAttributes>());
    return kj::READY_NOW;
  }
};

// Serves ShortTable at `path` on a thread of its own until the object ends.
class ShortServer {
 public:
  // The constructor blocks until the thread has created the server and handed over its fulfiller,
  // so the destructor always has one to fulfill.
  explicit ShortServer(const std::string& path) {
    std::promise<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> stop;
    auto stopReady = stop.get_future();
    // `stop` is captured by reference; its only use is the set_value that the constructor waits
    // for before returning.
    thread_ = std::thread([path, &stop] {
      capnp::EzRpcServer server(kj::heap<ShortTable>(), "unix:" + path);
      auto end = kj::newPromiseAndCrossThreadFulfiller<void>();
      stop.set_value(kj::mv(end.fulfiller));
      // The thread's event loop serves connections until the fulfiller is fulfilled.
      end.promise.wait(server.getWaitScope());
    });
    stop_ = stopReady.get();
  }
  ~ShortServer() {
    // Fulfilled from the test's thread, which wakes the server's loop so the thread can end before
    // join.
    stop_->fulfill();
    thread_.join();
  }

 private:
  std::thread thread_;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> stop_;
};

// One call through a proxy whose reply is short: the call fails and leaves its out-arrays unset.
struct ShortReply {
  const char* what;
  const IID* iid;
  // Makes the call, checks that the out-arrays were left unset, and returns the HRESULT.
  std::function<HRESULT(IUnknown*)> call;
};

const ShortReply kShortReplies[] = {
    {"RemoveItems: fewer errors than handles", &IID_IOPCItemMgt,
     [](IUnknown* object) {
       OPCHANDLE handles[3] = {1, 2, 3};
       HRESULT* errors = nullptr;
       const HRESULT hr = static_cast<IOPCItemMgt*>(object)->RemoveItems(3, handles, &errors);
       // The proxy must not hand out the part of the reply that arrived.
       EXPECT_EQ(errors, nullptr);
       return hr;
     }},
    {"AddItems: fewer results than definitions", &IID_IOPCItemMgt,
     [](IUnknown* object) {
       OPCITEMDEF defs[2] = {};
       OPCITEMRESULT* results = nullptr;
       HRESULT* errors = nullptr;
       const HRESULT hr = static_cast<IOPCItemMgt*>(object)->AddItems(2, defs, &results, &errors);
       EXPECT_EQ(results, nullptr);
       EXPECT_EQ(errors, nullptr);
       return hr;
     }},
    {"sync Read: fewer values than handles", &IID_IOPCSyncIO,
     [](IUnknown* object) {
       OPCHANDLE handles[2] = {1, 2};
       OPCITEMSTATE* states = nullptr;
       HRESULT* errors = nullptr;
       const HRESULT hr =
           static_cast<IOPCSyncIO*>(object)->Read(OPC_DS_CACHE, 2, handles, &states, &errors);
       EXPECT_EQ(states, nullptr);
       EXPECT_EQ(errors, nullptr);
       return hr;
     }},
    {"GetItemProperties: fewer values than property IDs", &IID_IOPCItemProperties,
     [](IUnknown* object) {
       DWORD ids[2] = {1, 2};
       VARIANT* values = nullptr;
       HRESULT* errors = nullptr;
       const HRESULT hr = static_cast<IOPCItemProperties*>(object)->GetItemProperties(
           const_cast<LPWSTR>(L"x"), 2, ids, &values, &errors);
       EXPECT_EQ(values, nullptr);
       EXPECT_EQ(errors, nullptr);
       return hr;
     }},
    {"QueryAvailableProperties: fewer types than IDs", &IID_IOPCItemProperties,
     [](IUnknown* object) {
       DWORD count = 0;
       DWORD* ids = nullptr;
       LPWSTR* descriptions = nullptr;
       VARTYPE* types = nullptr;
       const HRESULT hr = static_cast<IOPCItemProperties*>(object)->QueryAvailableProperties(
           const_cast<LPWSTR>(L"x"), &count, &ids, &descriptions, &types);
       EXPECT_EQ(ids, nullptr);
       EXPECT_EQ(types, nullptr);
       return hr;
     }},
    {"item enumerator: more items than asked for", &IID_IEnumOPCItemAttributes,
     [](IUnknown* object) {
       OPCITEMATTRIBUTES* items = nullptr;
       ULONG fetched = 0;
       const HRESULT hr = static_cast<IEnumOPCItemAttributes*>(object)->Next(2, &items, &fetched);
       EXPECT_EQ(items, nullptr);
       // Nothing is counted as fetched when the reply is refused.
       EXPECT_EQ(fetched, 0u);
       return hr;
     }},
};

class HostileServerTest : public ServerProcessTest {};

TEST_F(HostileServerTest, AReplyListThatDoesNotMatchTheCallFailsTheCallInsteadOfBeingOverrun) {
  const std::string run = dir_ + "/run";
  // A failing mkdir ends the test here.
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const std::string path = rpc::EndpointPath(CLSID_OPCDataAccess20);
  ShortServer server(path);
  // Waits for the socket file, so the first connection does not race the server thread's start.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(path); }));
  for (const ShortReply& reply : kShortReplies) {
    SCOPED_TRACE(reply.what);
    IUnknown* object = nullptr;
    // Every reply case gets its own instance from ShortTable.
    ASSERT_EQ(rpc::CreateRemoteInstance(path, CLSID_OPCDataAccess20, *reply.iid,
                                        reinterpret_cast<void**>(&object)),
              S_OK);
    // Released at the end of each iteration.
    const auto held = com::Adopt(object);
    // Every mismatched reply fails the call with RPC_E_SERVERFAULT.
    EXPECT_EQ(reply.call(object), RPC_E_SERVERFAULT);
  }
}

}  // namespace
}  // namespace vanta
