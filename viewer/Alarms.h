// Threshold alarms of the viewer: the evaluation of a tag's newest sample (CheckAlarm), the list
// of triggered alarms that "Manage Alarms" shows, and the e-mail an alarm hands to the mail
// sender. Runs on the window's thread inside the sampling tick; the sender must not block it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "viewer/ClientStructures.h"

namespace vanta::viewer {

// The level below which a raised alarm re-arms: threshold - threshold * deadband / 100 in 32-bit
// integer arithmetic, the quotient truncated toward zero (threshold 7, deadband 10: 7).
std::int32_t RearmLevel(std::int32_t threshold, std::int32_t deadband);

// What the SMTP client is given when the alarm settings are applied. With e-mail off it has no
// host, so nothing is sent.
struct TSmtpSettings {
  std::string host;  // the server address with every space removed
  std::int32_t port = 25;
  std::string user;  // empty: no authentication
  std::string password;
};
TSmtpSettings SmtpSettingsOf(const TAlarmSettings& settings);

// One alarm e-mail, complete with the server it goes through.
struct TAlarmMail {
  TSmtpSettings server;
  std::string source;       // sender
  std::string destination;  // the one recipient
  std::string tagName;      // display name
  double value = 0;
  TDateTime time = 0;  // the sample's time stamp
};
inline constexpr const char* kAlarmMailSubject = "Tag Alarm Warning";
// The body's lines, without line ends.
std::vector<std::string> AlarmMailLines(const TAlarmMail& mail);

// Takes alarm e-mails off the tick: Send queues and returns at once.
class TMailSender {
 public:
  virtual ~TMailSender() = default;
  virtual void Send(TAlarmMail mail) = 0;
};

// The triggered alarms as "Manage Alarms" shows them: below the header one row per alarm in the
// order raised and an empty row after the last. Emptying it keeps the number of rows the grid had
// (the surplus rows empty) until the next alarm is added.
class TAlarmList {
 public:
  static constexpr int kColumns = 3;  // "Tag Name", "Alarm Time", "Alarm Value"

  void Add(const std::string& tagName, double value, TDateTime time);
  void Clear();
  std::size_t AlarmCount() const { return rows_.size(); }
  // Rows below the header.
  int RowCount() const { return rowCount_; }
  // The text of a cell below the header; empty for the empty rows.
  std::string Cell(int row, int column) const;

  // Told after every change (the grid of an open "Manage Alarms" follows it).
  std::function<void()> Changed;

 private:
  struct Row {
    std::string tagName, time, value;
  };
  std::vector<Row> rows_;
  int rowCount_ = 1;
};

class TAlarmManager {
 public:
  // `mail` may be none (no e-mail at all). Both must outlive the manager.
  TAlarmManager(TCharts& charts, const Clock& clock, TMailSender* mail);

  // Copies the profile's alarm settings into the SMTP client (the "OK" of "Alarm Settings",
  // a loaded profile). Until then no e-mail goes out.
  void ApplyAlarmSettings();
  const TSmtpSettings& Applied() const { return applied_; }

  // The evaluation of one sample of a tag (its newest value and time stamp). A value at or above
  // the threshold raises the alarm once (row, e-mail); it re-arms below the re-arm level, with
  // the waiting time on only once that long has passed since the last alarm of any tag.
  void CheckAlarm(TChartItemInfo& tag, double value, TDateTime sampleTime);
  void AddAlarmRow(const std::string& displayName, double value, TDateTime sampleTime);
  void SendAlarmMail(const std::string& displayName, double value, TDateTime sampleTime);
  void ClearAlarmRows() { list_.Clear(); }

  TAlarmList& List() { return list_; }

 private:
  TCharts& charts_;
  const Clock& clock_;
  TMailSender* mail_;
  TSmtpSettings applied_;
  TAlarmList list_;
};

}  // namespace vanta::viewer
