// Asynchronous I/O, subscription passes and the callbacks they produce. Where a test shows that
// no callback comes, a later transaction of the same group serves as the marker: callbacks of a
// group arrive in queue order, so once the marker's has arrived, the earlier one would have too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "opc/tests/ServerFixture.h"

namespace vanta::testing {
namespace {

class OpcAsync : public OpcServerTest {
 protected:
  void SetUp() override {
    OpcServerTest::SetUp();
    host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.0);
    host_->SetValue("Switch.ifSpeed", 2, OPC_QUALITY_GOOD, 45000.0);
    group_ = AddGroup(L"g", true, 50, 7);
    handles_ = AddItems(group_.Get(), {L"Uptime", L"Switch.ifSpeed", L"Setpoint"});
    async_ = group_.As<IOPCAsyncIO2>();
  }
  void TearDown() override {
    async_ = nullptr;
    group_ = nullptr;
    OpcServerTest::TearDown();
  }
  DWORD QueueRead(std::vector<OPCHANDLE> handles, DWORD transactionId, HRESULT expected = S_OK) {
    DWORD cancelId = 0;
    TaskArray<HRESULT> errors;
    EXPECT_EQ(async_->Read(static_cast<DWORD>(handles.size()), handles.data(), transactionId,
                           &cancelId, &errors),
              expected);
    if (expected == S_OK) {
      for (std::size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(errors[i], S_OK);
    }
    return cancelId;
  }
  static std::uint64_t Ticks(double localTime) {
    return com::FileTimeTicks(com::DateTimeToFileTime(localTime));
  }
  // Advises a recording callback on the fixture's group and returns once a subscription pass has
  // reported to it. The items exist before the advice, and a pass in between (a remote advice
  // takes several calls) records their time stamps as sent without a callback, which are then
  // never delivered: so Uptime gets a new time stamp, and its report is the sign.
  com::ComPtr<RecordingCallback> AdviseAndWaitForAPass() {
    auto callback = Advise(group_.Get());
    host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.5);
    EXPECT_TRUE(callback->WaitFor([](const auto& records) {
      for (const auto& r : records) {
        for (std::size_t i = 0; r.transactionId == 0 && i < r.clientHandles.size(); ++i) {
          if (r.clientHandles[i] == 100 && r.timeStamps[i] == Ticks(45000.5)) return true;
        }
      }
      return false;
    }));
    return callback;
  }

  com::ComPtr<IOPCItemMgt> group_;
  std::vector<OPCHANDLE> handles_;
  com::ComPtr<IOPCAsyncIO2> async_;
};

TEST_F(OpcAsync, CallsNeedAnAdvisedSinkAndATransactionId) {
  DWORD cancelId = 0;
  QueueRead({handles_[0]}, 1, CONNECT_E_NOCONNECTION);
  EXPECT_EQ(async_->Refresh2(OPC_DS_CACHE, 1, &cancelId), CONNECT_E_NOCONNECTION);
  DWORD cookie = 0;
  auto callback = Advise(group_.Get(), &cookie);
  QueueRead({handles_[0]}, 0, E_INVALIDARG);
  TaskArray<HRESULT> errors;
  EXPECT_EQ(async_->Read(0, handles_.data(), 1, &cancelId, &errors), E_INVALIDARG);
  EXPECT_EQ(async_->Refresh2(OPC_DS_CACHE, 0, &cancelId), E_INVALIDARG);
  EXPECT_EQ(async_->Cancel2(123456), E_FAIL);

  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(group_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown, point.ReleaseAndGetAddressOf()),
            E_NOINTERFACE)
      << "a group serves only the data callback";
  ASSERT_EQ(group_.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.ReleaseAndGetAddressOf()), S_OK);
  DWORD refused = 0;
  EXPECT_EQ(point->Advise(MakeRecordingCallback()->UnknownOf(), &refused), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  QueueRead({handles_[0]}, 1, CONNECT_E_NOCONNECTION);
}

