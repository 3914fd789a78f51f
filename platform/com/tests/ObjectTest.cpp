// Objects: reference counting and lifetime, QueryInterface rules, ComPtr, GUIDs, result codes,
// class objects, string enumerators and connection points.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/EnumString.h"
#include "platform/com/TaskMem.h"

using vanta::com::ComObject;
using vanta::com::ComPtr;

// Interfaces for the tests: IAlpha, IBeta, and IGamma derived from IBeta.
struct IAlpha : IUnknown {
  STDMETHOD_(int, Alpha)() = 0;
};
VANTA_DEFINE_IID(IAlpha, "{6B0E1C11-0000-4000-8000-00000000000A}");
struct IBeta : IUnknown {
  STDMETHOD_(int, Beta)() = 0;
};
VANTA_DEFINE_IID(IBeta, "{6B0E1C11-0000-4000-8000-00000000000B}");
struct IGamma : IBeta {
  using ComBase = IBeta;
  STDMETHOD_(int, Gamma)() = 0;
};
VANTA_DEFINE_IID(IGamma, "{6B0E1C11-0000-4000-8000-00000000000C}");
// No object here offers INever. Its IID is defined further down, and the refusal tests use it to
// ask for something the object lacks.
struct INever : IUnknown {};
// An outgoing interface, as the server calls its clients.
struct ICallback : IUnknown {
  STDMETHOD(Notify)(LONG value) = 0;
};
VANTA_DEFINE_IID(ICallback, "{6B0E1C11-0000-4000-8000-0000000000CB}");
struct IOther : IUnknown {};
VANTA_DEFINE_IID(IOther, "{6B0E1C11-0000-4000-8000-0000000000FE}");
VANTA_DEFINE_IID(INever, "{6B0E1C11-0000-4000-8000-0000000000FF}");

namespace {

// Counts the live objects so tests can see exactly when the last reference ends one.
std::atomic<int> liveObjects{0};

// Each constructor and destructor moves liveObjects, so a test can check the exact moment the last
// reference ends a Thing. Beta is reachable only through the IBeta base inside IGamma.
class Thing : public ComObject<Thing, IAlpha, IGamma> {
 public:
  Thing() { ++liveObjects; }
  ~Thing() override { --liveObjects; }
  STDMETHODIMP_(int) Alpha() override { return 1; }
  STDMETHODIMP_(int) Beta() override { return 2; }
  STDMETHODIMP_(int) Gamma() override { return 3; }
};

// A raw QueryInterface that keeps the reference in the returned ComPtr.
ComPtr<IUnknown> Query(IUnknown* from, REFIID iid, HRESULT* result = nullptr) {
  void* out = reinterpret_cast<void*>(0x1);  // must be overwritten, also on failure
  const HRESULT hr = from->QueryInterface(iid, &out);
  if (result != nullptr) *result = hr;
  if (FAILED(hr)) {
    // A failing query has to write null. Without that the sentinel set above would still be here
    // and the check fails.
    EXPECT_EQ(out, nullptr);
    return nullptr;
  }
  // Adopt takes over the reference that QueryInterface already added. An extra AddRef would leave
  // the count one too high, and every RefCount check after it would be off.
  return vanta::com::Adopt(static_cast<IUnknown*>(out));
}

// AddRef followed by Release leaves the count as it was and returns what Release reports. That is
// the count before the call: 1 when a single ComPtr holds the object.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST(ComObject, LastReleaseDestroysTheObject) {
  {
    ComPtr<Thing> thing = Thing::Create();
    EXPECT_EQ(liveObjects, 1);
    // Create hands out exactly one reference, and it is held by thing.
    EXPECT_EQ(RefCount(thing->UnknownOf()), 1u);
    ComPtr<IAlpha> alpha = thing;
    ComPtr<IBeta> beta = thing.As<IBeta>();
    // thing, alpha and beta each hold one reference, so the count is 3.
    EXPECT_EQ(RefCount(alpha.Get()), 3u);
    thing = nullptr;
    alpha = nullptr;
    EXPECT_EQ(liveObjects, 1);  // beta still holds it
  }
  // Leaving the scope releases beta, the last reference, so the destructor has run.
  EXPECT_EQ(liveObjects, 0);
}

