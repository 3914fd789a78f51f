/*
 * Holds one OPC Data Access server and a server group per chart. ConnectToServer removes the old
 * server's groups before switching. SubscribeCharts adds groups in chart order, with one item per
 * tag under client handle j + 1. Asynchronous charts get a callback sink that stores into the
 * chart's shared capture; synchronous ones get IOPCSyncIO. captures_ runs parallel to groups_ by
 * chart index. The first failure removes every group, and UnsubscribeCharts removes them all and
 * ends capturing.
 */
#include "viewer/Connection.h"

#include <string>

#include "platform/com/Text.h"

namespace vanta::viewer {

TConnection::~TConnection() {
  // Releases the groups' advice connections and interfaces; no RemoveGroup call is made here.
  groups_.clear();
  captures_.clear();
}

HRESULT TConnection::ConnectToServer(TCharts& charts) {
  com::ComPtr<IOPCServer> fresh;
  const HRESULT hr = client::Connect(CLSID_OPCDataAccess20, fresh);
  // E_NOINTERFACE still counts as connected and is passed back. Any other failure leaves the old
  // server and groups untouched.
  if (FAILED(hr) && hr != E_NOINTERFACE) return hr;
  // The old server must not keep groups nobody reads any more.
  RemoveGroups(charts);
  capturing_ = false;
  server_ = std::move(fresh);
  return hr;
}

void TConnection::RemoveGroups(TCharts& charts) {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    TChartGroup& g = groups_[i];
    // Advice is cut before the group is removed, so no callback arrives for a removed group.
    g.advice.Reset();
    TChartInfo* chart = charts.GetChart(static_cast<std::int32_t>(i));
    // Group i belongs to chart i. A group whose AddGroup failed has no items and is skipped.
    if (server_ && g.items && chart != nullptr) server_->RemoveGroup(chart->ServerGroupHandle, TRUE);
  }
  groups_.clear();
  captures_.clear();
}

TSubscribeError TConnection::SubscribeCharts(
    TCharts& charts, const std::shared_ptr<client::CallbackExecutor>& executor, const Clock& clock) {
  // Already capturing: nothing changes and the result is success.
  if (capturing_) return TSubscribeError::None;
  if (!server_) return TSubscribeError::AddGroup;
  groups_ = std::vector<TChartGroup>(static_cast<std::size_t>(charts.Count()));
  captures_.assign(groups_.size(), nullptr);
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    const auto i = static_cast<std::size_t>(c);
    const TSubscribeError error = SubscribeChart(*charts.GetChart(c), groups_[i], executor, clock);
    // The capture is stored even on failure; RemoveGroups then clears every entry.
    captures_[i] = groups_[i].capture;
    if (error != TSubscribeError::None) {
      RemoveGroups(charts);
      return error;
    }
  }
  capturing_ = true;
  return TSubscribeError::None;
}

TSubscribeError TConnection::SubscribeChart(
    TChartInfo& chart, TChartGroup& group,
    const std::shared_ptr<client::CallbackExecutor>& executor, const Clock& clock) {
  // The chart's position names its group: unique among this connection's groups.
  const std::wstring name = std::to_wstring(chart.Index);
  IUnknown* unknown = nullptr;
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  LONG bias = 0;
  FLOAT deadband = 0.0f;
  // An asynchronous chart's group starts inactive and is switched on once its callback is
  // advised: a subscription pass in between would take the first values as reported, and a tag
  // that does not change would then never reach the chart.
  if (FAILED(server_->AddGroup(name.c_str(), chart.Asynchronous ? FALSE : TRUE,
                               static_cast<DWORD>(chart.RefreshRate), 0, &bias,
                               &deadband, 0, &handle, &revised, IID_IOPCItemMgt, &unknown))) {
    return TSubscribeError::AddGroup;
  }
  group.items = com::Adopt(static_cast<IOPCItemMgt*>(unknown));
  chart.ServerGroupHandle = handle;
  group.capture = std::make_shared<TChartCapture>();
  // One ring per tag, each holding SampleCount samples.
  group.capture->Buffer.SetSize(static_cast<std::size_t>(chart.TagCount),
                                static_cast<std::size_t>(chart.SampleCount));
  for (std::int32_t j = 0; j < chart.TagCount; ++j) {
    std::wstring id = com::Utf8ToWide(chart.GetTag(j)->ItemID);
    // Client handle j + 1 is what StoreDataChange maps back to tag j.
    OPCITEMDEF def{nullptr, id.data(), TRUE, static_cast<OPCHANDLE>(j + 1), 0, nullptr, VT_EMPTY, 0};
    com::TaskMem<OPCITEMRESULT> results(1);
    com::TaskMem<HRESULT> errors;
    // A server that returns no error array counts as failed.
    if (FAILED(group.items->AddItems(1, &def, results.Out(), errors.Out())) || !errors ||
        FAILED(errors[0])) {
      // The partly built group keeps its items, so the caller's RemoveGroups removes it from the
      // server.
      return TSubscribeError::AddItem;
    }
    group.capture->ServerHandles.push_back(results[0].hServer);
  }
  if (!chart.Asynchronous) {
    // Synchronous charts need IOPCSyncIO for ReadCache.
    return SUCCEEDED(group.items.As(&group.syncIo)) ? TSubscribeError::None
                                                    : TSubscribeError::AddItem;
  }
  // The callback holds the rings weakly: a data change still queued for the window's thread
  // when the capture ends finds them gone and is dropped.
  client::CallbackHandlers handlers;
  handlers.dataChange = [rings = std::weak_ptr<TChartCapture>(group.capture),
                         &clock](const client::DataChange& change) {
    // The clock is held by reference and must outlive the sink.
    if (const auto capture = rings.lock()) StoreDataChange(*capture, change, clock.Now());
  };
  const com::ComPtr<IUnknown> sink = client::CreateCallbackSink(executor, std::move(handlers));
  if (FAILED(group.advice.Advise(group.items.Get(), IID_IOPCDataCallback, sink.Get()))) {
    return TSubscribeError::Advise;
  }
  com::ComPtr<IOPCGroupStateMgt> state;
  // Only the active flag is requested; the null first argument leaves the rate unchanged, and
  // `rate` receives the revised one.
  BOOL active = TRUE;
  DWORD rate = 0;
  if (FAILED(group.items.As(&state)) ||
      FAILED(state->SetState(nullptr, &rate, &active, nullptr, nullptr, nullptr, nullptr))) {
    return TSubscribeError::Advise;
  }
  return TSubscribeError::None;
}

void TConnection::UnsubscribeCharts(TCharts& charts) {
  if (!server_ || !capturing_) return;
  RemoveGroups(charts);
  capturing_ = false;
}

HRESULT ServerVendorInfo(IOPCServer& server, std::wstring& vendor) {
  com::TaskMem<OPCSERVERSTATUS> status(1);
  const HRESULT hr = server.GetStatus(status.Out());
  if (FAILED(hr)) return hr;
  if (!status) return E_FAIL;
  // A null vendor text gives an empty string.
  vendor = status.Get()->szVendorInfo != nullptr ? status.Get()->szVendorInfo : L"";
  return hr;
}

}  // namespace vanta::viewer