TEST_F(OpcAsync, AReadReportsEveryEntryAndFailsUnknownOrInactiveOnesSingly) {
  auto callback = Advise(group_.Get());
  TaskArray<HRESULT> e;
  ASSERT_EQ(group_->SetActiveState(1, &handles_[1], FALSE, &e), S_OK);
  QueueRead({handles_[0], 4242, handles_[1], handles_[2]}, 11);
  const CallbackRecord r = callback->WaitForTransaction(CallbackRecord::ReadComplete, 11);
  ASSERT_EQ(r.errors.size(), 4u);
  EXPECT_EQ(r.groupHandle, 7u);
  EXPECT_EQ(r.masterError, S_FALSE);
  EXPECT_EQ(r.masterQuality, S_FALSE);
  EXPECT_EQ(r.errors[0], S_OK);
  EXPECT_EQ(r.intValues[0], 1);
  EXPECT_EQ(r.clientHandles[0], 100u);
  EXPECT_EQ(r.qualities[0], OPC_QUALITY_GOOD);
  EXPECT_EQ(r.timeStamps[0], Ticks(45000.0));
  EXPECT_EQ(r.errors[1], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(r.clientHandles[1], 0u);
  EXPECT_EQ(r.errors[2], E_FAIL);
  EXPECT_EQ(r.qualities[2], OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(r.errors[3], OPC_E_BADRIGHTS);
  EXPECT_EQ(r.qualities[3], OPC_QUALITY_BAD);
}

TEST_F(OpcAsync, NoCallbackWhenNothingSucceededOrTheTransactionWasCancelled) {
  auto callback = Advise(group_.Get());
  const DWORD cancelled = QueueRead({handles_[0]}, 21);
  const DWORD unknownOnly = QueueRead({4242, 4343}, 22);
  static_cast<void>(unknownOnly);
  // The cancel races the update thread, which runs the read as soon as it is woken: it succeeds
  // while the read still waits, and answers E_FAIL once the read has run. Only a successful cancel forbids the completion.
  const HRESULT cancel = async_->Cancel2(cancelled);
  ASSERT_TRUE(cancel == S_OK || cancel == E_FAIL) << std::hex << cancel;
  QueueRead({handles_[0]}, 23);
  callback->WaitForTransaction(CallbackRecord::ReadComplete, 23);
  for (const CallbackRecord& r : callback->Records()) {
    const bool mayComplete = r.transactionId == 23 || (r.transactionId == 21 && cancel != S_OK);
    EXPECT_FALSE(r.kind == CallbackRecord::ReadComplete && !mayComplete)
        << "unexpected completion of " << r.transactionId;
  }
}

TEST_F(OpcAsync, WritesCompleteOnlyForWritableItems) {
  auto callback = Advise(group_.Get());
  auto alias = AddItems(group_.Get(), {L"Switch.ifAlias"});
  VARIANT values[2];
  for (VARIANT& v : values) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 9;
  }
  DWORD cancelId = 0;
  TaskArray<HRESULT> e1, e2;
  OPCHANDLE readOnly[] = {handles_[0]};
  ASSERT_EQ(async_->Write(1, readOnly, values, 31, &cancelId, &e1), S_OK);
  OPCHANDLE mixed[] = {alias[0], handles_[0]};
  ASSERT_EQ(async_->Write(2, mixed, values, 32, &cancelId, &e2), S_OK);
  const CallbackRecord r = callback->WaitForTransaction(CallbackRecord::WriteComplete, 32);
  EXPECT_EQ(r.masterError, S_FALSE);
  EXPECT_EQ(r.errors[0], S_OK);
  EXPECT_EQ(r.errors[1], OPC_E_BADRIGHTS);
  for (const CallbackRecord& rec : callback->Records()) EXPECT_NE(rec.transactionId, 31u);
}

TEST_F(OpcAsync, SubscriptionsReportNewTimeStampsOnly) {
  // A group of its own, advised before it has items: a pass before the advice would record the
  // items' time stamps as sent.
  auto group = AddGroup(L"subscription", true, 50, 8);
  auto callback = Advise(group.Get());
  AddItems(group.Get(), {L"Uptime", L"Switch.ifSpeed", L"Setpoint"});
  // The first pass reports both readable items: their nodes carry time stamps other than 0.
  ASSERT_TRUE(callback->WaitFor([](const auto& records) {
    for (const auto& r : records)
      if (r.kind == CallbackRecord::DataChange && r.clientHandles.size() == 2) return true;
    return false;
  }));
  const std::size_t before = callback->Records().size();
  // A new value under the old time stamp is not news; a new time stamp is.
  host_->SetValue("Uptime", 500, OPC_QUALITY_GOOD, 45000.0);
  host_->SetValue("Switch.ifSpeed", 3, OPC_QUALITY_GOOD, 45001.0);
  ASSERT_TRUE(callback->WaitFor([&](const auto& records) { return records.size() > before; }));
  const CallbackRecord r = callback->Records()[before];
  EXPECT_EQ(r.kind, CallbackRecord::DataChange);
  EXPECT_EQ(r.transactionId, 0u);
  ASSERT_EQ(r.clientHandles, std::vector<OPCHANDLE>{101});
  EXPECT_EQ(r.intValues[0], 3);
  EXPECT_EQ(r.timeStamps[0], Ticks(45001.0));
  EXPECT_EQ(r.masterQuality, S_OK);
}

TEST_F(OpcAsync, APassCarriesTextsAndGivesTheSlotOfAnUnchangedTextToTheNextItem) {
  // The pass's arrays come unfilled and it copies each value into the next free slot: a text
  // whose time stamp has not moved is copied and given back, and the number after it takes the
  // slot; texts a callback carried are given back with the arrays.
  host_->SetValue("Switch.ifAlias", 5, OPC_QUALITY_GOOD, 45000.0);
  auto group = AddGroup(L"texts", true, 50, 8);
  auto callback = Advise(group.Get());
  AddItems(group.Get(), {L"Switch.ifAlias", L"Switch.ifSpeed"});
  ASSERT_TRUE(callback->WaitFor([](const auto& records) {
    for (const auto& r : records)
      if (r.kind == CallbackRecord::DataChange && r.clientHandles.size() == 2) return true;
    return false;
  }));
  std::size_t before = callback->Records().size();
  host_->SetValue("Switch.ifSpeed", 7, OPC_QUALITY_GOOD, 45010.0);
  ASSERT_TRUE(callback->WaitFor([&](const auto& records) { return records.size() > before; }));
  CallbackRecord r = callback->Records()[before];
  ASSERT_EQ(r.clientHandles, std::vector<OPCHANDLE>{101});
  EXPECT_EQ(r.types, std::vector<VARTYPE>{VT_I4});
  EXPECT_EQ(r.intValues[0], 7);
  EXPECT_EQ(r.errors, std::vector<HRESULT>{S_OK});

  before = callback->Records().size();
  host_->SetValue("Switch.ifAlias", 42, OPC_QUALITY_GOOD, 45011.0);
  ASSERT_TRUE(callback->WaitFor([&](const auto& records) { return records.size() > before; }));
  r = callback->Records()[before];
  ASSERT_EQ(r.clientHandles, std::vector<OPCHANDLE>{100});
  EXPECT_EQ(r.types, std::vector<VARTYPE>{VT_BSTR});
  EXPECT_EQ(r.texts[0], L"42");
  EXPECT_EQ(r.errors, std::vector<HRESULT>{S_OK});
}

TEST_F(OpcAsync, ARefreshFromTheCacheReportsEveryActiveItemAndLeavesSubscriptionsAlone) {
  auto callback = AdviseAndWaitForAPass();
  DWORD cancelId = 0;
  ASSERT_EQ(async_->Refresh2(OPC_DS_CACHE, 41, &cancelId), S_OK);
  const CallbackRecord refresh = callback->WaitForTransaction(CallbackRecord::DataChange, 41);
  EXPECT_EQ(refresh.clientHandles, (std::vector<OPCHANDLE>{100, 101}));
  host_->SetValue("Uptime", 7, OPC_QUALITY_GOOD, 45002.0);
  ASSERT_TRUE(callback->WaitFor([](const auto& records) {
    for (const auto& r : records)
      if (r.transactionId == 0 && !r.intValues.empty() && r.intValues[0] == 7) return true;
    return false;
  })) << "the refresh did not use up the next subscription report";

  BOOL off = FALSE;
  ASSERT_EQ(group_.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(async_->Refresh2(OPC_DS_CACHE, 42, &cancelId), E_FAIL) << "inactive group";
  BOOL on = TRUE;
  ASSERT_EQ(group_.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
  TaskArray<HRESULT> e;
  ASSERT_EQ(group_->SetActiveState(3, handles_.data(), FALSE, &e), S_OK);
  EXPECT_EQ(async_->Refresh2(OPC_DS_DEVICE, 43, &cancelId), E_FAIL) << "no active item";
}

TEST_F(OpcAsync, ARefreshFromTheDeviceAsksTheHostAndOneFromTheCacheDoesNot) {
  auto callback = AdviseAndWaitForAPass();
  DWORD never = 0x7FFFFFFF;  // no more subscription passes refresh the nodes behind our back
  ASSERT_EQ(group_.As<IOPCGroupStateMgt>()->SetState(&never, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  DWORD cancelId = 0;
  // A pass that was already under way ends before this marker's turn comes.
  ASSERT_EQ(async_->Refresh2(OPC_DS_CACHE, 50, &cancelId), S_OK);
  callback->WaitForTransaction(CallbackRecord::DataChange, 50);
  host_->SetValue("Switch.ifSpeed", 77, OPC_QUALITY_GOOD, 45000.0);
  ASSERT_EQ(async_->Refresh2(OPC_DS_CACHE, 51, &cancelId), S_OK);
  ASSERT_EQ(async_->Refresh2(OPC_DS_DEVICE, 52, &cancelId), S_OK);
  const CallbackRecord cache = callback->WaitForTransaction(CallbackRecord::DataChange, 51);
  const CallbackRecord device = callback->WaitForTransaction(CallbackRecord::DataChange, 52);
  ASSERT_EQ(cache.clientHandles, (std::vector<OPCHANDLE>{100, 101}));
  ASSERT_EQ(device.clientHandles, (std::vector<OPCHANDLE>{100, 101}));
  EXPECT_EQ(cache.intValues[1], 2);
  EXPECT_EQ(device.intValues[1], 77);
}

TEST_F(OpcAsync, DisabledCallbacksLoseTheChangesOfThatPeriod) {
  auto callback = AdviseAndWaitForAPass();
  auto sync = group_.As<IOPCSyncIO>();
  ASSERT_EQ(async_->SetEnable(FALSE), S_OK);
  BOOL enabled = 5;
  ASSERT_EQ(async_->GetEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  // A change while disabled is taken by a pass (the host is asked again) but not delivered.
  host_->SetValue("Uptime", 8, OPC_QUALITY_GOOD, 45003.0);
  const int reads = host_->ReadCount("Uptime");
  while (host_->ReadCount("Uptime") < reads + 2) std::this_thread::yield();
  const std::size_t seen = callback->Records().size();
  ASSERT_EQ(async_->SetEnable(TRUE), S_OK);
  host_->SetValue("Switch.ifSpeed", 9, OPC_QUALITY_GOOD, 45004.0);
  ASSERT_TRUE(callback->WaitFor([&](const auto& records) { return records.size() > seen; }));
  const std::vector<CallbackRecord> records = callback->Records();
  for (std::size_t i = seen; i < records.size(); ++i) {
    for (OPCHANDLE h : records[i].clientHandles) EXPECT_NE(h, 100u);
  }
}

TEST_F(OpcAsync, ActivatingAGroupReportsOnlyItemsWhoseNodesChangedSinceTheirLastReport) {
  auto callback = AdviseAndWaitForAPass();
  BOOL off = FALSE, on = TRUE;
  auto state = group_.As<IOPCGroupStateMgt>();
  ASSERT_EQ(state->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr), S_OK);
  const std::size_t seen = callback->Records().size();
  host_->SetValue("Switch.ifSpeed", 10, OPC_QUALITY_GOOD, 45005.0);
  ASSERT_EQ(state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(callback->WaitFor([&](const auto& records) { return records.size() > seen; }));
  EXPECT_EQ(callback->Records()[seen].clientHandles, std::vector<OPCHANDLE>{101});
}

TEST_F(OpcAsync, AClientMayRemoveAndReleaseTheGroupFromInsideItsCallback) {
  OPCHANDLE handle = 0;
  auto group = AddGroup(L"self-removing", true, 50, 9, &handle);
  AddItems(group.Get(), {L"Uptime"});
  auto callback = Advise(group.Get());
  auto removed = std::make_shared<std::atomic<int>>(0);  // outlives the test body if need be
  IOPCItemMgt* raw = group.Detach();  // the callback drops the client's last reference
  IOPCServer* server = server_.Get();
  callback->SetHook([=](const CallbackRecord&) {
    int expected = 0;
    if (!removed->compare_exchange_strong(expected, 1)) return;
    EXPECT_EQ(server->RemoveGroup(handle, TRUE), S_OK);
    raw->Release();
    *removed = 2;
  });
  // A new time stamp is reported whether or not a pass before the advice took the first one.
  host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.5);
  ASSERT_TRUE(callback->WaitFor([&](const auto&) { return *removed == 2; }));
  EXPECT_EQ(host_->GroupCount(), 1u) << "only the fixture's group is left";
}

TEST_F(OpcAsync, AClientMayReleaseTheServerObjectFromInsideAGroupCallback) {
  auto callback = Advise(group_.Get());
  auto released = std::make_shared<std::atomic<int>>(0);
  IOPCServer* raw = server_.Detach();
  callback->SetHook([=](const CallbackRecord&) {
    int expected = 0;
    if (!released->compare_exchange_strong(expected, 1)) return;
    raw->Release();  // destroys the server object and with it this very group
    *released = 2;
  });
  // A new time stamp is reported whether or not a pass before the advice took the first ones.
  host_->SetValue("Uptime", 1, OPC_QUALITY_GOOD, 45000.5);
  ASSERT_TRUE(callback->WaitFor([&](const auto&) { return *released == 2; }));
  TaskArray<HRESULT> e;
  while (group_->SetActiveState(1, handles_.data(), TRUE, &e) != RPC_E_DISCONNECTED) std::this_thread::yield();
  EXPECT_EQ(host_->GroupCount(), 0u);
}

}  // namespace
}  // namespace vanta::testing
