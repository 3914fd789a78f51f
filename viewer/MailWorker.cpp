/*
 * Runs the alarm mail queue. Send appends under the mutex and wakes the thread. Run takes one mail
 * at a time and sends it outside the lock. The destructor sets stopping_ and then joins the
 * thread.
 */
#include "viewer/MailWorker.h"

#include <exception>

namespace vanta::viewer {

TMailWorker::TMailWorker(Outcome outcome, TSmtpLimits limits)
    : outcome_(std::move(outcome)), limits_(limits), thread_([this] { Run(); }) {}

TMailWorker::~TMailWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TMailWorker::Send(TAlarmMail mail) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A full queue refuses the mail, and its outcome is called on the sender's thread after the
    // lock is released.
    if (queue_.size() < kQueueLimit) {
      queue_.push_back(std::move(mail));
      wake_.notify_one();
      return;
    }
  }
  outcome_(mail, "too many alarm e-mails are waiting for the SMTP server");
}

void TMailWorker::Run() {
  for (;;) {
    TAlarmMail mail;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      mail = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string error;
    try {
      // The send is handed the stop flag along with the mail.
      error = SendAlarmMailNow(mail, limits_, &stopping_);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A mail that ends after stopping began is not reported.
    if (stopping_) return;
    outcome_(mail, error);
  }
}

}  // namespace vanta::viewer
