// The request loop of a client that can only wait for each request: it asks at once and keeps the
// outcome for the next Wait, so callers see the same order of events as with a real loop.
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include "snmp/SnmpClient.h"

namespace vanta {
namespace {

class WaitingRequestLoop : public SnmpRequestLoop {
 public:
  WaitingRequestLoop(SnmpClient& client, const StopSignal* stop) : client_(client), stop_(stop) {}

  void Send(const SnmpTarget& target, const std::vector<std::string>& oids,
            SnmpReplyHandler& handler) override {
    if (Stopped()) return;
    SnmpTarget stoppable = target;
    stoppable.stop = stop_;
    done_.emplace_back(&handler, client_.Get(stoppable, oids));
  }

  void Wait(std::uint32_t ms) override {
    if (done_.empty()) {
      if (stop_ != nullptr) {
        stop_->WaitFor(ms);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    }
    while (!done_.empty() && !Stopped()) {
      auto [handler, values] = std::move(done_.front());
      done_.pop_front();
      handler->OnReply(values ? &*values : nullptr);
    }
  }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->Requested(); }

  SnmpClient& client_;
  const StopSignal* stop_;
  std::deque<std::pair<SnmpReplyHandler*, std::optional<std::vector<std::string>>>> done_;
};

}  // namespace

std::unique_ptr<SnmpRequestLoop> SnmpClient::NewRequestLoop(const StopSignal* stop) {
  return std::make_unique<WaitingRequestLoop>(*this, stop);
}

}  // namespace vanta
