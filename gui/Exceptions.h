// Exceptions that no code of the desktop programs handled: they are written down, never dropped in
// silence, and the program carries on.
#pragma once

#include <QApplication>
#include <QString>

namespace vanta::gui {

// The text of the exception being handled ("unknown exception" for one that is no std::exception).
// Call only inside a catch block.
QString CurrentExceptionText();

// Writes an unhandled exception to standard error (the journal, for a program started from a desktop
// session), one line naming where it was caught and its text, the first time that text comes.
// Repeats of a text are not written again: a fault on a one-second timer would otherwise fill the
// log. Any thread.
void ReportException(const QString& where, const QString& text);

// A QApplication that catches every exception an event handler raises, reports it and goes on with
// the next event (an exception must not unwind through Qt's event loop).
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vanta::gui
