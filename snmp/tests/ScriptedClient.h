// An SNMP client whose replies a test scripts: what no real agent can do on cue (a reply that
// takes exactly 6 s of a manual clock, a counter at a chosen value). Records every request.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "snmp/SnmpClient.h"

namespace vanta::test {

class ScriptedClient : public SnmpClient {
 public:
  struct Request {
    SnmpTarget target;
    std::vector<std::string> oids;
  };

  // Replies: the value set for each OID, empty for OIDs without one. While `silent`, no reply
  // comes, as when the device does not answer.
  void Set(const std::string& oid, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[oid] = value;
  }
  void SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
  }
  // Called inside every request, e.g. to move a manual clock on as if the request took time.
  void OnRequest(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(action);
  }

  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  std::optional<std::vector<std::string>> Get(const SnmpTarget& target,
                                              const std::vector<std::string>& oids) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({target, oids});
    if (onRequest_) onRequest_();
    if (silent_) return std::nullopt;
    std::vector<std::string> replies;
    for (const std::string& oid : oids) {
      auto it = values_.find(oid);
      replies.push_back(it == values_.end() ? std::string() : it->second);
    }
    return replies;
  }
  std::optional<std::string> GetOne(const SnmpTarget&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<SnmpBinding> GetNext(const SnmpTarget&, const std::string&) override {
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool silent_ = false;
  std::function<void()> onRequest_;
  std::vector<Request> requests_;
};

}  // namespace vanta::test
