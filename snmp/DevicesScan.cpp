#include "snmp/DevicesScan.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <queue>

#include "common/Constants.h"
#include "snmp/DerivedValues.h"
#include "snmp/Filter.h"

namespace vanta {

namespace {

// Due when a full period has passed since the last poll. Counting the elapsed time (rather than
// comparing LastScanTick + RefreshRate with the tick) keeps a device whose next due time lies past
// the tick wrap from being polled at every visit until the wrap. A last poll tick above the
// current tick means the tick wrapped: not due, the caller restarts the period.
bool IsDue(std::uint32_t tick, std::uint32_t lastScan, std::uint32_t refreshRate) {
  return tick >= lastScan && tick - lastScan >= refreshRate;
}

// Where a device's requests go. `stop` is the one of a visit that waits for each request; the
// polling threads' request loops carry their own.
SnmpTarget TargetOf(const TDeviceInfo& d, const StopSignal* stop) {
  SnmpTarget t;
  t.host = d.Address.Str();
  t.community = d.Community.Str();
  t.version = d.Version;
  t.timeoutMs = d.ReadTimeout;
  t.stop = stop;
  return t;
}

// A request that a stop ended came back without a reply, which says nothing about the device:
// nothing of it is stored, and the visit counts neither as answered nor as unanswered.
bool Stopped(const PollContext& ctx) { return ctx.stop != nullptr && ctx.stop->Requested(); }

// One device's poll, a request at a time: NextRequest says what to ask next, OnReply takes the
// outcome, Finish records the poll. A visit that waits for each request and a polling thread that
// keeps the polls of many devices going both drive it, so a device's requests always go out one
// after the other, in the same order, and are stored the same way.
class DevicePoll final : public SnmpReplyHandler {
 public:
  // `replied` (optional) collects the polls whose request has ended, for a polling thread.
  DevicePoll(TDeviceInfo& d, const PollContext& ctx, std::vector<DevicePoll*>* replied)
      : d_(d), ctx_(ctx), replied_(replied), target_(TargetOf(d, ctx.stop)),
        countedTick_(ctx.clock.TickCount()) {}

  TDeviceInfo& Device() const { return d_; }
  const SnmpTarget& Target() const { return target_; }
  // Between Visit's start of a poll and its Finish or Drop.
  bool Polling() const { return polling_; }

  // Bookkeeping when the device is disabled or not due; true when it is due and its poll began.
  bool Visit() {
    if (!d_.ScanActive.load(std::memory_order_relaxed)) {
      const std::uint32_t now = ctx_.clock.TickCount();
      if (now < d_.LastScanTick.load(std::memory_order_relaxed)) {
        d_.LastScanTick.store(now, std::memory_order_relaxed);
      }
      d_.IdlePasses = 0;
      return false;
    }
    pollTick_ = ctx_.clock.TickCount();
    const std::uint32_t lastScan = d_.LastScanTick.load(std::memory_order_relaxed);
    if (!IsDue(pollTick_, lastScan, d_.RefreshRate)) {
      if (pollTick_ < lastScan) d_.LastScanTick.store(pollTick_, std::memory_order_relaxed);
      ++d_.IdlePasses;
      return false;
    }
    d_.IdlePassesAtScan.store(d_.IdlePasses, std::memory_order_relaxed);
    d_.IdlePasses = 0;
    start_ = ctx_.clock.TickCount();
    polling_ = true;
    answered_ = true;
    nextOid_ = 0;
    nextTag_ = 0;
    tag_ = nullptr;
    return true;
  }