TEST(ComObject, ReleaseUnlessLastNeverEndsTheObject) {
  ComPtr<Thing> thing = Thing::Create();
  IUnknown* extra = thing->UnknownOf();
  extra->AddRef();
  EXPECT_TRUE(vanta::com::ReleaseUnlessLast(extra));  // two references: one is given up
  EXPECT_EQ(RefCount(extra), 1u);
  EXPECT_FALSE(vanta::com::ReleaseUnlessLast(extra));  // the last one stays with the caller
  EXPECT_EQ(liveObjects, 1);
  EXPECT_EQ(RefCount(extra), 1u);
  // A null pointer is not an error here; it just reports that nothing was released.
  EXPECT_FALSE(vanta::com::ReleaseUnlessLast(nullptr));
  // On a live object this succeeds and takes a reference, 1 becomes 2. The Release below restores
  // the count.
  EXPECT_TRUE(vanta::com::AddRefUnlessEnded(extra));
  EXPECT_EQ(RefCount(extra), 2u);
  extra->Release();
}

TEST(ComObject, ConcurrentAddRefAndReleaseKeepTheCount) {
  ComPtr<Thing> thing = Thing::Create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures the raw pointer. thing keeps the object alive until every thread is
    // joined.
    threads.emplace_back([p = thing.Get()] {
      for (int i = 0; i < 20000; ++i) {
        // Each iteration adds two references and drops them again, 4 × 20000 × 2 pairs in all. A
        // single lost increment or decrement would change the count checked after the join.
        ComPtr<IAlpha> copy(static_cast<IAlpha*>(p));
        ComPtr<IAlpha> another = copy;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // With all threads done, only thing's own reference should remain.
  EXPECT_EQ(RefCount(thing->UnknownOf()), 1u);
  thing = nullptr;
  EXPECT_EQ(liveObjects, 0);
}

TEST(QueryInterface, FollowsIdentityReflexivitySymmetryAndTransitivity) {
  ComPtr<Thing> thing = Thing::Create();
  const std::vector<const IID*> offered = {&IID_IUnknown, &IID_IAlpha, &IID_IBeta, &IID_IGamma};
  // The ComPtr returned by Query is a temporary and is released at the end of this statement. The
  // raw pointer stays valid because thing holds the object.
  IUnknown* identity = Query(thing->UnknownOf(), IID_IUnknown).Get();
  for (const IID* from : offered) {
    ComPtr<IUnknown> start = Query(thing->UnknownOf(), *from);
    // GuidToString puts the failing IID into the message in readable form.
    ASSERT_TRUE(start) << vanta::com::GuidToString(*from);
    // Identity: IUnknown is the same pointer whichever interface is asked.
    EXPECT_EQ(Query(start.Get(), IID_IUnknown).Get(), identity);
    // Reflexivity: an interface answers for itself with the same pointer.
    EXPECT_EQ(Query(start.Get(), *from).Get(), start.Get());
    // Every interface is asked for every interface, the two IUnknown paths included, so 16 round
    // trips in all.
    for (const IID* to : offered) {
      // Symmetry and transitivity: every offered interface is reachable from every other, and
      // the way back ends at the pointer we started from.
      ComPtr<IUnknown> there = Query(start.Get(), *to);
      ASSERT_TRUE(there);
      EXPECT_EQ(Query(there.Get(), *from).Get(), start.Get());
    }
  }
  // IdentityOf on an IGamma pointer gives the same IUnknown pointer that QueryInterface for
  // IID_IUnknown returns.
  EXPECT_EQ(vanta::com::IdentityOf(thing.As<IGamma>().Get()), identity);
}

TEST(QueryInterface, RefusesWhatTheObjectLacks) {
  ComPtr<Thing> thing = Thing::Create();
  HRESULT hr = S_OK;
  EXPECT_FALSE(Query(thing->UnknownOf(), IID_INever, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  // A null out pointer gives E_POINTER instead of being written through.
  EXPECT_EQ(thing->QueryInterface(IID_IAlpha, nullptr), E_POINTER);
  // As reports the refusal as an empty ComPtr.
  EXPECT_FALSE(thing.As<INever>());
  EXPECT_EQ(RefCount(thing->UnknownOf()), 1u);  // failed queries leave no reference behind
}

TEST(QueryInterface, DerivedInterfaceAnswersForItsBase) {
  ComPtr<Thing> thing = Thing::Create();
  ComPtr<IGamma> gamma = thing.As<IGamma>();
  ComPtr<IBeta> beta = gamma.As<IBeta>();
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->Beta(), 2);
  // The IBeta answer is the IBeta base inside IGamma. That is why it equals a plain upcast of the
  // IGamma pointer.
  EXPECT_EQ(static_cast<IBeta*>(gamma.Get()), beta.Get());
}

// Count trace: thing 1, a 2, the move keeps 2, CopyTo 3, Adopt keeps 3, Detach keeps 3 (detached
// now owns one). The Release brings it to 2 and Reset brings it to 1.
TEST(ComPtr, TransfersReferencesExactly) {
  ComPtr<Thing> thing = Thing::Create();
  IAlpha* raw = thing.Get();
  ComPtr<IAlpha> a(raw);  // AddRef
  EXPECT_EQ(RefCount(raw), 2u);
  ComPtr<IAlpha> moved = std::move(a);  // no count change
  // A moved-from ComPtr is empty, which is why the count did not change.
  EXPECT_FALSE(a);
  EXPECT_EQ(RefCount(raw), 2u);
  IAlpha* out = nullptr;
  EXPECT_EQ(moved.CopyTo(&out), S_OK);  // AddRef for the caller
  EXPECT_EQ(RefCount(raw), 3u);
  ComPtr<IAlpha> adopted = vanta::com::Adopt(out);  // takes the caller's reference
  EXPECT_EQ(RefCount(raw), 3u);
  IAlpha* detached = adopted.Detach();
  EXPECT_EQ(RefCount(raw), 3u);
  detached->Release();
  moved.Reset();
  EXPECT_EQ(RefCount(raw), 1u);
  // A null destination is refused whether or not the ComPtr holds anything.
  EXPECT_EQ(moved.CopyTo(nullptr), E_POINTER);
}

TEST(Guid, ParsesAndFormatsTheBracedUpperCaseForm) {
  const GUID server = vanta::com::GuidLiteral("{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}");
  // The fields follow the text's groups: Data1 the first eight hex digits, Data2 and Data3 the
  // next four each, and Data4 the last sixteen as eight bytes.
  EXPECT_EQ(server.Data1, 0x294939E1u);
  EXPECT_EQ(server.Data2, 0xE5DE);
  EXPECT_EQ(server.Data3, 0x4C3A);
  EXPECT_EQ(server.Data4[0], 0xBE);
  EXPECT_EQ(server.Data4[7], 0xE9);
  EXPECT_EQ(vanta::com::GuidToString(server), "{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}");
  // Case and braces are optional, but braces must come as a pair. A misplaced hyphen, a non-hex
  // digit, a missing digit or an empty text is refused.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"294939e1-e5de-4c3a-bef4-9b6c05b43de9", true},
      {"{294939e1-E5DE-4c3a-BEF4-9b6c05b43de9}", true},
      {"{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9", false},
      {"294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}", false},
      {"294939E1E5DE-4C3A-BEF4-9B6C05B43DE9-", false},
      {"294939E1-E5DE-4C3A-BEF4-9B6C05B43DEG", false},
      {"294939E1-E5DE-4C3A-BEF4-9B6C05B43DE", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = vanta::com::ParseGuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      // Every accepted spelling must give the same GUID as the literal, so case and braces never
      // change the value.
      EXPECT_EQ(*parsed, server) << c.text;
    }
  }
}

TEST(Guid, StandardInterfacesCarryTheirPublishedIds) {
  struct Case {
    const IID& iid;
    const char* text;
  } cases[] = {
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {IID_IEnumString, "{00000101-0000-0000-C000-000000000046}"},
      {IID_IEnumUnknown, "{00000100-0000-0000-C000-000000000046}"},
      {IID_IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}"},
      {IID_IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}"},
  };
  for (const Case& c : cases) EXPECT_EQ(vanta::com::GuidToString(c.iid), c.text);
  // Address equality shows IidOf returns the very IID object the constant names.
  EXPECT_EQ(&vanta::com::IidOf<IConnectionPoint>(), &IID_IConnectionPoint);
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
  std::set<GUID> seen;
  for (int i = 0; i < 1000; ++i) {
    const GUID g = vanta::com::NewGuid();
    // The top four bits of Data3 hold the version, which is 4 for random GUIDs.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The top two bits of Data4[0] must be binary 10, the standard variant of these identifiers.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  // A set of 1000 entries means no two of the 1000 GUIDs were equal.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(HResult, CodesHaveTheirPublishedValuesAndSeverity) {
  struct Case {
    HRESULT code;
    std::uint32_t value;
    // SUCCEEDED only tests the sign bit. So the OPC_S codes and the plain value 1781 count as
    // success, and every code with the top bit set counts as failure.
    bool success;
  } cases[] = {
      {S_OK, 0, true},
      {S_FALSE, 1, true},
      {E_FAIL, 0x80004005u, false},
      {E_INVALIDARG, 0x80070057u, false},
      {E_OUTOFMEMORY, 0x8007000Eu, false},
      {E_NOINTERFACE, 0x80004002u, false},
      {CONNECT_E_NOCONNECTION, 0x80040200u, false},
      {CONNECT_E_CANNOTCONNECT, 0x80040202u, false},
      {RPC_E_DISCONNECTED, 0x80010108u, false},
      {RPC_E_SERVERFAULT, 0x80010105u, false},
      {REGDB_E_CLASSNOTREG, 0x80040154u, false},
      {OPC_E_INVALIDHANDLE, 0xC0040001u, false},
      {OPC_E_UNKNOWNITEMID, 0xC0040007u, false},
      {OPC_E_INVALIDITEMID, 0xC0040008u, false},
      {OPC_E_DUPLICATENAME, 0xC004000Cu, false},
      {OPC_S_UNSUPPORTEDRATE, 0x0004000Du, true},
      {OPC_S_INUSE, 0x0004000Fu, true},
      {RPC_X_ENUM_VALUE_OUT_OF_RANGE, 1781, true},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002u, false},
  };
  // The name is added to each failure message so a wrong code can be recognised in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.value) << vanta::com::HResultName(c.code);
    EXPECT_EQ(SUCCEEDED(c.code), c.success) << vanta::com::HResultName(c.code);
    EXPECT_EQ(FAILED(c.code), !c.success);
  }
  // The log shows names, and unknown codes in hexadecimal.
  EXPECT_EQ(vanta::com::HResultName(OPC_E_BADRIGHTS), "OPC_E_BADRIGHTS");
  // MakeHResult turns a raw 32-bit value into an HRESULT. HResultName has no name for this one and
  // shows it as 0x with eight upper-case hex digits.
  EXPECT_EQ(vanta::com::HResultName(vanta::com::MakeHResult(0x80040999u)), "0x80040999");
}

// ---- Class objects ----------------------------------------------------------------------------

VANTA_DEFINE_GUID(CLSID_Thing, "{6B0E1C11-0000-4000-8000-000000000100}");

TEST(ClassTable, CreatesRegisteredClassesAndForgetsRevokedOnes) {
  DWORD cookie = 0;
  {
    ComPtr<vanta::com::ClassFactory> factory = vanta::com::ClassFactory::For<Thing>();
    ASSERT_EQ(vanta::com::RegisterClassObject(CLSID_Thing, factory->UnknownOf(), &cookie), S_OK);
    DWORD second = 0;
    // A second registration of the same CLSID is refused, even with the same factory, and second
    // stays unused.
    EXPECT_EQ(vanta::com::RegisterClassObject(CLSID_Thing, factory->UnknownOf(), &second), CO_E_OBJISREG);
  }  // the table keeps the factory alive

  ComPtr<IAlpha> alpha;
  // IID_PPV_ARGS passes IAlpha's IID with the address. ReleaseAndGetAddressOf empties alpha before
  // it is filled.
  ASSERT_EQ(vanta::com::CreateInstance(CLSID_Thing, nullptr, IID_PPV_ARGS(alpha.ReleaseAndGetAddressOf())), S_OK);
  EXPECT_EQ(alpha->Alpha(), 1);
  ComPtr<IAlpha> other;
  ASSERT_EQ(vanta::com::CreateInstance(CLSID_Thing, nullptr, IID_PPV_ARGS(other.ReleaseAndGetAddressOf())), S_OK);
  // Each CreateInstance call makes a new object, never a shared one.
  EXPECT_NE(vanta::com::IdentityOf(alpha.Get()), vanta::com::IdentityOf(other.Get()));  // one object per call
  EXPECT_EQ(liveObjects, 2);

  void* object = nullptr;
  // Any non-null outer object asks for aggregation, which this class refuses.
  EXPECT_EQ(vanta::com::CreateInstance(CLSID_Thing, alpha.Get(), IID_IAlpha, &object), CLASS_E_NOAGGREGATION);
  // The instance is made and then asked for INever. The refusal leaves object null and must
  // destroy that instance.
  EXPECT_EQ(vanta::com::CreateInstance(CLSID_Thing, nullptr, IID_INever, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(liveObjects, 2);  // the refused instance did not leak

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(vanta::com::GetClassObject(CLSID_Thing, IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), S_OK);
  // LockServer moves a process-wide count by one either way. The test compares it with the value
  // read before, so the absolute value does not matter.
  const LONG locks = vanta::com::ServerLockCount();
  factory->LockServer(TRUE);
  EXPECT_EQ(vanta::com::ServerLockCount(), locks + 1);
  factory->LockServer(FALSE);
  EXPECT_EQ(vanta::com::ServerLockCount(), locks);

  // A cookie can be revoked once. The second try reports CO_E_OBJNOTREG.
  EXPECT_EQ(vanta::com::RevokeClassObject(cookie), S_OK);
  EXPECT_EQ(vanta::com::RevokeClassObject(cookie), CO_E_OBJNOTREG);
  // Once revoked, the CLSID is unknown to both creation and class-object lookup.
  EXPECT_EQ(vanta::com::CreateInstance(CLSID_Thing, nullptr, IID_IAlpha, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(vanta::com::GetClassObject(CLSID_Thing, IID_IClassFactory, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(alpha->Alpha(), 1);  // instances outlive the registration
}

TEST(ClassFactory, TurnsCreatorExceptionsIntoResults) {
  auto throwing = vanta::com::ClassFactory::Create([](REFIID, void**) -> HRESULT { throw std::bad_alloc(); });
  void* object = nullptr;
  // A bad_alloc from the creator becomes E_OUTOFMEMORY, and any other exception becomes
  // E_UNEXPECTED. Neither escapes CreateInstance.
  EXPECT_EQ(throwing->CreateInstance(nullptr, IID_IUnknown, &object), E_OUTOFMEMORY);
  auto failing = vanta::com::ClassFactory::Create([](REFIID, void**) -> HRESULT { throw 42; });
  EXPECT_EQ(failing->CreateInstance(nullptr, IID_IUnknown, &object), E_UNEXPECTED);
  // A null out pointer is reported as E_POINTER.
  EXPECT_EQ(failing->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST(ServerLifetime, ReportsTheLastReleaseUnlessALockRemains) {
  ASSERT_EQ(vanta::com::LiveObjectCount(), 0);  // no earlier test left an object behind
  std::atomic<int> idle{0};
  // The handler captures the local idle by reference. Resetting it at the end keeps it from
  // outliving this test.
  vanta::com::SetLastReleaseHandler([&idle] { ++idle; });
  ComPtr<vanta::com::ClassFactory> factory = vanta::com::ClassFactory::For<Thing>();
  EXPECT_EQ(vanta::com::LiveObjectCount(), 0);  // class objects do not count
  {
    ComPtr<Thing> a = Thing::Create();
    ComPtr<Thing> b = Thing::Create();
    EXPECT_EQ(vanta::com::LiveObjectCount(), 2);
    a = nullptr;
    // Dropping a still leaves b alive, so the live count has not reached zero and the handler has
    // not run.
    EXPECT_EQ(idle, 0);
  }
  // Leaving the scope releases b, the count drops to zero, and the handler runs once.
  EXPECT_EQ(idle, 1);
  factory->LockServer(TRUE);
  // The temporary is released at the end of this statement and the count reaches zero again. The
  // lock held since the line above keeps the handler from running.
  Thing::Create();
  EXPECT_EQ(idle, 1);  // a client still holds the server
  factory->LockServer(FALSE);
  // Removing the last lock while no objects are live runs the handler.
  EXPECT_EQ(idle, 2);
  vanta::com::SetLastReleaseHandler(nullptr);
}

// ---- String enumerator ------------------------------------------------------------------------

std::vector<std::wstring> Take(IEnumString* e, ULONG count, HRESULT expected) {
  // Entries start null, and fetched starts at 99 so a Next that leaves it unwritten shows up.
  std::vector<LPOLESTR> items(count, nullptr);
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(count, items.data(), &fetched), expected);
  std::vector<std::wstring> names;
  // Only the fetched entries are read. Each is a task-memory string the caller owns and must free
  // with CoTaskMemFree.
  for (ULONG i = 0; i < fetched; ++i) {
    names.emplace_back(items[i]);
    CoTaskMemFree(items[i]);
  }
  return names;
}

TEST(StringEnumerator, HandsOutNamesInChunksAndEndsWithSFalse) {
  auto e = vanta::com::StringEnumerator::Create(std::vector<std::wstring>{L"Router1", L"Switch", L"Ä€"});
  EXPECT_EQ(Take(e.Get(), 2, S_OK), (std::vector<std::wstring>{L"Router1", L"Switch"}));
  // Asking for 2 with 1 left delivers 1 and returns S_FALSE. At the end, the next call delivers
  // none and also returns S_FALSE.
  EXPECT_EQ(Take(e.Get(), 2, S_FALSE), (std::vector<std::wstring>{L"Ä€"}));
  EXPECT_TRUE(Take(e.Get(), 1, S_FALSE).empty());
  EXPECT_EQ(e->Reset(), S_OK);
  LPOLESTR one = nullptr;
  EXPECT_EQ(e->Next(1, &one, nullptr), S_OK);  // fetched may be omitted for a single name
  EXPECT_STREQ(one, L"Router1");
  CoTaskMemFree(one);
  LPOLESTR two[2];
  // Asking for more than one name requires fetched, so null gives E_POINTER.
  EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);
  // After Reset and one Next the position is 1. Skip(1) reaches 2, and Skip(5) runs past the end,
  // giving S_FALSE.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_TRUE(Take(e.Get(), 3, S_FALSE).empty());
}

TEST(StringEnumerator, CloneContinuesFromTheSamePositionIndependently) {
  auto e = vanta::com::StringEnumerator::Create(std::vector<std::wstring>{L"a", L"b", L"c"});
  e->Skip(1);
  ComPtr<IEnumString> clone;
  // The clone starts where e stands after Skip(1), which is at "b".
  ASSERT_EQ(e->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Take(clone.Get(), 1, S_OK), std::vector<std::wstring>{L"b"});
  // The clone's Next did not move e, so e still starts at "b".
  EXPECT_EQ(Take(e.Get(), 3, S_FALSE), (std::vector<std::wstring>{L"b", L"c"}));
  e = nullptr;  // the clone shares the names, not the lifetime
  EXPECT_EQ(Take(clone.Get(), 3, S_FALSE), std::vector<std::wstring>{L"c"});
}

TEST(StringEnumerator, ConcurrentCallersNeverGetTheSameName) {
  std::vector<std::wstring> names;
  for (int i = 0; i < 2000; ++i) names.push_back(std::to_wstring(i));
  auto e = vanta::com::StringEnumerator::Create(names);
  std::vector<std::vector<std::wstring>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&e, &mine] {
      LPOLESTR items[3];
      ULONG fetched = 0;
      HRESULT hr = S_OK;
      // A call that returns S_FALSE may still deliver the last names. That is why they are
      // collected before the loop condition is tested again.
      while (hr == S_OK) {
        hr = e->Next(3, items, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
          mine.emplace_back(items[i]);
          CoTaskMemFree(items[i]);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::wstring> all;
  std::size_t total = 0;
  for (const auto& mine : taken) {
    total += mine.size();
    all.insert(mine.begin(), mine.end());
  }
  // An equal total and an equal set size mean each name was handed out exactly once across all
  // threads.
  EXPECT_EQ(total, names.size());
  EXPECT_EQ(all.size(), names.size());
}

// ---- Connection points ------------------------------------------------------------------------

// A server-side object offering one connection point for ICallback, as server objects and groups
// do.
class Source : public ComObject<Source, IConnectionPointContainer> {
 public:
  Source() { ++liveObjects; }
  ~Source() override { --liveObjects; }
  // The container offers no enumeration of its points. It nulls the out pointer and returns
  // E_NOTIMPL.
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
    *points = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    // The point is looked up among the given points by its IID. CONNECT_E_NOCONNECTION is the
    // result when none matches, as the container test below checks.
    return vanta::com::FindConnectionPointIn({&point_}, iid, point, CONNECT_E_NOCONNECTION);
  }
  vanta::com::ConnectionPoint& Point() { return point_; }

 private:
  // The point is a member built on the container itself. The lifetime test below shows that
  // holding the point keeps the Source alive.
  vanta::com::ConnectionPoint point_{*this, IID_ICallback};
};

class Sink : public ComObject<Sink, ICallback> {
 public:
  Sink() { ++liveObjects; }
  ~Sink() override { --liveObjects; }
  STDMETHODIMP Notify(LONG value) override {
    last = value;
    return S_OK;
  }
  // last records the value of the most recent Notify, so a test can see that the call reached this
  // sink.
  LONG last = 0;
};

// A client object that does not implement the outgoing interface.
class Stranger : public ComObject<Stranger, IOther> {};

ComPtr<IConnectionPoint> PointOf(Source* source) {
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(source->FindConnectionPoint(IID_ICallback, point.ReleaseAndGetAddressOf()), S_OK);
  return point;
}

TEST(ConnectionPoint, ContainerFindsOnlyItsPoints) {
  ComPtr<Source> source = Source::Create();
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(source->FindConnectionPoint(IID_IOther, point.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);
  // A null out pointer from this container gives E_INVALIDARG, not E_POINTER.
  EXPECT_EQ(source->FindConnectionPoint(IID_ICallback, nullptr), E_INVALIDARG);
  point = PointOf(source.Get());
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ICallback);
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(point->GetConnectionPointContainer(container.ReleaseAndGetAddressOf()), S_OK);
  // The container the point returns has the Source's own identity.
  EXPECT_EQ(vanta::com::IdentityOf(container.Get()), source->UnknownOf());
  // The point is an object of its own, stable under QueryInterface.
  EXPECT_NE(vanta::com::IdentityOf(point.Get()), source->UnknownOf());
  EXPECT_EQ(vanta::com::IdentityOf(point.Get()), vanta::com::IdentityOf(PointOf(source.Get()).Get()));
  // The point does not answer for the container's interface, even though it lives inside the
  // Source.
  EXPECT_FALSE(point.As<IConnectionPointContainer>());
}

TEST(ConnectionPoint, HoldingThePointKeepsTheContainerAlive) {
  ComPtr<IConnectionPoint> point;
  {
    ComPtr<Source> source = Source::Create();
    point = PointOf(source.Get());
  }
  // Only the Source is counted; the point is its member, so the Source stays alive while the point
  // is held.
  EXPECT_EQ(liveObjects, 1);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  point = nullptr;
  EXPECT_EQ(liveObjects, 0);
}

TEST(ConnectionPoint, AcceptsOneSinkWithCookieOne) {
  ComPtr<Source> source = Source::Create();
  ComPtr<IConnectionPoint> point = PointOf(source.Get());
  ComPtr<Sink> sink = Sink::Create();
  ComPtr<Sink> second = Sink::Create();
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(sink->UnknownOf(), &cookie), S_OK);
  // The only accepted sink gets cookie 1.
  EXPECT_EQ(cookie, 1u);
  DWORD refused = 77;
  EXPECT_EQ(point->Advise(second->UnknownOf(), &refused), CONNECT_E_CANNOTCONNECT);
  // A refused Advise zeroes the cookie. The 77 stored before it shows that the write happened.
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(point->Advise(nullptr, &refused), E_POINTER);
  EXPECT_EQ(point->Advise(sink->UnknownOf(), nullptr), E_POINTER);

  // SinkAs asks the held sink for ICallback. That is how the server side calls its client.
  ComPtr<ICallback> callback = source->Point().SinkAs<ICallback>();
  ASSERT_TRUE(callback);
  callback->Notify(42);
  EXPECT_EQ(sink->last, 42);
  callback = nullptr;

  // Neither a cookie that was never issued nor zero is known.
  EXPECT_EQ(point->Unadvise(2), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(source->Point().Sink());
  // After Unadvise another sink is accepted, and it gets cookie 1 again.
  EXPECT_EQ(point->Advise(second->UnknownOf(), &cookie), S_OK);  // the slot is free again
  EXPECT_EQ(cookie, 1u);
}

TEST(ConnectionPoint, HoldsTheSinkUntilUnadviseOrTheEnd) {
  ComPtr<Source> source = Source::Create();
  DWORD cookie = 0;
  {
    ComPtr<Sink> sink = Sink::Create();
    ASSERT_EQ(PointOf(source.Get())->Advise(sink->UnknownOf(), &cookie), S_OK);
  }
  EXPECT_EQ(liveObjects, 2);  // the client dropped its sink; the point still holds it
  EXPECT_EQ(PointOf(source.Get())->Unadvise(cookie), S_OK);
  EXPECT_EQ(liveObjects, 1);
  {
    ComPtr<Sink> sink = Sink::Create();
    ASSERT_EQ(PointOf(source.Get())->Advise(sink->UnknownOf(), &cookie), S_OK);
  }
  source = nullptr;  // the container's end releases its sink
  EXPECT_EQ(liveObjects, 0);
}

TEST(ConnectionPoint, AcceptsASinkWithoutTheInterfaceButCannotCallIt) {
  ComPtr<Source> source = Source::Create();
  ComPtr<Stranger> stranger = Stranger::Create();
  DWORD cookie = 0;
  // By default the point holds any sink. SinkAs then yields nothing, because the sink lacks
  // ICallback.
  EXPECT_EQ(PointOf(source.Get())->Advise(stranger->UnknownOf(), &cookie), S_OK);
  EXPECT_TRUE(source->Point().Sink());
  EXPECT_FALSE(source->Point().SinkAs<ICallback>());
}

// A container whose point insists on the outgoing interface.
class StrictSource : public ComObject<StrictSource, IConnectionPointContainer> {
 public:
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
    *points = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return vanta::com::FindConnectionPointIn({&point_}, iid, point, E_NOINTERFACE);
  }
  vanta::com::ConnectionPoint& Point() { return point_; }

 private:
  // kRequireInterface makes Advise refuse a sink that lacks the outgoing interface.
  vanta::com::ConnectionPoint point_{*this, IID_ICallback, vanta::com::SinkCheck::kRequireInterface};
};

TEST(ConnectionPoint, StrictPointRefusesASinkWithoutTheInterface) {
  ComPtr<StrictSource> source = StrictSource::Create();
  ComPtr<IConnectionPoint> point;
  // This container passes E_NOINTERFACE as its not-found result, so the same lookup fails with a
  // different code.
  EXPECT_EQ(source->FindConnectionPoint(IID_IOther, point.ReleaseAndGetAddressOf()), E_NOINTERFACE);
  ASSERT_EQ(source->FindConnectionPoint(IID_ICallback, point.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<Stranger> stranger = Stranger::Create();
  DWORD cookie = 5;
  EXPECT_EQ(point->Advise(stranger->UnknownOf(), &cookie), CONNECT_E_CANNOTCONNECT);
  // The refusal zeroes the cookie, overwriting the 5 stored before it.
  EXPECT_EQ(cookie, 0u);
  EXPECT_FALSE(source->Point().Sink());
  EXPECT_EQ(RefCount(stranger->UnknownOf()), 1u);  // the refused sink is not held
  ComPtr<Sink> sink = Sink::Create();
  EXPECT_EQ(point->Advise(sink->UnknownOf(), &cookie), S_OK);
  // The strict point's slot was never taken, so a proper sink still gets cookie 1.
  EXPECT_EQ(cookie, 1u);
}

}  // namespace
