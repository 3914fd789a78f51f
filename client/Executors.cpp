// The thread hand-overs of the client API: the queue a thread without an event loop drains, and
// the worker that keeps a program's calls off its user-interface thread.
#include "client/Client.h"

namespace vanta::client {

void QueuedExecutor::Post(std::function<void()> task) {
  {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
}

std::size_t QueuedExecutor::RunPending(std::chrono::milliseconds wait) {
  std::deque<std::function<void()>> ready;
  {
    std::unique_lock lock(lock_);
    posted_.wait_for(lock, wait, [this] { return !tasks_.empty(); });
    ready.swap(tasks_);
  }
  // Run outside the lock: a task may post further tasks (they run at the next call).
  for (auto& task : ready) task();
  return ready.size();
}

CallExecutor::CallExecutor(std::shared_ptr<CallbackExecutor> results)
    : results_(std::move(results)), worker_([this] { Work(); }) {}

CallExecutor::~CallExecutor() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    dropped.swap(calls_);
  }
  queued_.notify_one();
  worker_.join();
  // The dropped calls release what they hold (remote references among them) outside the lock.
}

void CallExecutor::Run(std::function<void()> call) {
  {
    std::lock_guard lock(lock_);
    calls_.push_back(std::move(call));
  }
  queued_.notify_one();
}

void CallExecutor::Work() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(lock_);
      queued_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    // A call that throws loses its result, not the worker: the calls after it still run.
    try {
      call();
    } catch (...) {
    }
  }
}

}  // namespace vanta::client
