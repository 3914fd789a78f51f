// The Qt side of the client API: calls leave the UI thread and their results, failures and the
// gateway's callbacks come back to it, in order; the window's loop runs while a call waits;
// nothing arrives once the adapter is gone; and an exception no code handled is written down once
// while the program goes on.
#include <unistd.h>

#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "gui/ClientCalls.h"
#include "gui/Exceptions.h"

namespace vanta::gui {

namespace {

constexpr int kHangGuardMs = 20000;  // only ends a hung run; never judges speed

// Standard error captured into a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    file_.open();
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(file_.handle(), STDERR_FILENO);
  }
  ~CapturedStderr() { Restore(); }
  QString Text() {
    Restore();
    QFile in(file_.fileName());
    in.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(in.readAll());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  QTemporaryFile file_;
  int saved_ = -1;
};

}  // namespace

class ClientCallsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each call runs on the worker, each result on the UI thread, both in the order given.
  void ResultsComeBackOnTheUiThreadInOrder() {
    ClientCalls calls;
    QThread* const ui = QThread::currentThread();
    std::atomic<bool> callOnUi = false;
    QList<int> results;
    bool doneOffUi = false;
    for (int i = 0; i < 5; ++i) {
      calls.Run([&callOnUi, ui, i] {
        callOnUi = callOnUi || QThread::currentThread() == ui;
        return i * 10;
      }, [&, ui](int result) {
        doneOffUi = doneOffUi || QThread::currentThread() != ui;
        results.append(result);
      });
    }
    bool voidDone = false;
    calls.Run([] {}, [&voidDone] { voidDone = true; });
    QTRY_VERIFY_WITH_TIMEOUT(voidDone, kHangGuardMs);
    QCOMPARE(results, (QList<int>{0, 10, 20, 30, 40}));
    QVERIFY(!callOnUi);
    QVERIFY(!doneOffUi);
  }

  // A call that waits (a gateway that does not answer) leaves the UI thread free: here the call
  // can only end through a timer of the UI thread.
  void UiThreadRunsWhileACallWaits() {
    ClientCalls calls;
    std::promise<int> answer;
    int result = 0;
    calls.Run([future = answer.get_future().share()] { return future.get(); },
              [&result](int r) { result = r; });
    QTimer::singleShot(50, [&answer] { answer.set_value(7); });
    QTRY_COMPARE_WITH_TIMEOUT(result, 7, kHangGuardMs);
  }

  // An exception in a call reaches `failed` on the UI thread, and the calls after it still run;
  // without `failed` its text is written to standard error.
  void FailedCallsAreReportedAndLaterCallsRun() {
    CapturedStderr err;
    ClientCalls calls;
    QString failure;
    bool failedOnUi = false;
    calls.Run([]() -> int { throw std::runtime_error("gateway gone"); },
              [](int) { QFAIL("done ran for a failed call"); },
              [&](const QString& text) {
                failure = text;
                failedOnUi = QThread::currentThread() == qApp->thread();
              });
    calls.Run([] { throw 42; }, [] {});
    int after = 0;
    calls.Run([] { return 1; }, [&after](int r) { after = r; });
    QTRY_COMPARE_WITH_TIMEOUT(after, 1, kHangGuardMs);
    QCOMPARE(failure, QStringLiteral("gateway gone"));
    QVERIFY(failedOnUi);
    QVERIFY2(err.Text().contains("a call to the gateway: unknown exception"), "no report");
  }

  // Once the adapter is gone nothing reaches the program: not the result of the call that was
  // running, not the calls queued behind it, not a callback posted later from another thread.
  void NothingArrivesOnceTheAdapterIsGone() {
    bool delivered = false;
    std::shared_ptr<client::CallbackExecutor> ui;
    std::promise<void> started;
    std::promise<void> release;
    std::thread releaser;
    {
      ClientCalls calls;
      ui = calls.UiThread();
      calls.Run([&started, future = release.get_future().share()] {
        started.set_value();
        future.wait();
        return 1;
      }, [&delivered](int) { delivered = true; });
      calls.Run([] { return 2; }, [&delivered](int) { delivered = true; });
      started.get_future().wait();
      // The running call ends while the adapter is being destroyed.
      releaser = std::thread([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
      });
    }
    releaser.join();
    std::thread late([ui] { ui->Post([] { QFAIL("task ran after the adapter was gone"); }); });
    late.join();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QVERIFY(!delivered);
  }

  // The gateway's callbacks, which arrive on the remoting thread, run on the UI thread.
  void CallbackSinkHandlersRunOnTheUiThread() {
    ClientCalls calls;
    QString reason;
    bool onUi = false;
    client::CallbackHandlers handlers;
    handlers.shutdown = [&](const std::wstring& text) {
      reason = QString::fromStdWString(text);
      onUi = QThread::currentThread() == qApp->thread();
    };
    const client::ComPtr<IUnknown> sink = client::CreateCallbackSink(calls.UiThread(), handlers);
    client::ComPtr<IOPCShutdown> shutdown;
    QVERIFY(SUCCEEDED(sink->QueryInterface(
        IID_IOPCShutdown, reinterpret_cast<void**>(shutdown.ReleaseAndGetAddressOf()))));
    std::thread remoting([&shutdown] { shutdown->ShutdownRequest(L"Terminated by User."); });
    remoting.join();
    QTRY_COMPARE_WITH_TIMEOUT(reason, QStringLiteral("Terminated by User."), kHangGuardMs);
    QVERIFY(onUi);
  }

  // An exception from an event handler is written once per text; the next events run.
  void UnhandledExceptionsAreWrittenOnceAndTheProgramGoesOn() {
    CapturedStderr err;
    int after = 0;
    for (int i = 0; i < 3; ++i) {
      QTimer::singleShot(0, [] { throw std::runtime_error("timer fault"); });
    }
    QTimer::singleShot(0, [] { throw std::logic_error("other fault"); });
    QTimer::singleShot(0, [&after] { ++after; });
    QTRY_COMPARE_WITH_TIMEOUT(after, 1, kHangGuardMs);
    const QString text = err.Text();
    QCOMPARE(text.count("exception in event handler: timer fault\n"), 1);
    QCOMPARE(text.count("exception in event handler: other fault\n"), 1);
  }
};

}  // namespace vanta::gui

int main(int argc, char** argv) {
  vanta::gui::GuardedApplication app(argc, argv);
  vanta::gui::ClientCallsTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "ClientCallsTest.moc"