  // The OIDs of the poll's next request, in `oids`: the next group of OIDs in list order, then
  // one request per selected statistical tag. Trap items met on the way are computed at once
  // (they ask the trap listener, not the device). False when nothing is left to ask.
  bool NextRequest(std::vector<std::string>& oids) {
    const auto count = static_cast<std::uint32_t>(std::max(d_.OIDCount(), 0));
    if (nextOid_ < count) {
      // A group size of 0 would never advance; one OID per request is the smallest that does.
      const std::uint32_t groupSize = std::max<std::uint32_t>(d_.GroupReads, 1);
      group_ = std::min(groupSize, count - nextOid_);
      // Assigning into texts kept from the last request allocates nothing once they are long
      // enough.
      oids.resize(group_);
      for (std::uint32_t k = 0; k < group_; ++k) {
        oids[k].assign(d_.OIDByIndex(nextOid_ + k)->OID.View());
      }
      return true;
    }
    while (nextTag_ < d_.TagCount()) {
      TTAGInfo& tag = *d_.TagByIndex(static_cast<std::uint32_t>(nextTag_++));
      if (!tag.Selected) continue;
      try {
        if (IsTrapKind(tag.Kind)) {
          const std::string state =
              ctx_.traps != nullptr ? TrapItemValue(tag, d_, *ctx_.traps) : "False";
          tag.SetValue(state, ctx_.clock.Now());
          continue;
        }
        oids = TagRequestOids(tag);
        if (oids.empty()) continue;  // a kind this gateway does not know: nothing to compute
        tag_ = &tag;
        return true;
      } catch (const std::exception&) {
        // One tag's failure must not cost the device its other tags.
      }
    }
    return false;
  }

  void OnReply(const std::vector<std::string>* values) override {
    if (tag_ == nullptr) {
      StoreOids(values);
    } else {
      StoreTag(*tag_, values);
      tag_ = nullptr;
    }
    if (replied_ != nullptr) replied_->push_back(this);
  }

  // Records the poll: whether every request was answered, its duration and its start tick.
  void Finish() {
    d_.NotePollAnswered(answered_, ctx_.clock.Now());
    const std::uint32_t now = ctx_.clock.TickCount();
    d_.ResponseTime.store(static_cast<std::int32_t>(now - start_), std::memory_order_relaxed);
    d_.LastScanTick.store(pollTick_, std::memory_order_relaxed);
    polling_ = false;
    countedTick_ = now;
  }

  // Ends a poll that failed in the thread's own work, recording nothing: the device is visited
  // again on the next pass.
  void Drop() {
    polling_ = false;
    tag_ = nullptr;
  }

  // The pass steps since the device was last looked at beyond the one this visit makes: a thread
  // that came back every step would have found it idle that often.
  void CountIdleSteps(std::uint32_t tick) {
    const std::uint32_t steps = (tick - countedTick_) / TDeviceScan::kPassPauseMs;
    // A tick that went back (only a test's clock does) counts nothing.
    if (steps > 1 && steps < 0x80000000u) {
      d_.IdlePasses = static_cast<std::int32_t>(
          std::min<std::int64_t>(std::int64_t{d_.IdlePasses} + steps - 1, INT32_MAX));
    }
    countedTick_ = tick;
  }

  // Ms until the device should be visited again: when it falls due (0 when due), and at the
  // latest after kMaxSleepMs, or after kMaxPauseMs while it is disabled.
  std::uint32_t UntilVisit(std::uint32_t tick) const {
    if (!d_.ScanActive.load(std::memory_order_relaxed)) return TDeviceScan::kMaxPauseMs;
    const std::uint32_t last = d_.LastScanTick.load(std::memory_order_relaxed);
    // After a tick wrap the next visit restarts the period; look again soon.
    if (tick < last) return 0;
    const std::uint32_t elapsed = tick - last;
    return elapsed >= d_.RefreshRate ? 0
                                     : std::min(d_.RefreshRate - elapsed, TDeviceScan::kMaxSleepMs);
  }

 private:
  // The OIDs of a request keep their last value and time stamp when it went unanswered: an empty
  // text would read as a value the device never sent.
  void StoreOids(const std::vector<std::string>* values) {
    answered_ = answered_ && values != nullptr;
    // One reply carries all values of the group, so they share its time stamp.
    const TDateTime now = ctx_.clock.Now();
    for (std::uint32_t k = 0; values != nullptr && k < group_; ++k) {
      TOIDInfo& oid = *d_.OIDByIndex(nextOid_ + k);
      const std::string& text = k < values->size() ? (*values)[k] : std::string();
      oid.SetValue(text, now);
      try {
        const auto input = oid.FilterEnabled ? ParseDecimal(text) : std::nullopt;
        UpdateFilter(oid.FilterEnabled, input, d_.RefreshRate, oid.FilterTimeConstant,
                     oid.FilterState, oid);
      } catch (const std::exception&) {
        oid.SetFilteredValue("0");
      }
    }
    nextOid_ += group_;
  }

