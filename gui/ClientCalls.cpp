#include "gui/ClientCalls.h"

#include "gui/Exceptions.h"

namespace vanta::gui {

void TaskRelay::RunOne() { executor_.RunOne(); }

void QtThreadExecutor::Attach(TaskRelay* relay) {
  std::lock_guard guard(lock_);
  relay_ = relay;
}

void QtThreadExecutor::Post(std::function<void()> task) {
  // Waking under the lock: Detach cannot return, and the relay cannot be destroyed, while a
  // wake-up is on its way into the relay's queue. Posting never waits for the relay's thread.
  std::lock_guard guard(lock_);
  if (relay_ == nullptr) return;
  posted_.push_back(std::move(task));
  QMetaObject::invokeMethod(relay_, "RunOne", Qt::QueuedConnection);
}

void QtThreadExecutor::Detach() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(lock_);
    relay_ = nullptr;
    dropped.swap(posted_);
  }
  // The dropped tasks release what they hold (remote references among them) outside the lock.
}

void QtThreadExecutor::RunOne() {
  std::function<void()> task;
  {
    std::lock_guard guard(lock_);
    if (posted_.empty()) return;
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  // Outside the lock: the task may post further tasks, or end the owner of this executor.
  task();
}

UiTasks::UiTasks() : executor_(std::make_shared<QtThreadExecutor>()), relay_(*executor_) {
  executor_->Attach(&relay_);
}

UiTasks::~UiTasks() { executor_->Detach(); }

ClientCalls::ClientCalls()
    : worker_(std::make_unique<client::CallExecutor>(uiTasks_.Executor())) {}

ClientCalls::~ClientCalls() {
  // First no more hand-overs (the gateway's callbacks may still arrive on the remoting thread),
  // then the worker: calls not started are dropped, the running one is waited for.
  uiTasks_.Executor()->Detach();
  worker_.reset();
}

void ClientCalls::Queue(std::function<void()> work, CallFailed failed) {
  worker_->Run([work = std::move(work), failed = std::move(failed), ui = uiTasks_.Executor()]() mutable {
    try {
      work();
    } catch (...) {
      ui->Post([failed = std::move(failed), text = CurrentExceptionText()] {
        if (failed) {
          failed(text);
        } else {
          ReportException(QStringLiteral("a call to the gateway"), text);
        }
      });
    }
  });
}

}  // namespace vanta::gui
