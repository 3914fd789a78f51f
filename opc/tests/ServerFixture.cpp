/*
 * Provides the in-process side of the behaviour tests and the client sinks that record what the
 * server sends. InProcessHost owns an sOPC engine and a FixtureAddressSpace built on it, and
 * forwards every TestHost call to that address space. InProcessConnection wraps one host, and each
 * Connect makes another server object on the same engine, so several Connect calls act as several
 * clients of one server. RecordingCallback copies each data callback into a CallbackRecord under a
 * mutex and wakes waiters through a condition variable, which WaitFor and WaitForTransaction block
 * on for up to 20 seconds. OpcServerTest builds a new connection for each test and releases its
 * server object before the connection.
 */
#include "opc/tests/ServerFixture.h"

#include <chrono>

#include "opc/tests/FixtureHost.h"
#include "opc/uOPC.h"
#include "opc/uOPCDataAccess.h"
#include "platform/com/Text.h"

namespace vanta::testing {
namespace {

class InProcessHost final : public TestHost {
 public:
  // space_ is built over engine_, which works only because engine_ is declared first and so is
  // constructed first; swapping the two fields would hand the address space an engine that is not
  // yet constructed.
  InProcessHost() : space_(engine_) {}

  sOPC& engine() { return engine_; }

  void SetValue(const std::string& itemId, int value, WORD quality, double timeStamp) override {
    space_.SetValue(itemId, value, quality, timeStamp);
  }
  int ReadCount(const std::string& itemId) override { return space_.ReadCount(itemId); }
  void Reload() override { space_.Reload(); }
  std::size_t GroupCount() override { return space_.GroupCount(); }

 private:
  sOPC engine_;
  FixtureAddressSpace space_;
};

class InProcessConnection final : public ServerConnection {
 public:
  com::ComPtr<IOPCServer> Connect() override {
    // Each call makes a new server object on the one engine, so tests call Connect again to get a
    // second or third client that shares groups and reloads with the first.
    return sOPCDataAccess::Create(host_.engine());
  }
  TestHost& Host() override { return host_; }

 private:
  // Host() returns a reference into this member, so the pointer OpcServerTest keeps in host_ is
  // valid only while the connection lives.
  InProcessHost host_;
};

// The server frees its callback arrays once the call returns, so everything a test may check later
// is copied into owned vectors here. handles and errors are read for each of the count entries;
// values, qualities and stamps are read only when values is non-null, which is how a write
// completion carries handles and errors alone. types keeps every vt, so a test can tell a real 0
// from a non-VT_I4 value: a VT_R8 Uptime value gives types VT_R8, intValues 0 and an empty text.
CallbackRecord Copy(CallbackRecord::Kind kind, DWORD transactionId, OPCHANDLE group,
                    HRESULT quality, HRESULT error, DWORD count, const OPCHANDLE* handles,
                    const VARIANT* values, const WORD* qualities, const FILETIME* stamps,
                    const HRESULT* errors) {
  // The braces follow the field order of CallbackRecord: kind, transaction ID, group handle,
  // master quality, master error, then seven vectors that start empty.
  CallbackRecord r{kind, transactionId, group, quality, error, {}, {}, {}, {}, {}, {}, {}};
  for (DWORD i = 0; i < count; ++i) {
    r.clientHandles.push_back(handles[i]);
    r.errors.push_back(errors[i]);
    if (values != nullptr) {
      r.types.push_back(values[i].vt);
      r.intValues.push_back(values[i].vt == VT_I4 ? values[i].lVal : 0);
      r.texts.push_back(values[i].vt == VT_BSTR && values[i].bstrVal != nullptr
                            ? std::wstring(values[i].bstrVal)
                            : std::wstring());
      r.qualities.push_back(qualities[i]);
      r.timeStamps.push_back(com::FileTimeTicks(stamps[i]));
    }
  }
  return r;
}

}  // namespace

std::unique_ptr<ServerConnection> MakeInProcessConnection() {
  return std::make_unique<InProcessConnection>();
}

com::ComPtr<RecordingCallback> MakeRecordingCallback() { return RecordingCallback::Create(); }

STDMETHODIMP RecordingCallback::OnDataChange(DWORD dwTransid, OPCHANDLE hGroup,
                                             HRESULT hrMasterquality, HRESULT hrMastererror,
                                             DWORD dwCount, OPCHANDLE* phClientItems,
                                             VARIANT* pvValues, WORD* pwQualities,
                                             FILETIME* pftTimeStamps, HRESULT* pErrors) {
  Record(Copy(CallbackRecord::DataChange, dwTransid, hGroup, hrMasterquality, hrMastererror,
              dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors));
  return S_OK;
}

STDMETHODIMP RecordingCallback::OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup,
                                               HRESULT hrMasterquality, HRESULT hrMastererror,
                                               DWORD dwCount, OPCHANDLE* phClientItems,
                                               VARIANT* pvValues, WORD* pwQualities,
                                               FILETIME* pftTimeStamps, HRESULT* pErrors) {
  Record(Copy(CallbackRecord::ReadComplete, dwTransid, hGroup, hrMasterquality, hrMastererror,
              dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors));
  return S_OK;
}

