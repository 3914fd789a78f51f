/*
 * Runs the scan's requests on min(window, address count) worker threads that share one mutex and
 * condition variable. Each worker takes the next unsent index, but only after Advance has been
 * called and while that index is below position + window. It then sends the GET without holding
 * the lock, stores the answer, marks the index done and runs the callback. Done, Answer and Wait
 * read the same state under the lock.
 */
#include "admin/ScanProbes.h"

#include <algorithm>

namespace vanta::admin {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";

}  // namespace

TScanProbes::TScanProbes(SnmpClient& client, std::vector<std::string> addresses, std::size_t window,
                         std::function<void()> answered)
    : client_(client),
      addresses_(std::move(addresses)),
      window_(std::max<std::size_t>(window, 1)),
      answered_(std::move(answered)),
      done_(addresses_.size(), 0),
      answers_(addresses_.size()) {
  // There are never more threads than addresses: for 3 addresses and a window of 64, 3 workers are
  // started.
  const std::size_t workers = std::min(window_, addresses_.size());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

TScanProbes::~TScanProbes() {
  {
    std::lock_guard lock(lock_);
    ending_ = true;
  }
  abort_.Request();  // requests waiting for their answer end now
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TScanProbes::Advance(std::size_t position, std::uint32_t timeoutMs) {
  {
    std::lock_guard lock(lock_);
    position_ = position;
    timeoutMs_ = timeoutMs;
    advanced_ = true;
  }
  changed_.notify_all();
}

bool TScanProbes::Done(std::size_t index) const {
  std::lock_guard lock(lock_);
  return done_.at(index) != 0;
}

std::optional<std::string> TScanProbes::Answer(std::size_t index) const {
  std::lock_guard lock(lock_);
  return answers_.at(index);
}

std::optional<std::string> TScanProbes::Wait(std::size_t index) {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return done_.at(index) != 0; });
  return answers_[index];
}

void TScanProbes::Work() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] {
      // For example, with a window of 64, Advance(10) lets indices up to 73 be taken.
      return ending_ || next_ >= addresses_.size() || (advanced_ && next_ < position_ + window_);
    });
    if (ending_ || next_ >= addresses_.size()) return;
    const std::size_t index = next_++;
    const SnmpTarget target{addresses_[index], "public", 0, timeoutMs_, 0, &abort_};
    // The lock is released for the request's time-out, so other workers and Done are not blocked
    // while it waits.
    lock.unlock();
    std::optional<std::string> answer = client_.GetOne(target, kSysDescr);
    lock.lock();
    answers_[index] = std::move(answer);
    done_[index] = 1;
    changed_.notify_all();
    if (answered_) {
      // The callback runs without the lock, so it may call Done or Answer without deadlocking.
      lock.unlock();
      answered_();
      lock.lock();
    }
  }
}

}  // namespace vanta::admin
