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

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include <QObject>
#include <QString>

#include "client/Client.h"

namespace vanta::gui {

// Hands tasks to the thread of a QObject through its event queue, never waiting for them to run.
// Detach() ends the hand-over for good; tasks posted afterwards are dropped. (A QPointer is no
// guard here: it may not be read on one thread while the object dies on another.)
class QtThreadExecutor final : public client::CallbackExecutor {
 public:
  explicit QtThreadExecutor(QObject* target) : target_(target) {}
  void Post(std::function<void()> task) override;
  void Detach();

 private:
  std::mutex lock_;
  QObject* target_;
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
    Queue([call = std::move(call), done = std::move(done), ui = ui_]() mutable {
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
  std::shared_ptr<client::CallbackExecutor> UiThread() const { return ui_; }

 private:
  void Queue(std::function<void()> work, CallFailed failed);

  QObject context_;  // receives the tasks on the UI thread; its pending tasks die with it
  std::shared_ptr<QtThreadExecutor> ui_;
  std::unique_ptr<client::CallExecutor> worker_;
};

}  // namespace vanta::gui