STDMETHODIMP RecordingCallback::OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup,
                                                HRESULT hrMastererr, DWORD dwCount,
                                                OPCHANDLE* pClienthandles, HRESULT* pErrors) {
  // A write completion has no master quality, so S_OK is stored in its place.
  Record(Copy(CallbackRecord::WriteComplete, dwTransid, hGroup, S_OK, hrMastererr, dwCount,
              pClienthandles, nullptr, nullptr, nullptr, pErrors));
  return S_OK;
}

// Cancel completions are not recorded, so WaitFor can never be satisfied by one.
STDMETHODIMP RecordingCallback::OnCancelComplete(DWORD, OPCHANDLE) { return S_OK; }

// The hook is copied under lock_ and then run without it, so a hook that calls the server, and
// thereby starts another callback into Record, does not block on the non-recursive mutex.
void RecordingCallback::Record(CallbackRecord record) {
  std::function<void(const CallbackRecord&)> hook;
  {
    std::lock_guard lock(lock_);
    hook = hook_;
  }
  // The hook runs before the record is published, so a test waiting for a record also sees
  // everything its hook did.
  if (hook) hook(record);
  {
    std::lock_guard lock(lock_);
    records_.push_back(std::move(record));
  }
  // Waiters are woken only after the record is in records_, so their predicate sees it on its next
  // check.
  changed_.notify_all();
}

bool RecordingCallback::WaitFor(const std::function<bool(const std::vector<CallbackRecord>&)>& done) {
  std::unique_lock lock(lock_);
  // The predicate is checked before the first wait and then under lock_ on each wake-up, so
  // records that arrived earlier count. done must not call Records or SetHook, because they would
  // lock lock_ again. The return value is the predicate's last result, false after the timeout.
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(records_); });
}

CallbackRecord RecordingCallback::WaitForTransaction(CallbackRecord::Kind kind, DWORD transactionId) {
  CallbackRecord found{};
  // found is copied while lock_ is held. If several records match, the first one in arrival order
  // wins.
  const bool arrived = WaitFor([&](const std::vector<CallbackRecord>& records) {
    for (const auto& r : records) {
      if (r.kind == kind && r.transactionId == transactionId) {
        found = r;
        return true;
      }
    }
    return false;
  });
  // On timeout the test fails here but goes on, with found still value-initialised.
  EXPECT_TRUE(arrived) << "no callback for transaction " << transactionId;
  return found;
}

// A copy is returned so the caller can look through it while callbacks keep arriving.
std::vector<CallbackRecord> RecordingCallback::Records() {
  std::lock_guard lock(lock_);
  return records_;
}

void RecordingCallback::SetHook(std::function<void(const CallbackRecord&)> hook) {
  std::lock_guard lock(lock_);
  hook_ = std::move(hook);
}

