#include "gui/ClientCalls.h"

#include "gui/Exceptions.h"

namespace vanta::gui {

void QtThreadExecutor::Post(std::function<void()> task) {
  // Posting under the lock: Detach cannot return, and the target cannot be destroyed, while a
  // task is on its way into the target's queue. Posting never waits for the target's thread.
  std::lock_guard guard(lock_);
  if (target_ != nullptr) QMetaObject::invokeMethod(target_, std::move(task), Qt::QueuedConnection);
}

void QtThreadExecutor::Detach() {
  std::lock_guard guard(lock_);
  target_ = nullptr;
}

ClientCalls::ClientCalls()
    : ui_(std::make_shared<QtThreadExecutor>(&context_)),
      worker_(std::make_unique<client::CallExecutor>(ui_)) {}

ClientCalls::~ClientCalls() {
  // First no more hand-overs (the gateway's callbacks may still arrive on the remoting thread),
  // then the worker: calls not started are dropped, the running one is waited for.
  ui_->Detach();
  worker_.reset();
}

void ClientCalls::Queue(std::function<void()> work, CallFailed failed) {
  worker_->Run([work = std::move(work), failed = std::move(failed), ui = ui_]() mutable {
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
