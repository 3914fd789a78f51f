// The Qt side of the client API: calls to the gateway run on a worker thread (a call to a gateway
// that hangs waits there, up to the call time-out, while the window goes on), and their results,
// failures and the gateway's callbacks run on the user-interface thread.
//
//   ClientCalls calls;
//   calls.Run([command] { return ReadStatus(command); },       // worker thread
//             [this](const Status& s) { Show(s); });           // UI thread
//   auto sink = client::CreateCallbackSink(calls.UiThread(), handlers);  // handlers on the UI thread
//
// Calls run one at a time in the order given. A ClientCalls belongs to the UI thread and is made and
// destroyed there; once it is gone no result or callback reaches the program (calls not yet started
// are dropped, the running one is waited for).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include <QObject>
#include <QString>

#include "client/Client.h"

namespace vanta::gui {

class QtThreadExecutor;

// Receives the wake-ups of a QtThreadExecutor on its thread. The wake-up is a queued call by
// name, so no object of ours travels through Qt's event queue: the tasks wait in the executor's
// own queue, under its own lock. (Qt's queue works with locks a thread-sanitizer build cannot see
// into, so what went through it would look unordered there.)
class TaskRelay final : public QObject {
  Q_OBJECT
 public:
  explicit TaskRelay(QtThreadExecutor& executor) : executor_(executor) {}
  Q_INVOKABLE void RunOne();

 private:
  QtThreadExecutor& executor_;
};

// Hands tasks to the thread of a TaskRelay, in order, never waiting for them to run: each task
// is queued here and the relay is woken once for it. Detach() ends the hand-over for good; tasks
// posted afterwards are dropped, and so are those the relay takes with it when it dies. (A
// QPointer is no guard here: it may not be read on one thread while the object dies on another.)
class QtThreadExecutor final : public client::CallbackExecutor {
 public:
  void Attach(TaskRelay* relay);
  void Post(std::function<void()> task) override;
  void Detach();
  // On the relay's thread: runs the oldest task posted.
  void RunOne();

 private:
  std::mutex lock_;
  TaskRelay* relay_ = nullptr;
  std::deque<std::function<void()>> posted_;
};

// The tasks other threads hand to the UI thread: made and destroyed on the UI thread; once it is
// gone no task runs any more.
class UiTasks {
 public:
  UiTasks();
  ~UiTasks();
  UiTasks(const UiTasks&) = delete;
  UiTasks& operator=(const UiTasks&) = delete;

  const std::shared_ptr<QtThreadExecutor>& Executor() const { return executor_; }

 private:
  std::shared_ptr<QtThreadExecutor> executor_;
  TaskRelay relay_;
};

// What a failed call hands back: the text of the exception it raised.
using CallFailed = std::function<void(const QString& error)>;

class ClientCalls {
 public:
  ClientCalls();
  ~ClientCalls();
  ClientCalls(const ClientCalls&) = delete;
  ClientCalls& operator=(const ClientCalls&) = delete;

  // Runs `call` on the worker, then `done(result)` (`done()` for a call without result) on the UI
  // thread. A call that raises an exception runs `failed(text)` instead; without `failed` the text
  // is written to the log (gui/Exceptions.h), so that a failure is never silent and a program that
  // waits for `done` to go on (a busy mark) can pass `failed` to go on as well.
  template <class Call, class Done>
  void Run(Call call, Done done, CallFailed failed = {}) {
    using Result = std::invoke_result_t<Call&>;
    Queue([call = std::move(call), done = std::move(done), ui = uiTasks_.Executor()]() mutable {
      if constexpr (std::is_void_v<Result>) {
        call();
        ui->Post(std::move(done));
      } else {
        auto result = std::make_shared<Result>(call());
        ui->Post([done = std::move(done), result]() mutable { done(std::move(*result)); });
      }
    }, std::move(failed));
  }

  // The UI thread as a CallbackExecutor, for client::CreateCallbackSink and for tasks of other
  // threads. It drops tasks once this object is gone.
  std::shared_ptr<client::CallbackExecutor> UiThread() const { return uiTasks_.Executor(); }

 private:
  void Queue(std::function<void()> work, CallFailed failed);

  UiTasks uiTasks_;
  std::unique_ptr<client::CallExecutor> worker_;
};

}  // namespace vanta::gui
