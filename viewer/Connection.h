// The viewer's connection to the gateway: the server object, and while capturing one group per
// chart with its items, its data callback (asynchronous charts) or cache-read interface
// (synchronous charts) and the rings it captures into. Only the published OPC DA 2.0 and
// connection-point interfaces are used, through the client API.
//
// The calls block their caller until the answer or the call time-out; the window makes the rare
// ones (connecting, subscribing) on its own thread and the periodic ones (status, cache reads)
// on the call worker. Data changes reach the rings on the thread of the executor given to
// SubscribeCharts, never on the remoting layer's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/Client.h"
#include "common/Clock.h"
#include "viewer/Capture.h"
#include "viewer/ClientStructures.h"

namespace vanta::viewer {

enum class TSubscribeError { None, AddGroup, AddItem, Advise };

// One chart's group while capturing.
struct TChartGroup {
  com::ComPtr<IOPCItemMgt> items;
  com::ComPtr<IOPCSyncIO> syncIo;  // synchronous charts
  client::Advice advice;           // asynchronous charts
  std::shared_ptr<TChartCapture> capture;
};

class TConnection {
 public:
  TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  ~TConnection();

  // Creates the gateway's server object (starting the gateway when it is not running). Groups
  // of an earlier connection are removed from that server first. On failure the viewer is
  // without a server. The result of the creation.
  HRESULT ConnectToServer(TCharts& charts);
  IOPCServer* Server() const { return server_.Get(); }
  bool Connected() const { return static_cast<bool>(server_); }

  // One group per chart with its items and, for asynchronous charts, the data callback whose
  // values `executor` delivers; the rings are sized to tags x SampleCount. Nothing happens when
  // already capturing. On failure every group made so far is removed again.
  TSubscribeError SubscribeCharts(TCharts& charts,
                                  const std::shared_ptr<client::CallbackExecutor>& executor,
                                  const Clock& clock);
  // Unadvises and removes every chart's group; the rings go.
  void UnsubscribeCharts(TCharts& charts);
  bool Capturing() const { return capturing_; }

  // The rings by chart position, for the sampling tick.
  const std::vector<std::shared_ptr<TChartCapture>>& Captures() const { return captures_; }
  const std::vector<TChartGroup>& Groups() const { return groups_; }

 private:
  TSubscribeError SubscribeChart(TChartInfo& chart, TChartGroup& group,
                                 const std::shared_ptr<client::CallbackExecutor>& executor,
                                 const Clock& clock);
  void RemoveGroups(TCharts& charts);

  com::ComPtr<IOPCServer> server_;
  std::vector<TChartGroup> groups_;
  std::vector<std::shared_ptr<TChartCapture>> captures_;
  bool capturing_ = false;
};

// The vendor text of the server's status; a failed query is a broken connection.
HRESULT ServerVendorInfo(IOPCServer& server, std::wstring& vendor);

}  // namespace vanta::viewer
