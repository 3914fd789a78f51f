/*
 * Turns the exception being handled into text and writes each distinct text once to standard
 * error. GuardedApplication sends every exception from Qt's event delivery through both functions,
 * so event handling goes on after a failure.
 */
#include "gui/Exceptions.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>

namespace vanta::gui {

// The bare rethrow must run inside a catch block; with no exception in flight the language calls
// std::terminate.
QString CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

void ReportException(const QString& where, const QString& text) {
  static std::mutex lock;
  static std::set<QString> reported;
  std::lock_guard guard(lock);
  // insert reports false for a text already in the set, so a repeat returns before anything is
  // written; the set keeps every distinct text for the rest of the process.
  if (!reported.insert(text).second) return;
  const QByteArray line = QStringLiteral("exception in %1: %2\n").arg(where, text).toLocal8Bit();
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportException(QStringLiteral("event handler"), CurrentExceptionText());
    return false;
  }
}

}  // namespace vanta::gui