STDMETHODIMP RecordingShutdown::ShutdownRequest(LPCWSTR szReason) {
  std::lock_guard lock(lock_);
  // A null reason is stored as an empty string, so each request still shows up in the count.
  reasons_.emplace_back(szReason != nullptr ? szReason : L"");
  return S_OK;
}

std::vector<std::wstring> RecordingShutdown::Reasons() {
  std::lock_guard lock(lock_);
  return reasons_;
}

// The server object comes from the connection, so the connection is made first. The ASSERT stops
// the test body if no server object was returned.
void OpcServerTest::SetUp() {
  connection_ = MakeInProcessConnection();
  host_ = &connection_->Host();
  server_ = connection_->Connect();
  ASSERT_TRUE(server_);
}

// The fixture's server reference is dropped before the connection, and with it the engine that
// made the object, is destroyed.
void OpcServerTest::TearDown() {
  server_ = nullptr;
  connection_.reset();
}

// Time bias and deadband are passed as null and the locale as 0, and the revised rate is
// discarded. A failed call is reported through EXPECT and an empty pointer is returned.
com::ComPtr<IOPCItemMgt> OpcServerTest::AddGroup(const wchar_t* name, bool active, DWORD rate,
                                                 OPCHANDLE clientHandle, OPCHANDLE* serverHandle) {
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  IUnknown* unknown = nullptr;
  const HRESULT hr = server_->AddGroup(name, active ? TRUE : FALSE, rate, clientHandle, nullptr,
                                       nullptr, 0, &handle, &revised, IID_IOPCItemMgt, &unknown);
  EXPECT_TRUE(SUCCEEDED(hr)) << com::HResultName(hr);
  if (serverHandle != nullptr) *serverHandle = handle;
  return com::Adopt(static_cast<IOPCItemMgt*>(unknown));
}

std::vector<OPCHANDLE> OpcServerTest::AddItems(IOPCItemMgt* group,
                                               const std::vector<std::wstring>& itemIds,
                                               bool active) {
  std::vector<OPCITEMDEF> defs(itemIds.size());
  for (std::size_t i = 0; i < itemIds.size(); ++i) {
    // Client handles count up from 100 in input order, so {"Uptime", "Switch.ifSpeed"} get 100 and
    // 101. VT_EMPTY asks for each item's own type.
    defs[i] = OPCITEMDEF{const_cast<LPWSTR>(L""), const_cast<LPWSTR>(itemIds[i].c_str()),
                         active ? TRUE : FALSE, static_cast<OPCHANDLE>(100 + i), 0, nullptr,
                         VT_EMPTY, 0};
  }
  TaskArray<OPCITEMRESULT> results;
  TaskArray<HRESULT> errors;
  group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
  std::vector<OPCHANDLE> handles;
  // Server handles are returned in the same order as itemIds.
  for (std::size_t i = 0; i < defs.size(); ++i) handles.push_back(results[i].hServer);
  return handles;
}

// The data callback connection point is on the group, not on the server object. A new recording
// callback is advised for each call, and the cookie is written only if the caller asked for it.
com::ComPtr<RecordingCallback> Advise(IUnknown* group, DWORD* cookie) {
  com::ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(group->QueryInterface(IID_IConnectionPointContainer,
                                  reinterpret_cast<void**>(container.ReleaseAndGetAddressOf())),
            S_OK);
  com::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()), S_OK);
  auto callback = MakeRecordingCallback();
  DWORD localCookie = 0;
  EXPECT_EQ(point->Advise(callback->UnknownOf(), &localCookie), S_OK);
  if (cookie != nullptr) *cookie = localCookie;
  return callback;
}

}  // namespace vanta::testing

// glibc's mktime serialises its time-zone state with an internal lock that the thread sanitizer
// cannot see, so concurrent local-time conversions on group threads look like a race in
// tzset_internal. The sanitizer reads this hook at start-up; other builds never call it.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
