// The SMTP client of the alarm e-mail: one plain-text message through the server of the applied
// settings, AUTH LOGIN when a user is set, STARTTLS when the server offers it. Blocking, bounded
// by its time-outs: the mail worker calls it, never the window's thread.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "viewer/Alarms.h"

namespace vanta::viewer {

struct TSmtpLimits {
  int connectMs = 2000;
  // The whole exchange, connecting included: a server that accepts and then stalls ends here.
  int exchangeMs = 6000;
};

// Sends the mail. Empty when the server took it, otherwise what went wrong, in words fit for the
// status bar (never the password). `abort` (may be none) ends an exchange in progress when set.
std::string SendAlarmMailNow(const TAlarmMail& mail, const TSmtpLimits& limits,
                             const std::atomic<bool>* abort = nullptr);

// The message as it goes over the wire: headers (sender, recipient, subject, date), an empty line
// and the body, every line ended by CR LF.
std::string AlarmMailMessage(const TAlarmMail& mail, std::time_t date);

}  // namespace vanta::viewer
