// Sends the alarm e-mails from a thread of its own, one after the other in the order the alarms
// were raised, so that a slow or stalled SMTP server never holds up the sampling tick: the alarm's
// row is in the list at once, whatever its e-mail does. A mail that fails is reported once and
// not tried again; the queue is bounded, so a server that stalls every exchange loses mails
// (each reported) instead of collecting them without end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "viewer/Alarms.h"
#include "viewer/SmtpClient.h"

namespace vanta::viewer {

class TMailWorker final : public TMailSender {
 public:
  // Told of every mail's end on the worker's thread (a mail the full queue refused: on the
  // sender's): an empty error when the server took it.
  using Outcome = std::function<void(const TAlarmMail& mail, const std::string& error)>;
  static constexpr std::size_t kQueueLimit = 16;

  explicit TMailWorker(Outcome outcome, TSmtpLimits limits = {});
  // Ends the exchange in progress and drops the mails still waiting.
  ~TMailWorker() override;
  TMailWorker(const TMailWorker&) = delete;
  TMailWorker& operator=(const TMailWorker&) = delete;

  // Queues the mail and returns at once.
  void Send(TAlarmMail mail) override;

 private:
  void Run();

  Outcome outcome_;
  TSmtpLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TAlarmMail> queue_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vanta::viewer