  // An unanswered tag keeps its last value and loses its baseline, as after any failed read, so
  // no rate spans the silence.
  void StoreTag(TTAGInfo& tag, const std::vector<std::string>* values) {
    if (values == nullptr) {
      tag.LastTick = 0;
      answered_ = false;
      return;
    }
    try {
      const long double r = ComputeStatistical(tag, *values, pollTick_);
      tag.SetValue(RoundedText(r).value_or("0"), ctx_.clock.Now());
      UpdateFilter(tag.FilterEnabled, r, d_.RefreshRate, tag.FilterTimeConstant, tag.FilterState,
                   tag);
    } catch (const std::exception&) {
      // One tag's failure must not cost the device its other tags.
    }
  }

  TDeviceInfo& d_;
  const PollContext& ctx_;
  std::vector<DevicePoll*>* replied_;
  const SnmpTarget target_;
  bool polling_ = false;
  bool answered_ = true;
  std::uint32_t pollTick_ = 0;  // T: the period counts from here
  std::uint32_t start_ = 0;     // S: the response time counts from here
  std::uint32_t nextOid_ = 0;   // first OID of the request in flight, or of the next one
  std::uint32_t group_ = 0;     // OIDs in that request
  std::int32_t nextTag_ = 0;
  TTAGInfo* tag_ = nullptr;     // the tag whose request is in flight
  std::uint32_t countedTick_;   // idle steps are counted up to here
};

// What a polling thread keeps while it runs: the polls of its devices, when each device not being
// polled is visited next (a heap, earliest first), and the request loop the polls send through.
class PollingCycle {
 public:
  PollingCycle(const std::vector<TDeviceInfo*>& devices, const PollContext& ctx,
               const StopSignal& stop)
      : ctx_(ctx), stop_(stop), requests_(ctx.client.NewRequestLoop(&stop)) {
    polls_.reserve(devices.size());  // handlers in flight point into it: it never moves
    for (TDeviceInfo* device : devices) {
      polls_.emplace_back(*device, ctx, &replied_);
      visits_.emplace(Steady::now(), &polls_.back());
    }
  }

  // Visits the devices whose visit has come, starting the polls of those due, while fewer than
  // kMaxPolling polls are in progress.
  void VisitDue() {
    const auto now = Steady::now();
    if (visits_.empty() || visits_.top().first > now) return;
    const std::uint32_t tick = ctx_.clock.TickCount();
    while (!visits_.empty() && visits_.top().first <= now && polling_ < TDeviceScan::kMaxPolling &&
           !stop_.Requested()) {
      DevicePoll& poll = *visits_.top().second;
      visits_.pop();
      poll.CountIdleSteps(tick);
      try {
        if (poll.Visit()) {
          ++polling_;
          Advance(poll);
          continue;
        }
      } catch (const std::exception&) {
        // A failed visit is dropped; the device is visited again.
      }
      Schedule(poll);
    }
  }

  // Waits for replies until the next visit is due, then lets the polls that got one go on.
  // Sending from the reply handlers would re-enter the request loop; the replies are taken
  // first, then each of these polls sends its next request.
  void WaitAndAdvance() {
    std::uint32_t pause = TDeviceScan::kMaxSleepMs;
    if (!visits_.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(visits_.top().first - Steady::now());
      pause = TDeviceScan::PauseMs(
          static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0)));
    }
    requests_->Wait(pause);
    for (std::size_t i = 0; i < replied_.size() && !stop_.Requested(); ++i) Advance(*replied_[i]);
    replied_.clear();
  }

 private:
  using Steady = std::chrono::steady_clock;
  using NextVisit = std::pair<Steady::time_point, DevicePoll*>;

  void Schedule(DevicePoll& poll) {
    const std::uint32_t ms = poll.UntilVisit(ctx_.clock.TickCount());
    visits_.emplace(Steady::now() + std::chrono::milliseconds(ms), &poll);
  }

  // Sends the poll's next request, or records the poll when it has asked everything.
  void Advance(DevicePoll& poll) {
    try {
      if (poll.NextRequest(oids_)) {
        requests_->Send(poll.Target(), oids_, poll);
        return;
      }
      poll.Finish();
    } catch (const std::exception&) {
      poll.Drop();  // visited again soon
    }
    --polling_;
    Schedule(poll);
  }

  const PollContext& ctx_;
  const StopSignal& stop_;
  std::vector<DevicePoll*> replied_;
  std::vector<DevicePoll> polls_;
  std::priority_queue<NextVisit, std::vector<NextVisit>, std::greater<>> visits_;
  std::uint32_t polling_ = 0;  // polls in progress
  std::vector<std::string> oids_;  // the request being sent
  // Destroyed first: its requests in flight point at the polls.
  const std::unique_ptr<SnmpRequestLoop> requests_;
};

}  // namespace


