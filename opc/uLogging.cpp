/*
 * Implements the file logger and the single process-wide instance that Log and LogException reach.
 * StartLogging creates one TLogging under an owner mutex and publishes its pointer through an
 * atomic, which the entry points load without locking. StopLogging clears that pointer before it
 * frees the object. Each TLogging::Log formats a line, with a time stamp when that is switched on,
 * and WriteLine either keeps it pending or opens the file for append, writes the pending lines and
 * then the new one, and closes it again.
 */
#include "opc/uLogging.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/DateTime.h"

namespace vanta {
namespace {

std::mutex gLoggerOwnerMutex;
std::unique_ptr<TLogging> gLoggerOwner;
// Read without a lock by Log, LogException and LoggingActive; the object it points to is owned by
// gLoggerOwner.
std::atomic<TLogging*> gLogger{nullptr};

// The gateway is a daemon without a screen: the writer's own failures go to standard error.
void ReportWriteError(int step, int error) {
  // The step number tells where writing failed: 1 a pending line, 2 the new line, 3 closing the
  // file, 4 opening it.
  std::fprintf(stderr, "WriteToLogFile %d Error: %d\n", step, error);
}

bool WriteWithBreak(std::FILE* file, const std::string& line) {
  // Every line ends in CR LF; the file is opened in binary append mode, so the bytes are written
  // unchanged.
  return std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
         std::fwrite("\r\n", 1, 2, file) == 2;
}

std::string CurrentExceptionText() {
  try {
    // Rethrows the exception in flight so that its type can be tested; with no active exception
    // this calls std::terminate, so it belongs inside a catch block only.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::string FormatLogTime(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour,
                p.minute, p.second);
  return text;
}

TLogging::TLogging(std::string fileName, const Clock& clock)
    : fileName_(std::move(fileName)), clock_(clock) {}

std::string TLogging::Format(const std::string& message) const {
  return timestamps_ ? FormatLogTime(clock_.Now()) + "->" + message : message;
}

void TLogging::Log(const std::string& message) { WriteLine(Format(message)); }

void TLogging::LogException(const std::string& place, const std::string& what,
                            const void* address) {
  char addressText[24];
  // %08zX pads the address to at least eight hex digits; a 64-bit address prints up to sixteen.
  std::snprintf(addressText, sizeof addressText, "%08zX", reinterpret_cast<std::size_t>(address));
  Log(FormatLogTime(clock_.Now()) + " " + addressText + " " + place + " - " + what);
}

void TLogging::WriteLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  // Example: with the default threshold 1 and nothing pending, 0 + 1 < 1 fails and the line is
  // written at once; with threshold 3 the first two lines are buffered and the third writes all
  // three.
  if (static_cast<int>(pending_.size()) + 1 < flushThreshold_) {
    pending_.push_back(line);
    return;
  }
  std::FILE* file = std::fopen(fileName_.c_str(), "ab");
  // When the file cannot be opened the new line is dropped, and the pending lines stay for the
  // next attempt.
  if (file == nullptr) {
    ReportWriteError(4, errno);
    return;
  }
  for (const std::string& old : pending_) {
    if (!WriteWithBreak(file, old)) ReportWriteError(1, errno);
  }
  // The pending lines are cleared even when writing one of them failed, so a failed line is not
  // retried.
  pending_.clear();
  if (!WriteWithBreak(file, line)) ReportWriteError(2, errno);
  if (std::fclose(file) != 0) ReportWriteError(3, errno);
}

void StartLogging(const std::string& fileName, const Clock& clock) {
  std::lock_guard lock(gLoggerOwnerMutex);
  // A second start keeps the first logger, with its file name and clock.
  if (gLoggerOwner) return;
  gLoggerOwner = std::make_unique<TLogging>(fileName, clock);
  gLoggerOwner->SetTimestamps(true);
  gLogger.store(gLoggerOwner.get(), std::memory_order_release);
  gLoggerOwner->Log("Start Log");
}

void StopLogging() {
  std::lock_guard lock(gLoggerOwnerMutex);
  // The pointer is cleared before the reset, so entry points called afterwards see null and skip
  // logging.
  gLogger.store(nullptr, std::memory_order_release);
  gLoggerOwner.reset();
}

bool LoggingActive() { return gLogger.load(std::memory_order_acquire) != nullptr; }

void Log(const std::string& message) {
  if (TLogging* logger = gLogger.load(std::memory_order_acquire)) logger->Log(message);
}

void LogException(const std::string& place) {
  TLogging* logger = gLogger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  // The place that caught the exception stands in for the address it was raised at, which C++
  // does not record.
  logger->LogException(place, CurrentExceptionText(), __builtin_return_address(0));
}

}  // namespace vanta
