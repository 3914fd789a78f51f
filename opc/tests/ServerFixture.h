// The client's side of the behaviour tests. Every behaviour test talks to the server through the
// published interfaces only, gets its server object from a ServerConnection and drives the host
// (device values, reloads) through a TestHost, so that the same test bodies can run against a
// server in another process by providing those two over the remoting layer.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opc/OpcDa.h"
#include "platform/com/TaskMem.h"

namespace vanta::testing {

// The host behind the server: an address space of a few devices whose values the test sets.
//   Router1 (branch) . Normal_Tags (branch) . sysUpTime (VT_I4, read), sysName (VT_BSTR, read)
//   Switch (branch) . ifSpeed (VT_I4, read), ifAlias (VT_BSTR, read and write)
//   Uptime (VT_R8, read) directly under the root, Setpoint (VT_I4, write only) under the root
class TestHost {
 public:
  virtual ~TestHost() = default;
  // The device value the host's item-read handler copies into the item's node.
  virtual void SetValue(const std::string& itemId, int value, WORD quality, double timeStamp) = 0;
  // How often the host was asked to refresh the item.
  virtual int ReadCount(const std::string& itemId) = 0;
  // The host's reload: shut down all clients, discard all groups, rebuild the address space.
  virtual void Reload() = 0;
  // Current number of groups over all clients, as the engine counts them.
  virtual std::size_t GroupCount() = 0;
};

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual com::ComPtr<IOPCServer> Connect() = 0;
  virtual TestHost& Host() = 0;
};

// The in-process connection: the engine, host handlers and server objects of this process.
std::unique_ptr<ServerConnection> MakeInProcessConnection();

// What one callback carried, copied out of the arrays the server frees afterwards.
struct CallbackRecord {
  enum Kind { DataChange, ReadComplete, WriteComplete } kind;
  DWORD transactionId;
  OPCHANDLE groupHandle;
  HRESULT masterQuality;
  HRESULT masterError;
  std::vector<OPCHANDLE> clientHandles;
  std::vector<LONG> intValues;  // VT_I4 values (others as 0)
  std::vector<std::wstring> texts;  // VT_BSTR values (others empty)
  std::vector<VARTYPE> types;
  std::vector<WORD> qualities;
  std::vector<std::uint64_t> timeStamps;
  std::vector<HRESULT> errors;
};

// A client's IOPCDataCallback sink that records every call. An optional hook runs inside the
// callback (to call the server back from there).
class RecordingCallback;
com::ComPtr<RecordingCallback> MakeRecordingCallback();

class RecordingCallback : public com::ComObject<RecordingCallback, IOPCDataCallback> {
 public:
  STDMETHOD(OnDataChange)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                          HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                          VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                          HRESULT* pErrors) override;
  STDMETHOD(OnReadComplete)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                            HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                            VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                            HRESULT* pErrors) override;
  STDMETHOD(OnWriteComplete)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                             DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
  STDMETHOD(OnCancelComplete)(DWORD dwTransid, OPCHANDLE hGroup) override;

  // Waits (bounded, as a guard against a hang, not as a measurement) until `done` holds for the
  // records; false if it never did.
  bool WaitFor(const std::function<bool(const std::vector<CallbackRecord>&)>& done);
  // Waits for a record of this kind and transaction ID and returns a copy.
  CallbackRecord WaitForTransaction(CallbackRecord::Kind kind, DWORD transactionId);
  std::vector<CallbackRecord> Records();
  void SetHook(std::function<void(const CallbackRecord&)> hook);

 private:
  void Record(CallbackRecord record);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CallbackRecord> records_;
  std::function<void(const CallbackRecord&)> hook_;
};

// A client's shutdown sink that records the reasons it was given.
class RecordingShutdown : public com::ComObject<RecordingShutdown, IOPCShutdown> {
 public:
  STDMETHOD(ShutdownRequest)(LPCWSTR szReason) override;
  std::vector<std::wstring> Reasons();

 private:
  std::mutex lock_;
  std::vector<std::wstring> reasons_;
};

// A task-memory result that the test passes as `&result` to the out-parameter; freed when the
// test is done with it.
template <class T>
struct TaskArray : com::TaskMem<T> {
  T** operator&() { return this->Out(); }
};

// A wide string in task memory.
struct TaskString : com::TaskMem<wchar_t> {
  LPWSTR* operator&() { return Out(); }
  std::wstring str() const { return Get() ? Get() : L"<null>"; }
};

// Advises a recording callback on the group.
com::ComPtr<RecordingCallback> Advise(IUnknown* group, DWORD* cookie = nullptr);

// Test fixture: a connection, its host and one server object.
class OpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new group through AddGroup, asking for IOPCItemMgt.
  com::ComPtr<IOPCItemMgt> AddGroup(const wchar_t* name, bool active, DWORD rate,
                                    OPCHANDLE clientHandle = 7, OPCHANDLE* serverHandle = nullptr);
  // AddItems of the given item IDs (client handles 100, 101, ...); returns the server handles (0
  // where the item failed).
  std::vector<OPCHANDLE> AddItems(IOPCItemMgt* group, const std::vector<std::wstring>& itemIds,
                                  bool active = true);

  std::unique_ptr<ServerConnection> connection_;
  TestHost* host_ = nullptr;
  com::ComPtr<IOPCServer> server_;
};

}  // namespace vanta::testing