void Poll(TDeviceInfo& d, const PollContext& ctx) {
  DevicePoll poll(d, ctx, nullptr);
  if (!poll.Visit()) return;
  // Reused by every poll of this thread.
  thread_local std::vector<std::string> oids;
  while (poll.NextRequest(oids)) {
    const std::optional<std::vector<std::string>> replies = ctx.client.Get(poll.Target(), oids);
    if (Stopped(ctx)) return;
    poll.OnReply(replies ? &*replies : nullptr);
  }
  if (Stopped(ctx)) return;
  poll.Finish();
}

TDeviceScan::TDeviceScan(const PollContext& context, int nice)
    : context_(context), nice_(nice) {
  context_.stop = &stop_;
}

TDeviceScan::~TDeviceScan() {
  Terminate();
  WaitFor();
}

void TDeviceScan::AddDevice(TDeviceInfo* device) {
  if (device != nullptr) devices_.push_back(device);
}

void TDeviceScan::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDeviceScan::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TDeviceScan::Run() {
  NormalThreadPriority(nice_);
  PollingCycle cycle(devices_, context_, stop_);
  while (!stop_.Requested()) {
    cycle.VisitDue();
    cycle.WaitAndAdvance();
  }
}

std::uint32_t TDeviceScan::PauseMs(std::uint32_t untilDue) {
  return std::clamp(untilDue + kGatherMs, kPassPauseMs, kMaxSleepMs);
}

TDevicesScan::TDevicesScan(TDevices* devices, SnmpClient& client, const Clock& clock)
    : devices_(devices), client_(client), clock_(clock) {}

TDevicesScan::~TDevicesScan() {
  Terminate();
  WaitFor();
}

void TDevicesScan::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDevicesScan::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

std::vector<std::vector<TDeviceInfo*>> TDevicesScan::Assignment(std::uint32_t timeoutMs) const {
  std::unique_lock lock(mutex_);
  dealtCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return dealt_; });
  std::vector<std::vector<TDeviceInfo*>> result;
  for (const auto& t : threads_) result.push_back(t->Devices());
  return result;
}

void TDevicesScan::Run() {
  const int normalNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  RaiseThreadPriority();
  auto markDealt = [this] {
    {
      std::lock_guard lock(mutex_);
      dealt_ = true;
    }
    dealtCv_.notify_all();
  };
  if (devices_ == nullptr) return markDealt();
  while (devices_->Count() == 0) {
    if (stop_.WaitFor(kWaitStepMs)) return markDealt();
  }
  std::vector<std::unique_ptr<TDeviceScan>> threads;
  const PollContext context{client_, clock_, devices_->Traps()};
  for (int i = 0; i < kPollingPoolSize; ++i) {
    threads.push_back(std::make_unique<TDeviceScan>(context, normalNice));
  }
  const auto count = static_cast<std::uint32_t>(devices_->Count());
  for (std::uint32_t j = 0; j < count; ++j) {
    threads[j % kPollingPoolSize]->AddDevice(devices_->ByIndex(j));
  }
  for (auto& t : threads) t->Resume();
  {
    std::lock_guard lock(mutex_);
    threads_ = std::move(threads);
  }
  markDealt();
  while (!stop_.WaitFor(kWaitStepMs)) {
  }
  // Stop them all first, then wait: they finish their current visits in parallel.
  for (auto& t : threads_) t->Terminate();
  for (auto& t : threads_) t->WaitFor();
}

std::string RaiseThreadPriority() {
  for (int policy : {SCHED_FIFO, SCHED_RR}) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(policy);
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0) {
      return std::string(policy == SCHED_FIFO ? "SCHED_FIFO " : "SCHED_RR ") +
             std::to_string(param.sched_priority);
    }
  }
  // Without real-time rights, the lowest nice value the process may take (RLIMIT_NICE).
  const auto tid = static_cast<id_t>(gettid());
  const int current = getpriority(PRIO_PROCESS, tid);
  for (int nice = -20; nice < current; ++nice) {
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return "nice " + std::to_string(nice);
  }
  return "normal";
}

void NormalThreadPriority(int nice) {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace vanta
