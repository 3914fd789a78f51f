/*
 * Evaluates each new tag sample against its alarm threshold, records raised alarms as text rows,
 * and hands alarm e-mails to a sender. CheckAlarm latches a tag on the first sample at or above
 * its threshold, adds a row, sends the mail and stamps the profile's LastAlarmTime. The tag
 * unlatches only after the value drops below RearmLevel and any global wait has elapsed.
 * ApplyAlarmSettings copies the SMTP server details once, while the sender and recipient addresses
 * are read from the profile at each send.
 */
#include "viewer/Alarms.h"

#include <algorithm>

#include "viewer/Formats.h"
#include "viewer/ItemNames.h"

namespace vanta::viewer {

namespace {

// TDateTime counts days, so the wait seconds are divided by this. A 30-second wait adds 30 /
// 86400, about 0.000347 day.
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

std::int32_t RearmLevel(std::int32_t threshold, std::int32_t deadband) {
  // Wrapping 32-bit arithmetic, as the level has always been computed; done unsigned so that a
  // profile's out-of-range numbers wrap instead of overflowing.
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(threshold) *
                                                 static_cast<std::uint32_t>(deadband));
  // Integer division truncates toward zero. Threshold 100 with deadband 10 gives product 1000,
  // quotient 10 and level 90.
  const std::int32_t quotient = product / 100;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(threshold) -
                                   static_cast<std::uint32_t>(quotient));
}

TSmtpSettings SmtpSettingsOf(const TAlarmSettings& settings) {
  TSmtpSettings smtp;
  if (!settings.MailEnabled) return smtp;
  smtp.host = settings.SmtpHost;
  // Spaces anywhere in the host are dropped. A host made only of spaces ends up empty, which
  // SendAlarmMail treats as no e-mail.
  smtp.host.erase(std::remove(smtp.host.begin(), smtp.host.end(), ' '), smtp.host.end());
  smtp.port = settings.SmtpPort;
  smtp.user = settings.SmtpUser;
  smtp.password = settings.SmtpPassword;
  return smtp;
}

std::vector<std::string> AlarmMailLines(const TAlarmMail& mail) {
  return {"WARNING",
          "",
          "The following variable triggered an Alarm.",
          "",
          "Tag Name: " + mail.tagName,
          "Tag Value: " + NumberText(mail.value),
          "Alarm Time: " + TimeText(mail.time)};
}

void TAlarmList::Add(const std::string& tagName, double value, TDateTime time) {
  rows_.push_back({tagName, TimeText(time), NumberText(value)});
  // The row count is one more than the number of alarms, for the empty row after the last: three
  // alarms give four rows. Clear leaves this value unchanged.
  rowCount_ = static_cast<int>(rows_.size()) + 1;
  if (Changed) Changed();
}

void TAlarmList::Clear() {
  rows_.clear();
  if (Changed) Changed();
}

std::string TAlarmList::Cell(int row, int column) const {
  // Rows past the stored alarms, including the trailing empty row, read as empty text.
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return {};
  const Row& r = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case 0: return r.tagName;
    case 1: return r.time;
    case 2: return r.value;
    default: return {};
  }
}

TAlarmManager::TAlarmManager(TCharts& charts, const Clock& clock, TMailSender* mail)
    : charts_(charts), clock_(clock), mail_(mail) {}

void TAlarmManager::ApplyAlarmSettings() { applied_ = SmtpSettingsOf(charts_.Alarms); }

void TAlarmManager::CheckAlarm(TChartItemInfo& tag, double value, TDateTime sampleTime) {
  if (!tag.AlarmEnabled) return;
  TAlarmSettings& settings = charts_.Alarms;
  // Example with threshold 100 and deadband 10: a value of 100 raises the alarm once. A value of
  // 95 keeps the latch, since it is not below 90, and 89 re-arms.
  if (value >= tag.AlarmThreshold) {
    if (tag.AlarmLatched) return;
    const std::string name = TagDisplayName(tag.ItemID);
    AddAlarmRow(name, value, sampleTime);
    SendAlarmMail(name, value, sampleTime);
    tag.AlarmLatched = true;
    // Uses the clock's time, not the sample's, so the wait is measured on the viewer's clock.
    settings.LastAlarmTime = clock_.Now();
    return;
  }
  if (value >= RearmLevel(tag.AlarmThreshold, tag.AlarmDeadband)) return;
  // The waiting time is global: no tag re-arms until it has passed since the last alarm of any.
  if (settings.AlarmWaitEnabled &&
      !(clock_.Now() > settings.LastAlarmTime + settings.AlarmWaitSeconds / kSecondsPerDay)) {
    return;
  }
  tag.AlarmLatched = false;
}

void TAlarmManager::AddAlarmRow(const std::string& displayName, double value, TDateTime sampleTime) {
  list_.Add(displayName, value, sampleTime);
}

void TAlarmManager::SendAlarmMail(const std::string& displayName, double value, TDateTime sampleTime) {
  // With no sender, or no host after ApplyAlarmSettings (e-mail off or never applied), the alarm
  // stays only in the list.
  if (mail_ == nullptr || applied_.host.empty()) return;
  const TAlarmSettings& settings = charts_.Alarms;
  mail_->Send({applied_, settings.MailSource, settings.MailDestination, displayName, value, sampleTime});
}

}  // namespace vanta::viewer
