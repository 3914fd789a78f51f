// SNMP requests of the front-end's walks, sent from a worker thread: the command that asks waits
// for the answer while the window's event loop runs, so the window repaints and its Stop button
// responds during a request's time-out instead of freezing for it.
#pragma once

#include <optional>
#include <string>

#include "gui/ClientCalls.h"
#include "snmp/SnmpClient.h"

namespace vanta::admin {

class TSnmpRequests {
 public:
  explicit TSnmpRequests(SnmpClient& client) : client_(client) {}

  // As SnmpClient's operations; the UI thread's events are processed until the answer is in.
  std::optional<SnmpBinding> GetNext(const SnmpTarget& target, const std::string& oid);
  std::optional<std::string> GetOne(const SnmpTarget& target, const std::string& oid);

 private:
  template <class Result, class Call>
  Result Await(Call call);

  SnmpClient& client_;
  // One worker: a walk's requests go out one at a time, in order, over one session per agent.
  gui::ClientCalls worker_;
};

}  // namespace vanta::admin
