// The framework's diagnostic log: plain-text lines in one file, each opened, appended and closed
// on its own so the file can be read, moved or deleted while the gateway runs. Logging is switched
// on once, by the engine's Setup; until then the two entry points do nothing and no file exists.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"

namespace vanta {

class TLogging {
 public:
  TLogging(std::string fileName, const Clock& clock = SystemClock());

  void SetTimestamps(bool on) { timestamps_ = on; }
  // A line is buffered while (pending lines + 1) stays below the threshold; the default of 1
  // writes every line at once.
  void SetFlushThreshold(int threshold) { flushThreshold_ = threshold; }

  void Log(const std::string& message);
  // "<date time> <code address> <place> - <message>", itself prefixed like any line.
  void LogException(const std::string& place, const std::string& what, const void* address);

  const std::string& FileName() const { return fileName_; }

 private:
  std::string Format(const std::string& message) const;
  void WriteLine(const std::string& line);

  const std::string fileName_;
  const Clock& clock_;
  bool timestamps_ = false;
  int flushThreshold_ = 1;
  std::mutex mutex_;  // keeps lines whole and the pending list consistent across threads
  std::vector<std::string> pending_;
};

// "dd.mm.yyyy hh:nn:ss", the form every log line starts with.
std::string FormatLogTime(TDateTime value);

// Process-wide logger. StartLogging creates it once (later calls keep the first one) and writes
// "Start Log"; StopLogging frees it. Neither may race with the entry points below: the engine calls
// them at start-up and at the end of the program.
void StartLogging(const std::string& fileName, const Clock& clock = SystemClock());
void StopLogging();
bool LoggingActive();

// The two entry points every part of the framework uses; both do nothing while logging is off.
void Log(const std::string& message);
// Logs the exception in flight (call it from a catch block) with the place that caught it.
void LogException(const std::string& place);

}  // namespace vanta
