// Polling of the device list: a scan supervisor (TDevicesScan) deals the devices out to a fixed
// pool of polling threads (TDeviceScan), each of which visits its devices in an endless cycle and
// polls a device whenever its refresh period has elapsed.
//
// SNMP goes through an SnmpClient and time through a Clock, so tests can script replies and set
// the tick exactly; the gateway passes the Net-SNMP client and SystemClock().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/MainStructures.h"
#include "common/TrapListener.h"
#include "snmp/SnmpClient.h"
#include "snmp/StopSignal.h"

namespace vanta {

// What one visit of a device needs besides the device.
struct PollContext {
  SnmpClient& client;
  const Clock& clock;
  TTrapListener* traps = nullptr;  // trap items read "False" without one
  // Once requested, a request in flight ends at once and the visit stores nothing more: its
  // values would be those of a device that did not answer.
  const StopSignal* stop = nullptr;
};

// One visit of one device: does nothing but bookkeeping when the device is disabled or not due;
// otherwise polls its OIDs in grouped GETs, updates their filters, computes its selected tags and
// records the poll's start tick and duration, and whether the device answered every request
// (TDeviceInfo::PollFailedSince). What an unanswered request asked for keeps its last value. A
// visit that the context's stop ends stores nothing from the request the stop cut short and
// records no poll.
void Poll(TDeviceInfo& device, const PollContext& context);

// A polling thread. Created suspended: add its devices, then Resume.
//
// The thread keeps the polls of all its devices going at once through one SnmpRequestLoop: a due
// device's first request is sent, and when its reply (or time-out) comes its next one, so each
// device still asks one request after the other while the devices of a thread overlap. A device
// that does not answer delays only itself.
//
// A thread wakes for a reply or for the next device to visit: a device is visited when it falls
// due (plus kGatherMs, so that one wake starts every device falling due within a few milliseconds
// of the first: the tick counts whole milliseconds, so devices polled together fall due again in
// neighbouring milliseconds, and a wake for each of them apart cost more CPU than the polls
// themselves), and at the latest after kMaxSleepMs (a test's manual clock is noticed), or after
// kMaxPauseMs while it is disabled (a device enabled meanwhile is polled soon). Wakes are what
// polling costs most on a virtual machine; a thread with nothing due sleeps. IdlePasses keeps its
// meaning as a measure of slack, counted in pass steps of 1 ms: the steps a device waited between
// two visits count as visits, as if the thread had come back every step; a device's own poll in
// flight counts none.
class TDeviceScan {
 public:
  // The smallest pause between two passes, and the unit IdlePasses counts in.
  static constexpr std::uint32_t kPassPauseMs = 1;
  // How long past the first due device a thread sleeps, to poll its neighbours in the same pass.
  static constexpr std::uint32_t kGatherMs = 5;
  static constexpr std::uint32_t kMaxPauseMs = 50;
  static constexpr std::uint32_t kMaxSleepMs = 1000;
  // Polls a thread keeps in progress at most; a device falling due beyond that waits for one to
  // end. Each request in flight holds its message in the library (some 22 kB for 20 OIDs), so
  // without a bound the first pass over 10,000 devices, all due at once, took some 200 MB that
  // stayed with the process. 128 is far more than a thread needs for its share of 10,000 devices
  // at 50 ms round trips (25), and lets 128 devices per thread (2,560 in all) wait for their
  // time-out at once before a silent device delays another.
  static constexpr std::uint32_t kMaxPolling = 128;

  // How long to wait, given the ms until the next visit: that plus kGatherMs, at least one pass
  // step and at most kMaxSleepMs.
  static std::uint32_t PauseMs(std::uint32_t untilDue);

  // `nice` is the nice value the thread runs at: threads inherit the scheduling of the thread
  // that creates them, and the supervisor that does runs above normal priority.
  // The thread's own stop signal takes the place of any in `context`: terminating the thread
  // also ends the request it waits for.
  TDeviceScan(const PollContext& context, int nice);
  ~TDeviceScan();
  TDeviceScan(const TDeviceScan&) = delete;
  TDeviceScan& operator=(const TDeviceScan&) = delete;

  // Appends a device (not owned); a null device is ignored. Only before Resume.
  void AddDevice(TDeviceInfo* device);
  void Resume();
  // Asks the thread to stop; its requests in flight end at once, and so do the polls that made
  // them. WaitFor joins the thread.
  void Terminate() { stop_.Request(); }
  void WaitFor();

  const std::vector<TDeviceInfo*>& Devices() const { return devices_; }

 private:
  void Run();

  PollContext context_;
  int nice_;
  std::vector<TDeviceInfo*> devices_;
  StopSignal stop_;
  std::thread thread_;
};

// The scan supervisor. Created suspended with the list it serves; Resume starts it. It waits for
// the list to fill, deals device j to polling thread j mod pool size (once, for its whole life),
// and stops its polling threads when it is terminated.
class TDevicesScan {
 public:
  // How often an empty list is looked at again.
  static constexpr std::uint32_t kWaitStepMs = 500;

  TDevicesScan(TDevices* devices, SnmpClient& client, const Clock& clock);
  ~TDevicesScan();
  TDevicesScan(const TDevicesScan&) = delete;
  TDevicesScan& operator=(const TDevicesScan&) = delete;

  void Resume();
  void Terminate() { stop_.Request(); }
  void WaitFor();

  // The devices of each polling thread, once dealt; empty while the list is still empty. Waits
  // until the supervisor has dealt or stopped, at most `timeoutMs`.
  std::vector<std::vector<TDeviceInfo*>> Assignment(std::uint32_t timeoutMs) const;

 private:
  void Run();

  TDevices* devices_;
  SnmpClient& client_;
  const Clock& clock_;
  StopSignal stop_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable dealtCv_;
  bool dealt_ = false;
  std::vector<std::unique_ptr<TDeviceScan>> threads_;
};

// Raises the calling thread to the highest scheduling priority the process may set: a real-time
// policy when permitted, else the lowest nice value permitted, else nothing. Returns a short
// description of what it got ("SCHED_FIFO 99", "nice -5", "normal").
std::string RaiseThreadPriority();
// Puts the calling thread back to the normal policy at the given nice value.
void NormalThreadPriority(int nice);

}  // namespace vanta
